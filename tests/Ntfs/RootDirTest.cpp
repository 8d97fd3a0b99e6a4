// The root listing of volumes made by mkntfs and filled through ntfs-3g, against what fls of sleuthkit
// lists.
#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <sstream>

#include "Ntfs/Records/MftFile.h"
#include "Ntfs/Records/MftRunCache.h"
#include "NtfsDisk.h"
#include "support/Command.h"
#include "support/MachineTest.h"
#include "support/Ntfs3gTree.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

// Name and whether it is a directory.
using Listing = std::map<std::string, bool>;

std::string Utf8(const WCHAR* text) {
    std::string out;
    for (; *text; ++text) {
        const uint32_t unit = *text;
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | unit >> 6);
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | unit >> 12);
            out += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

// fls shows a line for each name in the root, streams and system files included.
Listing FlsListing(const Image& volume) {
    std::istringstream lines(MustRun({"fls", "-u", "-f", "ntfs", volume.Path()}));
    Listing listing;
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 4) continue;
        const std::string name = line.substr(tab + 1);
        const uint64_t record = std::stoull(line.substr(4));
        if (line[0] == 'V' || record < 12 || name.find(':') != std::string::npos) continue;
        listing[name] = line[0] == 'd';
    }
    return listing;
}

// What differs between two listings, for a readable failure.
std::string Differences(const Listing& ours, const Listing& theirs) {
    std::string text;
    for (const auto& [name, isDirectory] : ours) {
        const auto other = theirs.find(name);
        if (other == theirs.end())
            text += "only ours: " + name + "\n";
        else if (other->second != isDirectory)
            text += "kind differs: " + name + "\n";
    }
    for (const auto& [name, isDirectory] : theirs) {
        if (!ours.contains(name)) text += "only theirs: " + name + "\n";
    }
    return text;
}

std::vector<std::string> Names(const std::string& prefix, int count) {
    std::vector<std::string> names;
    for (int index = 0; index < count; ++index) {
        names.push_back(prefix + std::to_string(1000 + index) + " with a name long enough to fill blocks");
    }
    return names;
}

class RootDirTest : public MachineTest, public testing::WithParamInterface<NtfsGeometry> {
protected:
    ~RootDirTest() override { EXPECT_TRUE(GetMftRunCache().empty()); }

    int List(Listing& listing, int (*cancel)() = nullptr) {
        std::vector<RootDirItem*> items;
        const int result = GetNtfsStd()->GetRootDir(0, ntfs.start, &items, cancel);
        for (RootDirItem* item : items) {
            EXPECT_TRUE(listing.emplace(Utf8(item->name), item->isDirectory != 0).second) << Utf8(item->name);
            delete item;
        }
        return result;
    }

    Listing List() {
        Listing listing;
        EXPECT_EQ(List(listing), 1);
        return listing;
    }

    // Changes a record of the volume image as ntfs-3g reads it, both before and after the change.
    void PatchRecord(uint64_t record, const std::function<void(MutableByteView)>& change) const {
        Bytes image = ntfs3g::ReadRecord(ntfs.volume.Path(), record);
        change(image);
        ASSERT_TRUE(CMftFile::Fixup(image));
        const auto mft = ntfs3g::ReadRuns(ntfs.volume.Path(), 0, 0x80);
        ntfs.volume.Write(
            static_cast<uint64_t>(mft.front().lcn) * GetParam().clusterSize + record * image.size(), image);
    }

    const NtfsDisk ntfs{GetParam()};
    const std::string& volume = ntfs.volume.Path();
    sim::Drive& drive = Attach(ntfs.disk, GetParam().sectorSize);
};

INSTANTIATE_TEST_SUITE_P(Geometries, RootDirTest, testing::ValuesIn(kNtfsGeometries));

TEST_P(RootDirTest, ListsPosixAndWin32NamesDirectoriesAndHardLinks) {
    EXPECT_TRUE(List().empty()) << "system files are left out";
    using ntfs3g::kRootDirectory;
    const auto files =
        ntfs3g::CreateEntries(volume, kRootDirectory, {"alpha.txt", "Beta Data", "report.doc"}, false);
    const auto dirs = ntfs3g::CreateEntries(volume, kRootDirectory,
                                            {"photos",
                                             "\xc3\x9cnic\xc3\xb6"
                                             "de",
                                             "win32 only"},
                                            true);
    const auto inPhotos = ntfs3g::CreateEntries(volume, dirs[0], {"pic.jpg"}, false);
    ntfs3g::Link(volume, inPhotos[0], kRootDirectory, "pic-link.jpg");
    ntfs3g::Link(volume, files[2], dirs[0], "report-copy.doc");
    // A directory whose only name is in the Win32 namespace, as Windows may write it.
    PatchRecord(dirs[2], [](MutableByteView record) {
        const ByteView name = FindFirstOfType(record, AttributeType::kFileName);
        const uint64_t at = name.data() - record.data() + name.Get(AttributeHeader::kValueOffset) + 0x41;
        record.Set(Field<uint8_t>{at}, 1);
    });
    const Listing expected = {{"alpha.txt", false},
                              {"Beta Data", false},
                              {"report.doc", false},
                              {"photos", true},
                              {"\xc3\x9cnic\xc3\xb6"
                               "de",
                               true},
                              {"win32 only", true},
                              {"pic-link.jpg", false}};
    ntfs.Refresh();
    EXPECT_EQ(Differences(FlsListing(ntfs.volume), expected), "");
    EXPECT_EQ(Differences(List(), expected), "");

    // A record that is no longer in use names nothing, though an entry still points to it.
    PatchRecord(files[0], [](MutableByteView record) {
        record.Set(FileRecordHeader::kFlags, record.Get(FileRecordHeader::kFlags) & ~1);
    });
    ntfs.Refresh();
    Listing withoutAlpha = expected;
    withoutAlpha.erase("alpha.txt");
    EXPECT_EQ(List(), withoutAlpha);
}

TEST_P(RootDirTest, ListsALargeRootByItsOwnBlocksAndBitmap) {
    ntfs3g::CreateEntries(volume, ntfs3g::kRootDirectory, Names("file ", 600), false);
    ntfs3g::CreateEntries(volume, ntfs3g::kRootDirectory, Names("dir ", 40), true);
    // Emptied blocks are freed in the index's bitmap, but keep what they held.
    std::vector<std::string> removed = Names("file ", 600);
    removed.erase(removed.begin() + 250, removed.begin() + 300);
    ntfs3g::Remove(volume, ntfs3g::kRootDirectory, removed);
    ntfs.Refresh();
    const Listing listed = List();
    EXPECT_EQ(listed.size(), 90U);
    const auto entries = ntfs3g::ReadDirectory(volume, ntfs3g::kRootDirectory);
    EXPECT_EQ(Differences(listed, Listing(entries.begin(), entries.end())), "");
    // fls also shows some of the names removed, and here and there a directory as a file; it has every
    // name that is there.
    const Listing fls = FlsListing(ntfs.volume);
    for (const auto& [name, isDirectory] : listed) EXPECT_TRUE(fls.contains(name)) << name;

    // A block that the bitmap calls free is not read, though its names are those of files in use.
    PatchRecord(5, [](MutableByteView record) {
        const ByteView bitmap = ResidentValue(FindFirstOfType(record, 0xB0));
        ASSERT_FALSE(bitmap.empty());
        const uint64_t at = bitmap.data() - record.data();
        for (uint64_t byte = bitmap.size(); byte-- > 0;) {
            if (const uint8_t bits = record[at + byte]; bits != 0) {
                record[at + byte] = static_cast<uint8_t>(bits & ~(0x80 >> std::countl_zero(bits)));
                return;
            }
        }
    });
    ntfs.Refresh();
    const Listing fewer = List();
    EXPECT_LT(fewer.size(), listed.size());
    EXPECT_EQ(Differences(fewer, listed).find("only ours"), std::string::npos);
    EXPECT_EQ(listed.count("dir 1039 with a name long enough to fill blocks"), 1U);
}

TEST_P(RootDirTest, ACancelOrAFailedReadFails) {
    ntfs3g::CreateEntries(volume, ntfs3g::kRootDirectory, Names("file ", 200), false);
    ntfs.Refresh();
    Listing listing;
    EXPECT_EQ(List(listing, [] { return 1; }), 0);
    EXPECT_TRUE(listing.empty());
    EXPECT_THAT(LogText(), HasSubstr("Cancel Getting root dir."));

    static int calls;
    calls = 0;
    EXPECT_EQ(List(listing, [] { return ++calls > 20 ? 1 : 0; }), 0);
    EXPECT_GT(calls, 20);
    ClearMftRunCache();

    const auto blocks = ntfs3g::ReadRuns(volume, 5, 0xA0);
    ASSERT_FALSE(blocks.empty());
    const uint32_t spc = GetParam().clusterSize / ntfs.sectorSize;
    drive.faults.unreadable = {{ntfs.start + static_cast<uint64_t>(blocks.back().lcn) * spc, 1}};
    EXPECT_EQ(List(listing), 0);
    EXPECT_THAT(LogText(), HasSubstr("Failed to read sector"));
    ClearMftRunCache();
    drive.faults.unreadable.clear();
    EXPECT_EQ(List().size(), 200U);
}

// A child whose record does not read is left out, and the others are listed. $MFT is read in windows
// of 2048 records, so the unreadable record lies past the window that holds the root's own record.
TEST_P(RootDirTest, LeavesOutAChildWhoseRecordDoesNotRead) {
    const std::vector<std::string> names = Names("file ", 2100);
    const auto records = ntfs3g::CreateEntries(volume, ntfs3g::kRootDirectory, names, false);
    ntfs.Refresh();
    const auto mft = ntfs3g::ReadRuns(volume, 0, 0x80);
    const uint64_t recordBytes = ntfs3g::ReadRecord(volume, 0).size();
    const auto last = std::max_element(records.begin(), records.end());
    ASSERT_GT(*last, 2100U);
    const uint64_t clusterBytes = GetParam().clusterSize;
    const uint64_t offset = *last * recordBytes;
    const auto run = std::find_if(mft.begin(), mft.end(),
                                  [&](const DataRun& r) { return offset / clusterBytes - r.vcn < r.count; });
    ASSERT_NE(run, mft.end());
    const uint64_t byte =
        (static_cast<uint64_t>(run->lcn) + offset / clusterBytes - run->vcn) * clusterBytes +
        offset % clusterBytes;
    drive.faults.unreadable = {{ntfs.start + byte / ntfs.sectorSize, 1}};
    Listing listing;
    EXPECT_EQ(List(listing), 1);
    EXPECT_THAT(LogText(), HasSubstr("Failed to read the file record"));
    EXPECT_FALSE(listing.contains(names[last - records.begin()]));
    EXPECT_GE(listing.size(), 1900U);
}

// A boot sector that claims a volume far larger than its disk does not make a bitmap of that size
// believable.
TEST_P(RootDirTest, BelievesNoIndexBitmapLargerThanTheDisk) {
    ntfs3g::CreateEntries(volume, ntfs3g::kRootDirectory, Names("file ", 200), false);
    constexpr uint64_t kBitmapBytes = uint64_t{1} << 40;
    PatchRecord(5, [](MutableByteView record) {
        using namespace AttributeHeader;
        const ByteView bitmap = FindFirstOfType(record, 0xB0);
        ASSERT_FALSE(bitmap.empty());
        const uint64_t at = bitmap.data() - record.data();
        ASSERT_EQ(AttributeTypeOf(record.From(at + bitmap.size())), AttributeType::kEnd);
        ASSERT_LE(at + 0x58, record.size());
        const uint16_t instance = bitmap.Get(kInstance);
        const MutableByteView out = record.From(at);
        out.Sub(0, 0x58).Fill(0);
        out.Set(kType, 0xB0);
        out.Set(kLength, 0x50);
        out.Set(kNonResident, 1);
        out.Set(kNameLength, 4);
        out.Set(kNameOffset, 0x40);
        out.Set(kInstance, instance);
        out.Set(kMappingPairsOffset, 0x48);
        for (const auto size : {kAllocatedSize, kRealSize, Field<uint64_t>{0x38}})
            out.Set(size, kBitmapBytes);
        for (size_t unit = 0; unit < 4; ++unit) out.Set(Field<uint16_t>{0x40 + 2 * unit}, u"$I30"[unit]);
        out.Set(Field<uint32_t>{0x48}, 0x010111);  // one cluster at cluster 1
        out.Set(Field<uint32_t>{0x50}, AttributeType::kEnd);
        record.Set(FileRecordHeader::kBytesInUse, static_cast<uint32_t>(at + 0x58));
    });
    ntfs.volume.Set(Field<uint64_t>{0x28}, uint64_t{1} << 50);
    ntfs.Refresh();
    Listing listing;
    EXPECT_EQ(List(listing), 0);
    EXPECT_THAT(LogText(), HasSubstr("The bitmap of the root's index is damaged."));
    ClearMftRunCache();
}

}  // namespace
}  // namespace lostpart::test
