// The scan itself: what it reads, where it looks, and how it ends. Its finds here are mostly exFAT
// boot sectors, which need no confirmation, written into a pattern that holds nothing else; the FAT
// and NTFS volumes that the search confirms through their backups are made by the outside tools.
#include <algorithm>

#include "Engine/BiosParameterBlock.h"
#include "scan/PartList.h"
#include "support/Command.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

namespace Exfat {
constexpr Region kName{3, 8};
constexpr Field<uint64_t> kPartitionOffset{64};
constexpr Field<uint64_t> kVolumeLength{72};
constexpr Field<uint8_t> kBytesPerSectorShift{108};
constexpr Field<uint16_t> kSignature{510};
}  // namespace Exfat

// A one-sector volume: the smallest thing that the search reports.
void PutMarker(const Image& image, uint64_t position, uint32_t sectorSize = 512) {
    Bytes sector(512);
    const MutableByteView view(sector);
    view.SetText(Exfat::kName, "EXFAT   ");
    view.Set(Exfat::kPartitionOffset, position / sectorSize);
    view.Set(Exfat::kVolumeLength, 1);
    view.Set(Exfat::kBytesPerSectorShift, static_cast<uint8_t>(std::countr_zero(sectorSize)));
    view.Set(Exfat::kSignature, 0xAA55);
    image.Write(position, sector);
}

// Whole volumes of 512-byte sectors, their hidden sectors saying where they are to lie.
Image MakeFat(int bits, uint64_t sectors, uint64_t start) {
    Image volume(sectors * 512);
    MustRun({"mkfs.fat", "-F", std::to_string(bits), "-h", std::to_string(start), volume.Path()});
    return volume;
}
Image MakeNtfs(uint64_t sectors, uint64_t start) {
    Image volume(sectors * 512);
    MustRun({"mkntfs", "-FQq", "-s", "512", "-c", "4096", "-p", std::to_string(start), "-H", "255", "-S",
             "63", volume.Path()});
    return volume;
}

std::vector<uint64_t> Starts(const PartList* list, uint32_t sectorSize = 512) {
    std::vector<uint64_t> starts;
    for (const Partition* p : Records(list)) starts.push_back(p->offset / sectorSize);
    return starts;
}

std::vector<SearchProgress> g_calls;
void Remember(SearchProgress* progress) { g_calls.push_back(*progress); }
void CancelAtOnce(SearchProgress* progress) {
    Remember(progress);
    SearchCancel();
}

class SearchTest : public MachineTest {
protected:
    // A disk of one head and one sector per track, as one whose geometry does not answer.
    sim::Drive& AttachPlain(const Image& image, uint32_t sectorSize = 512) {
        sim::Drive& drive = Attach(image, sectorSize);
        drive.heads = 1;
        drive.sectorsPerTrack = 1;
        drive.beforeTransfer = [this](const sim::Transfer& t) { transfers.push_back(t); };
        return drive;
    }

    OwnedPartList Search(uint32_t deep = 1, SkipRanges* skips = nullptr,
                         SearchProgressCallback progress = Remember) {
        g_calls.clear();
        transfers.clear();
        Disk* disk = disks()[0];
        return OwnedPartList(
            SearchLosePartition(disk, 0, disk->sizeBytes / disk->sectorSize, deep, progress, skips));
    }

    // The chunks that the search read, as first sector and count.
    std::vector<std::pair<uint64_t, uint64_t>> Chunks() const {
        std::vector<std::pair<uint64_t, uint64_t>> chunks;
        for (const sim::Transfer& t : transfers)
            if (!t.isWrite && t.count > 8) chunks.emplace_back(t.sector, t.count);
        return chunks;
    }

    Disks& disks() {
        if (!m_disks) m_disks.emplace();
        return *m_disks;
    }

    std::vector<sim::Transfer> transfers;

private:
    std::optional<Disks> m_disks;
};

TEST_F(SearchTest, ReadsOverlappingChunksAndLooksAtEverySectorUpToTheLast) {
    const Image image(20000 * 512);
    image.FillWithPattern();
    for (uint64_t sector : {0, 8183, 8184, 16367, 16368, 19991, 19999}) PutMarker(image, sector * 512);
    AttachPlain(image);
    const OwnedPartList found = Search();
    EXPECT_THAT(Chunks(), testing::ElementsAre(testing::Pair(0, 8192), testing::Pair(8184, 8192),
                                               testing::Pair(16368, 3632)));
    EXPECT_THAT(Starts(found.get()), testing::ElementsAre(0, 8183, 8184, 16367, 16368, 19991, 19999));
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back().percent, 100U);
    EXPECT_EQ(g_calls.back().found, nullptr);
}

// A FAT32 whose boot sector is lost is found through the backup, which is judged at the volume's
// start: the place that a retry by writing would have to write.
TEST_F(SearchTest, ReportsEachFindAndNeverWrites) {
    const Image image(140000 * 512);
    image.FillWithPattern();
    image.Insert(2048 * 512, MakeFat(32, 131072, 2048));
    image.Zero(2048 * 512, 512);
    AttachPlain(image);
    const uint64_t digest = image.Digest();
    const OwnedPartList found = Search();
    EXPECT_EQ(image.Digest(), digest);
    EXPECT_TRUE(std::ranges::none_of(transfers, &sim::Transfer::isWrite));
    EXPECT_THAT(Starts(found.get()), testing::ElementsAre(2048));
    const auto finds = std::ranges::count_if(g_calls, [](const SearchProgress& p) { return p.found; });
    EXPECT_EQ(finds, 1);
    EXPECT_EQ(std::ranges::find_if(g_calls, [](const auto& p) { return p.found; })->currentSector, 2054U);
}

// Boot sectors that only a backup could explain, each laid on a disk of 140,000 sectors.
struct BackupCase {
    const char* name;
    void (*lay)(const Image& disk);
    std::vector<std::pair<uint64_t, uint64_t>> found;  // first sector, backup's sector
};
std::ostream& operator<<(std::ostream& out, const BackupCase& c) { return out << c.name; }

class BackupTest : public SearchTest, public testing::WithParamInterface<BackupCase> {};

TEST_P(BackupTest, ConfirmsOnlyATrueBackupAndNeverWrites) {
    const Image image(140000 * 512);
    image.FillWithPattern();
    GetParam().lay(image);
    AttachPlain(image);
    const uint64_t digest = image.Digest();
    const OwnedPartList found = Search();
    EXPECT_EQ(image.Digest(), digest);
    EXPECT_TRUE(std::ranges::none_of(transfers, &sim::Transfer::isWrite));
    std::vector<std::pair<uint64_t, uint64_t>> finds;
    for (const Partition* p : Records(found.get()))
        finds.emplace_back(p->offset / 512, p->backupOffset / 512);
    EXPECT_EQ(finds, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(Volumes, BackupTest,
                         testing::Values(
                             // A copy of the boot sector of the FAT32 at sector 0, whose own copies are gone,
                             // lies at sector 3: as a backup its volume would begin before the disk.
                             BackupCase{"Fat32CopyAtSector3",
                                        [](const Image& disk) {
                                            disk.Insert(0, MakeFat(32, 131072, 0));
                                            const Bytes boot = disk.Read(0, 512);
                                            disk.Zero(0, 512);
                                            disk.Zero(6 * 512, 512);
                                            disk.Write(3 * 512, boot);
                                        },
                                        {}},
                             // FAT12 and FAT16 keep no backup, so a copy six sectors in is none.
                             BackupCase{"Fat16With16BitTotal",
                                        [](const Image& disk) {
                                            disk.Insert(2048 * 512, MakeFat(16, 32768, 2048));
                                            const Bytes boot = disk.Read(2048 * 512, 512);
                                            ASSERT_EQ(ByteView(boot).Get(Bpb::kTotalSectors16), 32768);
                                            disk.Zero(2048 * 512, 512);
                                            disk.Write(2054 * 512, boot);
                                        },
                                        {}},
                             BackupCase{"NtfsWithZeroedPrimary",
                                        [](const Image& disk) {
                                            disk.Insert(2048 * 512, MakeNtfs(16384, 2048));
                                            disk.Zero(2048 * 512, 512);
                                        },
                                        {{2048, 2048 + 16383}}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(SearchTest, ReportsProgressByCylinderAndKeeps100ForTheEnd) {
    const Image image((10 * 255 * 63 + 9000) * 512);  // ten cylinders and part of one
    Attach(image);
    const OwnedPartList found = Search();
    std::vector<uint32_t> percents;
    for (const SearchProgress& call : g_calls) percents.push_back(call.percent);
    EXPECT_THAT(percents, testing::ElementsAre(10, 20, 30, 40, 50, 60, 70, 80, 90, 99, 100));
    EXPECT_EQ(g_calls.back().totalSectors, 10U * 255 * 63 + 9000);
}

// A disk whose geometry does not answer has a cylinder for every sector; the chunks, 8184 sectors
// apart, begin on no multiple of 32768, and each run of 32768 cylinders that one enters is reported.
TEST_F(SearchTest, ReportsProgressOnADiskOfOneHeadOnceInEachRunOf32768Cylinders) {
    const Image image(200000 * 512);
    AttachPlain(image);
    const OwnedPartList found = Search();
    std::vector<uint32_t> percents;
    for (const SearchProgress& call : g_calls) percents.push_back(call.percent);
    // The chunks at sectors 40920, 73656, 106392, 139128 and 171864.
    EXPECT_THAT(percents, testing::ElementsAre(20, 36, 53, 69, 85, 100));
}

struct SkipCase {
    const char* name;
    std::vector<SkipRange> ranges;
    std::vector<uint64_t> chunks;  // first sectors
    std::vector<uint64_t> found;
};
std::ostream& operator<<(std::ostream& out, const SkipCase& c) { return out << c.name; }

class SkipTest : public SearchTest, public testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, JumpsOnlyForwards) {
    const Image image(30000 * 512);
    image.FillWithPattern();
    for (uint64_t sector : {100, 9000, 15000, 25000}) PutMarker(image, sector * 512);
    AttachPlain(image);
    const std::vector<SkipRange>& ranges = GetParam().ranges;
    SkipRanges skips{ranges.data(), ranges.data() + ranges.size()};
    const OwnedPartList found = Search(1, &skips);
    std::vector<uint64_t> chunks;
    for (const auto& [first, count] : Chunks()) chunks.push_back(first);
    EXPECT_EQ(chunks, GetParam().chunks);
    EXPECT_EQ(Starts(found.get()), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SkipTest,
    testing::Values(
        SkipCase{"None", {}, {0, 8184, 16368, 24552}, {100, 9000, 15000, 25000}},
        SkipCase{"AtTheStart", {{0, 8192}}, {8192, 16376, 24560}, {9000, 15000, 25000}},
        SkipCase{"TakesEffectAtTheNextChunk", {{100, 10000}}, {0, 10100, 18284, 26468}, {100, 15000, 25000}},
        // The second range lies behind the position that the first leads to.
        SkipCase{"BehindIsPassedOver", {{0, 8192}, {10, 20}}, {8192, 16376, 24560}, {9000, 15000, 25000}},
        SkipCase{"SeveralAtOnce", {{8000, 100}, {8100, 7000}}, {0, 15100, 23284}, {100, 25000}},
        SkipCase{"PastTheEnd", {{8184, UINT64_MAX - 8184}}, {0}, {100}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SearchTest, NullSkipRangesMeanNone) {
    const Image image(20000 * 512);
    image.FillWithPattern();
    PutMarker(image, 100 * 512);
    AttachPlain(image);
    SkipRanges empty{nullptr, nullptr};
    EXPECT_THAT(Starts(Search(1, nullptr).get()), testing::ElementsAre(100));
    EXPECT_THAT(Starts(Search(1, &empty).get()), testing::ElementsAre(100));
}

TEST_F(SearchTest, ABadSectorHidesOnlyItself) {
    const Image image(20000 * 512);
    image.FillWithPattern();
    for (uint64_t sector : {2999, 3001, 12000}) PutMarker(image, sector * 512);
    AttachPlain(image).faults.unreadable = {{3000, 1}};
    EXPECT_THAT(Starts(Search().get()), testing::ElementsAre(2999, 3001, 12000));
    EXPECT_EQ(g_calls.back().percent, 100U);
}

TEST_F(SearchTest, ACancelEndsTheRereadsOfAnUnreadableChunk) {
    const Image image(20000 * 512);
    sim::Drive& drive = AttachPlain(image);
    drive.faults.unreadable = {{0, 20000}};
    // The cancel comes while the first chunk is being narrowed down to its sectors.
    uint64_t readsAfterCancel = 0;
    bool cancelled = false;
    drive.beforeTransfer = [&](const sim::Transfer& t) {
        if (t.isWrite) return;
        if (cancelled) ++readsAfterCancel;
        if (t.count == 1 && !cancelled) SearchCancel(), cancelled = true;
    };
    EXPECT_EQ(Search(), nullptr);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(readsAfterCancel, 0U);
    EXPECT_TRUE(std::ranges::none_of(g_calls, [](const auto& p) { return p.percent == 100; }));
}

TEST_F(SearchTest, WithoutDeepContinuesBehindEachFind) {
    const Image image(30000 * 512);
    image.FillWithPattern();
    PutMarker(image, 100 * 512);
    // A find of 20000 sectors hides a marker inside it.
    image.Set(Exfat::kVolumeLength, 20000, 100 * 512);
    PutMarker(image, 5000 * 512);
    PutMarker(image, 25000 * 512);
    AttachPlain(image);
    EXPECT_THAT(Starts(Search(0).get()), testing::ElementsAre(100, 25000));
    ASSERT_GE(Chunks().size(), 2U);
    EXPECT_EQ(Chunks()[1].first, 20100U);
}

TEST_F(SearchTest, CancelKeepsTheFindsSoFarAndAffectsNoLaterSearch) {
    const Image image(20000 * 512);
    image.FillWithPattern();
    PutMarker(image, 10 * 512);
    PutMarker(image, 15000 * 512);
    AttachPlain(image);
    const OwnedPartList cancelled = Search(1, nullptr, CancelAtOnce);
    EXPECT_THAT(Starts(cancelled.get()), testing::ElementsAre(10));
    EXPECT_TRUE(std::ranges::none_of(g_calls, [](const auto& p) { return p.percent == 100; }));

    SearchCancel();
    EXPECT_THAT(Starts(Search().get()), testing::ElementsAre(10, 15000));
    ExitSearch();
    EXPECT_THAT(Starts(Search().get()), testing::ElementsAre(10, 15000));
}

TEST_F(SearchTest, DropsFindsOffTheSectorGrid) {
    const Image image(4000 * 4096);
    image.FillWithPattern();
    PutMarker(image, 100 * 4096, 4096);
    PutMarker(image, 200 * 4096 + 512, 4096);
    AttachPlain(image, 4096);
    EXPECT_THAT(Starts(Search().get(), 4096), testing::ElementsAre(100));
}

// The checks read 512 bytes of a candidate, which spans two sectors here.
TEST_F(SearchTest, ConfirmsAFatOfSectorsSmallerThan512Bytes) {
    constexpr uint32_t kSectorSize = 256;
    constexpr uint64_t kStart = 1000;
    // A FAT12 of 1000 sectors whose first FAT sector, which begins with the media byte, holds the
    // boot sector's signature.
    Bytes sectors(512);
    const MutableByteView view(sectors);
    view.Set(Bpb::kJumpOpcode, 0xEB);
    view.Set(Bpb::kJumpNop, 0x90);
    view.Set(Bpb::kBytesPerSector, kSectorSize);
    view.Set(Bpb::kSectorsPerCluster, 1);
    view.Set(Bpb::kReservedSectors, 1);
    view.Set(Bpb::kFatCount, 2);
    view.Set(Bpb::kRootEntries, 16);
    view.Set(Bpb::kTotalSectors16, 1000);
    view.Set(Bpb::kMedia, 0xF8);
    view.Set(Bpb::kFatSize16, 7);
    view.SetText({54, 8}, "FAT12   ");
    view.Set(Field<uint16_t>{kSectorSize}, 0xFFF8);
    view.Set(Bpb::kSignature, Bpb::kSignatureValue);
    const Image image(20000 * kSectorSize);
    image.FillWithPattern();
    image.Write(kStart * kSectorSize, sectors);
    AttachPlain(image, kSectorSize);

    const OwnedPartList found = Search();
    ASSERT_EQ(Records(found.get()).size(), 1U);
    const Partition& find = *Records(found.get())[0];
    EXPECT_EQ(find.offset, kStart * kSectorSize);
    EXPECT_EQ(find.fsKind, kFsFat12);
    EXPECT_EQ(find.size, 1000U * kSectorSize);
}

TEST_F(SearchTest, RefusesWhatIsNoPhysicalDrive) {
    const Image image(20000 * 512);
    image.FillWithPattern();
    PutMarker(image, 100 * 512);
    AttachPlain(image);
    Disk* disk = disks()[0];
    char letter[] = "\\\\.\\E:";
    char* path = std::exchange(disk->path, letter);
    EXPECT_EQ(SearchLosePartition(disk, 0, 0, 1, nullptr, nullptr), nullptr);
    disk->path = path;
    EXPECT_EQ(SearchLosePartition(disk, 0, disk->sizeBytes / 512 + 1, 1, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace lostpart::test
