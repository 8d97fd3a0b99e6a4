/*
 * Lists the root directory of a FAT32 volume through GetRootDir and compares names, kinds and
 * order with what mtools put in. The fixture notes the expected items while it fills the volume,
 * then attaches a disk with it. The tests first make sure that the root is fragmented, then set an
 * end mark in its first cluster, cancel the listing, try a FAT16 volume and make the boot sector
 * unreadable.
 */
#include "Engine/RunSet.h"
#include "Fat/ClusList.h"
#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "FatVolume.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

struct Listed {
    std::string name;  // UTF-8
    bool isDirectory;
    bool operator==(const Listed&) const = default;
};

// GoogleTest finds this overload and shows items by name in its messages, a directory with a slash
// behind it.
void PrintTo(const Listed& item, std::ostream* out) { *out << item.name << (item.isDirectory ? "/" : ""); }

// Writes one or two bytes per unit, which is right below U+0800 and enough for the names here:
// U+00EF becomes 0xC3 0xAF.
std::string Utf8(WStringView text) {
    std::string out;
    for (const WCHAR unit : text) {
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else {
            out += static_cast<char>(0xC0 | unit >> 6);
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

int CancelAtOnce() { return 1; }

// A FAT32 root of one sector per cluster that grows between the files' clusters, so that its chain
// has many runs and long names lie across them.
class RootDirTest : public MachineTest {
protected:
    // Made fills expected while volume is being initialised, so expected must be declared before
    // volume, and volume before disk.
    RootDirTest() : volume(Made(expected)), disk(volume.MakeDisk()) {
        Attach(disk);
        start = volume.StartSector();
    }

    static FatVolume Made(std::vector<Listed>& names) {
        FatVolume made({"Fat32", 32, 512, 64 * kMiB, 1});
        const auto file = [&](const std::string& name, size_t size) {
            // The number of names so far serves as the seed, so the contents differ from file to
            // file.
            made.Put(name, size, names.size());
            names.push_back({name, false});
        };
        file("README.TXT", 100);
        file("FILE", 10);
        made.Tool({"mmd", "-i", made.File().Path(), "::Program Files"});
        names.push_back({"Program Files", true});
        // A long-name entry holds 13 characters, so these names of 31 or 32 take three of them and
        // a short entry. Four files fill a root cluster of 16 entries, and their data is allocated
        // before the root grows again.
        for (int number = 0; number < 30; ++number)
            file(FormatText("A long file name, number %d.data", number), 2000);
        file("naïve ü.txt", 5);
        // Left out of names, since a removed file must not be listed.
        made.Put("DELETED.TXT", 100, 99);
        made.Remove("DELETED.TXT");
        return made;
    }

    // The caller owns the items that GetRootDir hands out, so they are deleted here whatever the
    // result.
    int List(std::vector<Listed>& listed, int (*cancel)() = nullptr) const {
        std::vector<RootDirItem*> items;
        const int result = GetFatStd()->GetRootDir(0, start, &items, cancel);
        for (RootDirItem* item : items) {
            listed.push_back({Utf8(UpToNul(WStringView(item->name, 260))), item->isDirectory != 0});
            delete item;
        }
        return result;
    }

    std::vector<Listed> expected;
    FatVolume volume;
    Image disk;
    uint64_t start;
};

TEST_F(RootDirTest, ListsLongAndShortNamesInDirectoryOrder) {
    CClusList root(0, start);
    ASSERT_GT(root.GetClusterCount(root.Volume().rootCluster), 3U);
    // Clusters that follow one another merge into one run, so more than three runs left over prove
    // the fragmentation that the listing is to cope with.
    std::vector<ClusRun> runs;
    for (const uint32_t cluster : root.Chain()) runs.push_back({cluster, 1});
    MergeClusRuns(runs);
    ASSERT_GT(runs.size(), 3U) << "the root directory is not fragmented";

    std::vector<Listed> listed;
    ASSERT_EQ(List(listed), 1) << LogText();
    EXPECT_THAT(listed, ElementsAreArray(expected));
}

TEST_F(RootDirTest, EndsARunAtItsEndMarkAndGoesOnWithTheNext) {
    // The fourth entry of the first cluster: the label, README.TXT and FILE stay.
    const FatDbrInfo info = ParseFatBootRecord(volume.File().Read(0, 512));
    const uint64_t dataStart =
        (start + info.reservedSectors + uint64_t{info.fatCount} * info.fatSectors) * 512;
    // A zero in the first byte of an entry marks the end of the directory. The cluster number
    // needs no further factor, because a cluster is one sector here.
    disk.Set(Field<uint8_t>{0}, 0, dataStart + (info.rootCluster - 2) * 512 + 3 * 32);
    std::vector<Listed> listed;
    ASSERT_EQ(List(listed), 1);
    ASSERT_GT(listed.size(), 3U);
    EXPECT_EQ(listed[0], expected[0]);
    EXPECT_EQ(listed[1], expected[1]);
    EXPECT_LT(listed.size(), expected.size());
    EXPECT_EQ(listed.back(), expected.back()) << "later runs are listed";
}

TEST_F(RootDirTest, FailsForFat16AndOnCancel) {
    std::vector<Listed> listed;
    EXPECT_EQ(List(listed, CancelAtOnce), 0);
    EXPECT_TRUE(listed.empty());
    EXPECT_THAT(LogText(), HasSubstr("Cancel Getting root dir."));

    const FatVolume fat16({"Fat16", 16, 512, 64 * kMiB, 8});
    fat16.Put("A.BIN", 100, 1);
    const Image other = fat16.MakeDisk();
    // The second disk attached is number 1, which the call below asks for.
    Attach(other);
    std::vector<RootDirItem*> items;
    EXPECT_EQ(GetFatStd()->GetRootDir(1, fat16.StartSector(), &items, nullptr), 0);
    EXPECT_TRUE(items.empty());
    EXPECT_THAT(LogText(), HasSubstr("Get cluster list error."));

    // With the boot sector unreadable, the listing that works in the other tests has to fail.
    machine.drives[0]->faults.unreadable.push_back({start, 1});
    EXPECT_EQ(List(listed), 0);
}

}  // namespace
}  // namespace lostpart::test
