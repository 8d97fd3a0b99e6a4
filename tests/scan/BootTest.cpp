// The boot code that the library writes, run: an emulated PC boots disks whose table and volume the
// library wrote, into a stand-in loader of ours.
#include <fstream>

#include "Fat/BootTemplates.h"
#include "Ntfs/Format/Templates.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/IndexRecord.h"
#include "lostpart/fat.h"
#include "lostpart/ntfs.h"
#include "scan/PartList.h"
#include "scan/Schemes/BootProgram.h"
#include "scan/TableTools.h"
#include "support/Command.h"
#include "support/Emulator.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"
#include "support/Ntfs3g.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

// Copies the range into a vector of its own, so that it compares directly with what Assemble
// returns.
Bytes Part(ByteView bytes, size_t offset, size_t size) {
    const ByteView part = bytes.Sub(offset, size);
    return Bytes(part.begin(), part.end());
}

// The bytes in the library are generated from the sources in boot/; they must not drift apart.
TEST(BootCodeTest, IsWhatItsSourcesAssembleTo) {
    Bytes mbr(512, 0);
    FillBootProgram(mbr);
    // Only the first 440 bytes are code. The disk signature and the partition entries that follow
    // in sector 0 are not in the comparison.
    EXPECT_EQ(Part(mbr, 0, 440), Assemble("boot/Mbr.asm"));

    const Bytes fat = Assemble("boot/Fat.asm");
    // A FAT12 or FAT16 boot sector has its parameter block up to byte 62, and 62 + 448 = 510 stops
    // just before the closing signature. Both types must equal the same assembled bytes.
    EXPECT_EQ(Part(FatBootTemplate(kFatType12), 62, 448), fat);
    EXPECT_EQ(Part(FatBootTemplate(kFatType16), 62, 448), fat);
    // The FAT32 parameter block ends at byte 90, and 90 + 422 = 512 takes in the signature as
    // well. The second boot sector is then appended, because the source assembles to both sectors
    // in one piece.
    Bytes fat32 = Part(FatBootTemplate(kFatType32), 90, 422);
    const Bytes second = Fat32SecondBootSector();
    fat32.insert(fat32.end(), second.begin(), second.end());
    EXPECT_EQ(fat32, Assemble("boot/Fat.asm", {"-DFAT32"}));

    const struct {
        BootTemplate which;
        std::vector<std::string> options;
    } ntfs[] = {{BootTemplate::kNtldr, {}},
                {BootTemplate::kBootmgr, {"-DBOOTMGR"}},
                {BootTemplate::kBootmgr10, {"-DBOOTMGR"}}};
    for (const auto& [which, options] : ntfs) {
        Bytes code = Assemble("boot/Ntfs.asm", options);
        // The code starts at 0x54, after the NTFS parameter block, and the template is 8192 bytes
        // long. Padding with zeros makes the comparison also prove that nothing but zeros follows
        // the code.
        code.resize(8192 - 0x54);
        EXPECT_EQ(Part(BootSectorTemplate(which), 0x54, code.size()), code);
    }
}

// Whether the root directory's first entry leads to an index block, so that a name is looked up a
// level down.
bool RootLeadsToBlocks(const std::string& volume) {
    // NTFS keeps its root directory in file record 5.
    const Bytes record = ntfs3g::ReadRecord(volume, 5);
    const ByteView value = ResidentValue(FindFirstOfType(record, AttributeType::kIndexRoot));
    constexpr size_t kNodeHeader = 0x10;  // after the index root's own fields
    // The node header starts with the offset of its first entry, counted from the header itself.
    // An offset of 0x10 therefore means byte 0x20 of the attribute's value.
    const ByteView first = value.From(kNodeHeader + value.Get(Field<uint32_t>{kNodeHeader}));
    return (first.Get(IndexEntry::kFlags) & IndexEntry::kHasChild) != 0;
}

// A 64 MiB disk with one partition at sector 2048, both written by the library.
class BootTest : public MachineTest {
protected:
    static constexpr uint64_t kStart = 2048;
    // The largest clusters here are the 4 KiB ones of NTFS, which makes 10 clusters. The FAT32
    // volume has clusters of 512 bytes and needs 80, so the boot code has to follow a chain or run
    // list.
    static constexpr uint64_t kLoaderBytes = uint64_t{40} * 1024;  // many clusters of every volume here
    static constexpr const char* kLoaded = "loaded whole from drive 80\n";

    // Writes the MBR with the partition in slot 1, the number that a test later types at the boot
    // prompt. It sets m_sectors last, and ChangeNtfs depends on that value.
    void WriteTable(uint64_t sectors, uint32_t mbrType, FsKind kind, bool bootable = true) {
        const Disks disks;
        Disk* disk = disks[0];
        Partition* record =
            NewRecord(*disk, kStart, sectors, mbrType, bootable ? kPartBootable : kPartPrimary, kind);
        record->slotNumber = 1;
        const OwnedPartList table(MakeList({record}));
        ASSERT_EQ(WriteMBR(disk, table.get()), 1);
        m_sectors = sectors;
    }

    void FormatFat(FatType type, uint64_t sectors, uint16_t sectorsPerCluster, bool bootable = true) {
        // FAT12 shares type 0x06 and kFsFat16 with FAT16 here; only FAT32 gets values of its own.
        WriteTable(sectors, type == kFatType32 ? 0x0C : 0x06, type == kFatType32 ? kFsFat32 : kFsFat16,
                   bootable);
        FatFormatParam param{};
        param.startSector = kStart;
        param.totalSectors = sectors;
        // The volume's parameter block counts the sectors before it on the disk, so this must
        // equal the partition's start.
        param.hiddenSectors = kStart;
        param.fatType = type;
        param.sectorsPerCluster = sectorsPerCluster;
        param.heads = 255;
        param.sectorsPerTrack = 63;
        RecordingProgress progress;
        ASSERT_EQ(GetFatStd()->Format(&param, &progress), 1);
    }

    void FormatNtfs(uint64_t sectors) {
        WriteTable(sectors, 0x07, kFsNtfs);
        NtfsFormatParam param{};
        param.startSector = kStart;
        param.sectors = sectors;
        param.hiddenSectors = kStart;
        param.sectorsPerCluster = 8;
        param.heads = 255;
        param.sectorsPerTrack = 63;
        RecordingProgress progress;
        ASSERT_EQ(GetNtfsStd()->Format(&param, &progress), 1);
    }

    // Static, so that the lambdas given to ChangeNtfs can call it without capturing the test.
    static Bytes Loader() {
        return Assemble("tests/scan/StandInLoader.asm", {"-DSIZE=" + std::to_string(kLoaderBytes)});
    }

    void CopyToFat(const std::string& name) const {
        const TempFolder folder;
        const Bytes loader = Loader();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before mcopy reads it.
        std::ofstream(folder.Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(loader.data()), static_cast<std::streamsize>(loader.size()));
        // The number after @@ is the byte offset at which mcopy finds the volume: 2048 * 512 =
        // 1048576.
        MustRun({"mcopy", "-i", image.Path() + "@@" + std::to_string(kStart * 512), folder.Path(name),
                 "::/" + name});
    }

    // Changes the NTFS volume through ntfs-3g, on a copy of the partition.
    template <typename Change>
    void ChangeNtfs(Change change) const {
        // Needs WriteTable to have run, since m_sectors is 0 until then. For 65536 sectors the
        // copy is 32 MiB, and the change reaches the disk only through the Insert below.
        const Image volume = image.Extract(kStart * 512, m_sectors * 512);
        change(volume.Path());
        image.Insert(kStart * 512, volume);
    }

    BootResult Boot(const std::string& stopAt = "", const std::string& keyAfter = "", char key = 0) const {
        return BootFromDisk(image.Path(), stopAt, keyAfter, key);
    }

    // Must stay before drive, whose initializer uses it: members are initialized in the order of
    // their declaration.
    const Image image{64 * kMiB};
    sim::Drive& drive = Attach(image);
    uint64_t m_sectors = 0;
};

struct FatCase {
    const char* name;
    FatType type;
    uint64_t sectors;
    uint16_t sectorsPerCluster;
    const char* missing;  // what the boot code says without NTLDR
};
// PrintToStringParamName builds the test names from this output, so a case's name may hold only
// letters, digits and underscores.
std::ostream& operator<<(std::ostream& out, const FatCase& c) { return out << c.name; }

class FatBootTest : public BootTest, public testing::WithParamInterface<FatCase> {};

TEST_P(FatBootTest, StartsNtldrFromTheRootDirectory) {
    FormatFat(GetParam().type, GetParam().sectors, GetParam().sectorsPerCluster);
    CopyToFat("NTLDR");
    EXPECT_EQ(Boot().debug, kLoaded);
}

TEST_P(FatBootTest, SaysWhatIsMissingWithoutNtldr) {
    FormatFat(GetParam().type, GetParam().sectors, GetParam().sectorsPerCluster);
    // Gives the root directory a file that is not the loader. The empty debug output then shows
    // that the boot code did not start whatever it found first.
    CopyToFat("OTHER");
    const BootResult result = Boot("Press any key to restart");
    EXPECT_THAT(result.console, HasSubstr(GetParam().missing));
    EXPECT_EQ(result.debug, "");
}

// The number of clusters decides the FAT type: 16000 / 4 = 4000 is below the FAT12 limit of 4085,
// 64000 / 2 = 32000 is below the FAT16 limit of 65525, and 100000 single-sector clusters stay
// above it even after the tables are taken off.
INSTANTIATE_TEST_SUITE_P(
    Types, FatBootTest,
    testing::Values(FatCase{"Fat12", kFatType12, 16000, 4, "Remove disks or other media."},
                    FatCase{"Fat16", kFatType16, 64000, 2, "Remove disks or other media."},
                    FatCase{"Fat32", kFatType32, 100000, 1, "NTLDR is missing"}),
    testing::PrintToStringParamName());

TEST_F(BootTest, AsksWhichPartitionToStartWhenNoneIsMarked) {
    FormatFat(kFatType16, 64000, 2, false);
    CopyToFat("NTLDR");
    // The key 1 answers the prompt with the slot that WriteTable used.
    const BootResult result = Boot("", "Start partition (1-4): ", '1');
    EXPECT_THAT(result.console, HasSubstr("No partition is marked bootable."));
    EXPECT_EQ(result.debug, kLoaded);
}

TEST_F(BootTest, StartsNtldrFromNtfs) {
    // Set before formatting, because the volume then gets boot code that looks for NTLDR. The
    // other NTFS tests keep the machine's default and expect BOOTMGR.
    machine.version = {5, 1, 2600};
    FormatNtfs(65536);
    ChangeNtfs([](const std::string& volume) { ntfs3g::WriteFile(volume, "NTLDR", Loader()); });
    EXPECT_EQ(Boot().debug, kLoaded);
}

// The loader in pieces all over the volume, and its name a level down in a root of many index blocks.
TEST_F(BootTest, StartsAFragmentedBootmgrFromALargeNtfsRoot) {
    FormatNtfs(65536);
    ChangeNtfs([](const std::string& volume) {
        ntfs3g::MakeDirectoryAndFiles(volume, "folder", 150);
        const uint64_t record = ntfs3g::WriteFragmentedFile(volume, "BOOTMGR", Loader());
        // These two checks prove that the volume has the difficult shape. Without them the test
        // could pass on a contiguous file and a root that fits in its record.
        EXPECT_GT(ntfs3g::ReadRuns(volume, record, AttributeType::kData).size(), 5U);
        EXPECT_TRUE(RootLeadsToBlocks(volume));
    });
    EXPECT_EQ(Boot().debug, kLoaded);
}

TEST_F(BootTest, SaysThatBootmgrIsMissingFromNtfs) {
    FormatNtfs(65536);
    // NTLDR is there but must not be taken in place of BOOTMGR.
    ChangeNtfs([](const std::string& volume) { ntfs3g::WriteFile(volume, "NTLDR", Loader()); });
    const BootResult result = Boot("Press any key to restart");
    EXPECT_THAT(result.console, HasSubstr("BOOTMGR is missing"));
    EXPECT_EQ(result.debug, "");
}

}  // namespace
}  // namespace lostpart::test
