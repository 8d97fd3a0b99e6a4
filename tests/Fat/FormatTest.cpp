/*
 * Formats partitions on a simulated disk and checks the result from the bytes left there, from the
 * status codes reported and from what outside tools say of the volume. A test calls MakeDisk
 * first, because Param takes the partition's place and length from the values it stores, then
 * passes the parameters to Format. Format returns 1 on success and 0 on failure. After a success,
 * the boot sector is parsed and turned into a WrittenLayout to find the other structures. The
 * progress recorder gathers calls across formats, so tests that format repeatedly clear it before
 * checking what a single run reported.
 */
#include "Fat/DirEntry.h"
#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "FatChecker.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

struct FormatShape {
    // Becomes part of the test's name through the stream operator and PrintToStringParamName, so
    // it must be unique and hold only letters, digits and underscores.
    const char* name;
    FatType type;
    uint32_t sectorSize;
    uint64_t size;  // bytes
    uint16_t sectorsPerCluster;
};

std::ostream& operator<<(std::ostream& out, const FormatShape& shape) { return out << shape.name; }

// Each cluster count has to fall in its type's range. Fat16Sectors4096 comes close to the limit:
// 65536 sectors less two FATs of 32 leave fewer than 65525 clusters. Fat32FatInPieces has one FAT
// entry for each sector of data, so a single FAT is over 9 MiB long.
const FormatShape kFormatShapes[] = {
    {"Fat12", kFatType12, 512, 4 * kMiB, 4},
    {"Fat16", kFatType16, 512, 64 * kMiB, 4},
    {"Fat32", kFatType32, 512, 64 * kMiB, 1},
    {"Fat32FatInPieces", kFatType32, 512, 1200 * kMiB, 1},
    {"Fat12Sectors4096", kFatType12, 4096, 8 * kMiB, 1},
    {"Fat16Sectors4096", kFatType16, 4096, 256 * kMiB, 1},
    {"Fat32Sectors4096", kFatType32, 4096, 512 * kMiB, 1},
};

// A disk with room around the partition, where every byte that the format does not write is a pattern.
class FatFormatTest : public MachineTest {
protected:
    // Sector 2048 on a disk with 512-byte sectors, and sector 256 with 4096-byte sectors.
    static constexpr uint64_t kStartBytes = kMiB;

    FatFormatTest() {
        // The volume id and the label entry's time and date come from the clock, so it must stand
        // still for their exact values to be checked. The odd second shows the rounding in the
        // entry's time.
        machine.clock.StopAt(sim::Clock::Time{std::chrono::sys_days{std::chrono::year{2026} / 3 / 14}} +
                             std::chrono::hours{13} + std::chrono::minutes{5} + std::chrono::seconds{59});
    }

    // Lays out 1 MiB of room, the partition and another 1 MiB of room. A test that calls this
    // again clears machine.drives first, since Param names disk 0 and the image that the old drive
    // was attached to is replaced here.
    void MakeDisk(uint32_t sectorSize, uint64_t size) {
        m_sectorSize = sectorSize;
        m_size = size;
        disk.emplace(kStartBytes + size + kStartBytes);
        disk->FillWithPattern();
        drive = &Attach(*disk, sectorSize);
    }

    FatFormatParam Param(FatType type, uint16_t sectorsPerCluster,
                         const char16_t* label = u"LOSTPART") const {
        // Fields not set below stay zero, alignment among them, so a test that wants an aligned
        // data area sets it afterwards.
        FatFormatParam param{};
        param.disk = 0;
        param.startSector = kStartBytes / m_sectorSize;
        param.totalSectors = m_size / m_sectorSize;
        param.hiddenSectors = static_cast<uint32_t>(param.startSector);
        CopyText(param.label, label);
        param.fatType = type;
        param.sectorsPerCluster = sectorsPerCluster;
        param.heads = 255;
        param.sectorsPerTrack = 63;
        return param;
    }

    // Takes the parameters by value because the interface wants a pointer that it may write
    // through; the caller's copy stays as it was and can be used for the next format.
    int Format(FatFormatParam param) { return GetFatStd()->Format(&param, &progress); }

    Image Volume() const { return disk->Extract(kStartBytes, m_size); }
    Bytes BootSector() const { return disk->Read(kStartBytes, 512); }

    std::optional<Image> disk;
    sim::Drive* drive = nullptr;
    // Assigning an empty value clears the recorded calls, the poll count and the poll at which to
    // cancel, all at once.
    RecordingProgress progress;
    uint32_t m_sectorSize = 512;
    uint64_t m_size = 0;
};

class FormatShapes : public FatFormatTest, public testing::WithParamInterface<FormatShape> {};

TEST_P(FormatShapes, MakesAVolumeThatTheToolsAccept) {
    const FormatShape& shape = GetParam();
    MakeDisk(shape.sectorSize, shape.size);
    // Both digests must be taken before the format, as they are the only record of what the room
    // around the partition held.
    const uint64_t before = disk->Digest(0, kStartBytes);
    const uint64_t after = disk->Digest(kStartBytes + shape.size, kStartBytes);
    ASSERT_EQ(Format(Param(shape.type, shape.sectorsPerCluster)), 1) << progress.Status();
    EXPECT_TRUE(progress.statuses.empty());
    EXPECT_EQ(progress.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));

    const Image volume = Volume();
    EXPECT_TRUE(FsckAccepts(volume));
    EXPECT_TRUE(TakesFiles(volume, 3, 70000));
    EXPECT_TRUE(FsckAccepts(volume));
    EXPECT_EQ(disk->Digest(0, kStartBytes), before) << "nothing is written outside the partition";
    EXPECT_EQ(disk->Digest(kStartBytes + shape.size, kStartBytes), after);
}

// Every reader takes the type from the boot record, except mtools, which goes by the cluster count.
TEST_F(FatFormatTest, MakesASmallFat32OnLargeSectors) {
    MakeDisk(4096, 320 * kMiB);
    ASSERT_EQ(Format(Param(kFatType32, 8)), 1) << progress.Status();
    const FatDbrInfo info = ParseFatBootRecord(BootSector());
    EXPECT_EQ(info.fatType, kFatType32);
    // 81920 sectors at 8 per cluster make fewer than 10240 clusters, a count that would mean FAT16
    // to a reader that goes by it. That is why the volume is not tried with mtools here.
    EXPECT_LT((info.totalSectors - info.reservedSectors - 2 * info.fatSectors) / 8, 65525U);
    EXPECT_TRUE(FsckAccepts(Volume()));
}

INSTANTIATE_TEST_SUITE_P(Shapes, FormatShapes, testing::ValuesIn(kFormatShapes),
                         testing::PrintToStringParamName());

struct RefusalCase {
    const char* name;
    FatType type;
    uint32_t sectorSize;
    uint64_t totalSectors;
    uint16_t sectorsPerCluster;
    int status;
    uint64_t diskSectors = 0;  // 0: room for the partition
};

TEST_F(FatFormatTest, RefusesBeforeTheFirstWrite) {
    // The first three rows lie one sector outside the type's range. In the rows about cluster
    // counts the count belongs to another type: 1048576 sectors at 16 per cluster leave, after 32
    // reserved sectors and two FATs of 512, 65470 clusters, below the 65525 at which FAT32 begins.
    // PastTheDisksEnd would end at sector 2048 + 140000, while the disk has 2048 + 131072 + 2048
    // sectors.
    const RefusalCase cases[] = {
        {"Fat12TooSmall", kFatType12, 512, 1826, 1, kStatusSectorCountOutOfRange},
        {"Fat16TooLarge", kFatType16, 512, 8385931, 128, kStatusSectorCountOutOfRange},
        {"Fat32TooSmall", kFatType32, 512, 80261, 1, kStatusSectorCountOutOfRange},
        {"PastTheDisksEnd", kFatType16, 512, 140000, 4, kStatusInvalidParameter, 131072},
        {"NoClusterSize", kFatType16, 512, 131072, 0, kStatusInvalidParameter},
        {"ClusterSizeNoPowerOfTwo", kFatType16, 512, 131072, 3, kStatusInvalidParameter},
        {"ClustersTooLargeForTheField", kFatType32, 512, 1048576, 256, kStatusInvalidParameter},
        {"Fat12WithTooManyClusters", kFatType12, 512, 32130, 4, kStatusClusterCountOutOfRange},
        {"Fat16ThatReadsAsFat32", kFatType16, 512, 66074, 1, kStatusClusterCountOutOfRange},
        {"Fat16ThatReadsAsFat12", kFatType16, 512, 33012, 16, kStatusClusterCountOutOfRange},
        {"Fat32ThatReadsAsFat16", kFatType32, 512, 1048576, 16, kStatusClusterCountOutOfRange},
        {"Fat12ThatReadsAsFat16OnLargeSectors", kFatType12, 4096, 32130, 1, kStatusClusterCountOutOfRange},
        {"Fat16ThatReadsAsFat32OnLargeSectors", kFatType16, 4096, 66000, 1, kStatusClusterCountOutOfRange},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        machine.drives.clear();
        MakeDisk(c.sectorSize, (c.diskSectors ? c.diskSectors : c.totalSectors) * c.sectorSize);
        FatFormatParam param = Param(c.type, c.sectorsPerCluster);
        // Param worked out the length from the room on the disk, which differs from the wanted
        // length when diskSectors is set.
        param.totalSectors = c.totalSectors;
        progress = {};
        EXPECT_EQ(Format(param), 0);
        EXPECT_THAT(progress.statuses, testing::ElementsAre(c.status));
        // The drive is new in each round, so its count starts from zero and covers this format
        // alone.
        EXPECT_EQ(drive->writes, 0U);
    }
}

// The layout that a format wrote, in sectors from the partition's start.
struct WrittenLayout {
    // Takes it that there are two FATs. FAT32 has no fixed root directory, so its rootEntries of 0
    // makes dataStart follow the second FAT directly. The division for clusters drops a last,
    // incomplete cluster.
    explicit WrittenLayout(const FatDbrInfo& info)
        : reserved(info.reservedSectors),
          fatSectors(info.fatSectors),
          rootSectors(info.rootEntries * 32 / info.bytesPerSector),
          dataStart(reserved + 2 * fatSectors + rootSectors),
          clusters((info.totalSectors - dataStart) / info.sectorsPerCluster) {}

    // Members are initialized in the order declared here, and dataStart and clusters are computed
    // from the members before them, so this order must stay.
    uint64_t reserved;
    uint64_t fatSectors;
    uint64_t rootSectors;
    uint64_t dataStart;
    uint64_t clusters;
};

struct WriteFaultCase {
    FatType type;
    uint64_t size;
    int status;
    // A function rather than a number, because the places of the FATs and the root are known only
    // once a format has written them.
    std::function<uint64_t(const WrittenLayout&)> sector;  // from the partition's start
};

TEST_F(FatFormatTest, EndsWithTheStatusOfAFailedWrite) {
    // The sectors are picked at the edges of each structure: the start of the second FAT, the last
    // of the 32 root sectors, the backup boot sector at 6 and the last reserved sector at 31. A
    // write that covers only part of a structure, or whose result is dropped, would show here.
    const WriteFaultCase cases[] = {
        {kFatType16, 64 * kMiB, kStatusReservedAreaNotWritten, [](const WrittenLayout&) { return 0; }},
        {kFatType16, 64 * kMiB, kStatusFirstFatNotWritten,
         [](const WrittenLayout& l) { return l.reserved + 3; }},
        {kFatType16, 64 * kMiB, kStatusSecondFatNotWritten,
         [](const WrittenLayout& l) { return l.reserved + l.fatSectors; }},
        {kFatType16, 64 * kMiB, kStatusRootDirNotWritten,
         [](const WrittenLayout& l) { return l.reserved + 2 * l.fatSectors + 31; }},
        {kFatType32, 64 * kMiB, kStatusReservedAreaNotWritten, [](const WrittenLayout&) { return 6; }},
        {kFatType32, 64 * kMiB, kStatusReservedAreaNotWritten, [](const WrittenLayout&) { return 31; }},
        {kFatType32, 64 * kMiB, kStatusFirstFatNotWritten, [](const WrittenLayout& l) { return l.reserved; }},
        // Past the first piece of the FAT.
        {kFatType32, 1200 * kMiB, kStatusFirstFatNotWritten,
         [](const WrittenLayout& l) { return l.reserved + l.fatSectors - 1; }},
        {kFatType32, 1200 * kMiB, kStatusSecondFatNotWritten,
         [](const WrittenLayout& l) { return l.reserved + 2 * l.fatSectors - 1; }},
        {kFatType32, 64 * kMiB, kStatusRootDirNotWritten, [](const WrittenLayout& l) { return l.dataStart; }},
    };
    for (const WriteFaultCase& c : cases) {
        SCOPED_TRACE(FormatText("status %d", c.status));
        machine.drives.clear();
        MakeDisk(512, c.size);
        const FatFormatParam param = Param(c.type, c.type == kFatType32 ? 1 : 4);
        // The first format runs without faults to learn the layout. The second uses the same
        // parameters and so puts every structure in the same place, where the fault now waits.
        ASSERT_EQ(Format(param), 1);
        const WrittenLayout layout(ParseFatBootRecord(BootSector()));
        drive->faults.unwritable.push_back({param.startSector + c.sector(layout), 1});
        progress = {};
        EXPECT_EQ(Format(param), 0);
        EXPECT_THAT(progress.statuses, testing::ElementsAre(c.status));
    }
}

// Polls come while the FAT area is read-tested, between the steps and while the FAT is cleared.
TEST_F(FatFormatTest, StopsWhenTheUserCancels) {
    MakeDisk(512, 1200 * kMiB);
    ASSERT_EQ(Format(Param(kFatType32, 1)), 1);
    const uint64_t polls = progress.polls;
    // The full run above gives the number of polls, so these values cancel at the start, in the
    // middle and near the end. Even a cancel at the very last poll must fail the format. The
    // subtractions are unsigned and need at least three polls.
    for (const uint64_t poll : {uint64_t{1}, polls / 2, polls - 3, polls - 1, polls}) {
        SCOPED_TRACE(poll);
        progress = {};
        progress.cancelAtPoll = poll;
        EXPECT_EQ(Format(Param(kFatType32, 1)), 0);
        EXPECT_THAT(progress.statuses, testing::ElementsAre(kStatusCancelled));
        EXPECT_EQ(progress.polls, poll) << "stopped at once";
    }
    EXPECT_THAT(LogText(), testing::HasSubstr("User cancel operations."));

    // The drive's count includes the formats above, so it is noted here and compared afterwards
    // instead of being checked against zero.
    const uint64_t writes = drive->writes;
    progress = {};
    progress.cancelAtPoll = 1;
    EXPECT_EQ(Format(Param(kFatType16, 64)), 0);
    EXPECT_THAT(progress.statuses, testing::ElementsAre(kStatusCancelled));
    EXPECT_EQ(drive->writes, writes) << "the first poll comes before the first write";
}

TEST_F(FatFormatTest, MovesTheFatsPastAnUnreadableSector) {
    MakeDisk(512, 64 * kMiB);
    const FatFormatParam param = Param(kFatType16, 4);
    const uint32_t fatSectors = CalcFatSectors(0, param.totalSectors, 4, 1, kFatType16);
    // The FATs would begin at sector 1 and are read in pieces of 63, so sector 70 falls in the
    // second piece, sectors 64 to 126. With FATs of 128 sectors the expected reserved area below
    // is 64 + 256 + 1 = 321 sectors.
    drive->faults.unreadable.push_back({param.startSector + 70, 1});
    ASSERT_EQ(Format(param), 1) << progress.Status();
    // The piece of 63 sectors from sector 64 does not read; both FATs begin after it.
    EXPECT_EQ(ParseFatBootRecord(BootSector()).reservedSectors, 64 + 2 * fatSectors + 1);
    const Image volume = Volume();
    EXPECT_TRUE(FsckAccepts(volume));
    EXPECT_TRUE(TakesFiles(volume, 2, 5000));
}

TEST_F(FatFormatTest, MovesTheFat32ReservedAreaAndTellsOfTheBadSector) {
    MakeDisk(512, 64 * kMiB);
    const FatFormatParam param = Param(kFatType32, 1);
    const uint32_t fatSectors = CalcFatSectors(0, param.totalSectors, 1, 32, kFatType32);
    // Sector 100 of the second FAT lies in its second piece, sectors 63 to 125. The move is
    // counted from the start of that piece and not from the bad sector itself, which gives the 63
    // in the expected value.
    drive->faults.unreadable.push_back({param.startSector + 32 + fatSectors + 100, 1});
    ASSERT_EQ(Format(param), 1) << progress.Status();
    // The second FAT's piece that does not read begins 63 sectors after its start.
    EXPECT_EQ(ParseFatBootRecord(BootSector()).reservedSectors, 32 + fatSectors + 63 + 2 * fatSectors + 1);
    EXPECT_THAT(progress.statusTexts,
                testing::ElementsAre("1 bad sectors is being found while format this partition."));
    EXPECT_THAT(progress.shortTexts, testing::ElementsAre("Bad sectors"));
    // The percentage must not fall back, even though the FATs have been moved and their new place
    // has to be tested too.
    EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
    EXPECT_EQ(progress.percents.back(), 100);
    EXPECT_TRUE(FsckAccepts(Volume()));
}

TEST_F(FatFormatTest, FailsWhenBadSectorsLeaveNoRoomForTheFats) {
    MakeDisk(512, 1200 * kMiB);
    const FatFormatParam param = Param(kFatType32, 1);
    const uint64_t fatSectors = CalcFatSectors(0, param.totalSectors, 1, 32, kFatType32);
    drive->faults.unreadable.push_back({param.startSector + 40, 1});
    // The first fault moves the FATs to sector 32 + 2 * fatSectors + 1, and this one lies five
    // sectors into that new place. A FAT is about 18,900 sectors here, so one move needs about
    // 37,800 reserved sectors, but a second would need about 75,600, more than the 16-bit count in
    // the boot record can hold.
    drive->faults.unreadable.push_back({param.startSector + 32 + 2 * fatSectors + 1 + 5, 1});
    EXPECT_EQ(Format(param), 0);
    EXPECT_THAT(progress.statuses, testing::ElementsAre(kStatusFatAreaUnreadable));
    EXPECT_THAT(progress.shortTexts, testing::Each(testing::Eq("Bad sectors")));
    EXPECT_EQ(drive->writes, 0U);
}

TEST_F(FatFormatTest, PutsTheRootOnTheFirstClusterThatReads) {
    MakeDisk(512, 64 * kMiB);
    const FatFormatParam param = Param(kFatType32, 1);
    ASSERT_EQ(Format(param), 1) << progress.Status();
    // The layout does not depend on the fault added next, so the data start read from this first
    // format also holds for the second.
    const uint64_t dataStart = param.startSector + WrittenLayout(ParseFatBootRecord(BootSector())).dataStart;
    drive->faults.unreadable.push_back({dataStart, 1});
    ASSERT_EQ(Format(param), 1) << progress.Status();

    const FatDbrInfo info = ParseFatBootRecord(BootSector());
    const WrittenLayout layout(info);
    EXPECT_EQ(info.rootCluster, 3U);
    const Bytes fat = disk->Read(kStartBytes + layout.reserved * 512, 512);
    // Clusters are numbered from 2, so entry 2 belongs to the unreadable first cluster and carries
    // the bad cluster mark. Entry 3 is the root, a chain of one cluster that ends at once.
    EXPECT_EQ(ByteView(fat).Element<uint32_t>(2), 0x0FFFFFF7U);
    EXPECT_EQ(ByteView(fat).Element<uint32_t>(3), 0x0FFFFFFFU);
    const Bytes fsInfo = disk->Read(kStartBytes + 512, 512);
    // The free count leaves out the bad cluster and the root's own. The hint for the next free
    // cluster, four bytes further on, therefore points to 4.
    EXPECT_EQ(ByteView(fsInfo).Get(Field<uint32_t>{488}), layout.clusters - 2);
    EXPECT_EQ(ByteView(fsInfo).Get(Field<uint32_t>{492}), 4U);
    // Cluster 3 is one cluster past the data start, and a cluster is one sector here.
    const Bytes root = disk->Read(kStartBytes + (layout.dataStart + 1) * 512, 32);
    EXPECT_EQ(ByteView(root).Text(DirEntry::kName), "LOSTPART   ");
    EXPECT_TRUE(FsckAccepts(Volume()));

    // Replaces the single fault with a run as long as the whole partition, which covers the data
    // area to its end and leaves no cluster for the root.
    drive->faults.unreadable = {{dataStart, param.totalSectors}};
    progress = {};
    const uint64_t writes = drive->writes;
    EXPECT_EQ(Format(param), 0);
    EXPECT_THAT(progress.statuses, testing::ElementsAre(kStatusBadCluster));
    EXPECT_EQ(drive->writes, writes);
}

TEST_F(FatFormatTest, AlignsTheDataArea) {
    MakeDisk(512, 64 * kMiB);
    FatFormatParam param = Param(kFatType32, 1);
    param.alignment = 2048;
    ASSERT_EQ(Format(param), 1) << progress.Status();
    const FatDbrInfo info = ParseFatBootRecord(BootSector());
    EXPECT_EQ(info.reservedSectors, 2048U) << "raised to the alignment itself";
    // Alignment counts from the start of the disk, not of the partition. As the partition's start
    // and the reserved area are 2048 sectors each, this holds only if the length of one FAT is a
    // multiple of 1024.
    EXPECT_EQ((param.startSector + info.reservedSectors + 2 * info.fatSectors) % 2048, 0U);
    EXPECT_TRUE(FsckAccepts(Volume()));
}

// The estimate of the FAT's size falls short at some sizes; the FAT must hold every cluster.
TEST_F(FatFormatTest, MakesTheFatLongEnoughForEveryCluster) {
    // These sizes lie where one more FAT sector becomes necessary. A FAT12 sector of 4096 bytes
    // holds 32768 / 12 = 2730 whole entries, and the volume of 2736 sectors has about that many
    // clusters once its own structures are taken off.
    const FormatShape shapes[] = {
        {"Fat32", kFatType32, 512, 505 * kMiB, 8},
        {"Fat16Sectors4096", kFatType16, 4096, 34854 * 4096, 1},
        {"Fat12Sectors4096", kFatType12, 4096, 2736 * 4096, 1},
        {"Fat32Sectors4096", kFatType32, 4096, 85190 * 4096, 1},
    };
    for (const FormatShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        machine.drives.clear();
        MakeDisk(shape.sectorSize, shape.size);
        ASSERT_EQ(Format(Param(shape.type, shape.sectorsPerCluster)), 1) << progress.Status();
        const FatDbrInfo info = ParseFatBootRecord(BootSector());
        const WrittenLayout layout(info);
        const uint64_t bits = shape.type == kFatType12 ? 12 : shape.type == kFatType16 ? 16 : 32;
        // The left side is the number of entries that fit in one FAT. Two more than the clusters
        // are needed, because entries 0 and 1 stand for no cluster.
        EXPECT_GE(layout.fatSectors * shape.sectorSize * 8 / bits, layout.clusters + 2);
        EXPECT_TRUE(FsckAccepts(Volume()));
    }
}

TEST_F(FatFormatTest, WritesTheBootSectorAndTheLabelEntry) {
    // The largest count that the 16-bit field can hold; the 32-bit field must then be zero. The
    // 66000 sectors further down go the other way.
    MakeDisk(512, 65535 * 512);
    ASSERT_EQ(Format(Param(kFatType16, 2, u"")), 1);
    Bytes boot = BootSector();
    EXPECT_EQ(ByteView(boot).Get(FatBoot::kTotalSectors16), 65535);
    EXPECT_EQ(ByteView(boot).Get(FatBoot::kTotalSectors32), 0U);
    EXPECT_EQ(ByteView(boot).Get(FatBoot::kHiddenSectors), 2048U);
    EXPECT_EQ(ByteView(boot).Text(FatBoot::kLabel16), "NO NAME    ");
    const WrittenLayout layout(ParseFatBootRecord(boot));
    // On FAT16 the root directory directly follows the second FAT, and the label is its first
    // entry of 32 bytes.
    const Bytes entry = disk->Read(kStartBytes + (layout.reserved + 2 * layout.fatSectors) * 512, 32);
    EXPECT_EQ(ByteView(entry).Text(DirEntry::kName), "           ");
    EXPECT_EQ(ByteView(entry).Get(DirEntry::kAttributes), 0x08);
    // Hours start at bit 11 and minutes at bit 5, and seconds are kept in steps of two, so 59
    // becomes 29.
    EXPECT_EQ(ByteView(entry).Get(DirEntry::kWriteTime), 13 * 2048 + 5 * 32 + 29);
    // Years count from 1980 and start at bit 9, the month at bit 5.
    EXPECT_EQ(ByteView(entry).Get(DirEntry::kWriteDate), (2026 - 1980) * 512 + 3 * 32 + 14);
    EXPECT_TRUE(FsckAccepts(Volume())) << "a blank label is tolerated";

    machine.drives.clear();
    MakeDisk(512, 66000 * 512);
    ASSERT_EQ(Format(Param(kFatType16, 2)), 1);
    boot = BootSector();
    EXPECT_EQ(ByteView(boot).Get(FatBoot::kTotalSectors16), 0);
    EXPECT_EQ(ByteView(boot).Get(FatBoot::kTotalSectors32), 66000U);

    machine.drives.clear();
    MakeDisk(512, 64 * kMiB);
    ASSERT_EQ(Format(Param(kFatType32, 1, u"\u00E5LBUM")), 1);
    boot = BootSector();
    // The letter becomes the single byte 0xE5, which the boot sector may hold as it is. The escape
    // ends before the L, which is no hex digit; a letter from A to F there would be read as part
    // of it.
    EXPECT_EQ(ByteView(boot).Text(FatBoot::kLabel32), "\xE5LBUM      ");
    EXPECT_EQ(disk->Read(kStartBytes + 6 * 512, 512), boot) << "the backup boot sector";
    const FatDbrInfo info = ParseFatBootRecord(boot);
    const Bytes root = disk->Read(kStartBytes + (info.reservedSectors + 2 * info.fatSectors) * 512, 32);
    EXPECT_EQ(ByteView(root).Text(DirEntry::kName), "\x05LBUM      ") << "0xE5 would mark the entry deleted";
    // The stopped clock: the day at 100, the hour 13 and minute 5 with the year.
    EXPECT_EQ(info.volumeId, uint32_t(13 * 100 + 5 + 2026) << 16 | ((3 + 59) * 100 + 0 + 14));
}

}  // namespace
}  // namespace lostpart::test
