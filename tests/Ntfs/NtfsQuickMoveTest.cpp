#include "AgedNtfs.h"
#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart::test {
namespace {

using testing::AnyOf;
using testing::IsEmpty;

// An aged volume at 1 MiB with the room of one more volume behind it; the partition is the volume
// and its backup boot sector.
class QuickMoveFixture : public AgedDiskTest {
protected:
    explicit QuickMoveFixture(NtfsGeometry shape)
        : AgedDiskTest(shape, 1), expected(ntfs3g::ReadAllContent(aged.volume.Path())) {}

    NtfsQuickMoveParam Param(uint64_t from, uint64_t to, uint32_t setHidden = 1) const {
        NtfsQuickMoveParam param{};
        param.disk = 0;
        param.startSector = from;
        param.newStartSector = to;
        param.volumeSectors = boot.totalSectors;
        param.partitionSectors = volumeSectors;
        param.sectorsPerCluster = ClusterSectors();
        param.setHiddenSectors = setHidden;
        return param;
    }

    int Move(NtfsQuickMoveParam param, uint32_t useShared = 0) {
        return GetNtfsStd()->QuickMove(&param, &host, useShared, 0);
    }

    // So many sectors, in whole clusters.
    uint64_t Clusters(double part) const {
        const uint64_t spc = ClusterSectors();
        return static_cast<uint64_t>(static_cast<double>(volumeSectors) * part) / spc * spc;
    }

    // The sectors of $Boot, which the volume's first clusters hold.
    uint64_t BootAreaSectors() const {
        uint64_t clusters = 0;
        for (const DataRun& run : ntfs3g::ReadRuns(aged.volume.Path(), 7, 0x80)) clusters += run.count;
        return clusters * ClusterSectors();
    }

    uint32_t HiddenSectorsAt(uint64_t at) const {
        return ByteView(disk.Read(at * sectorSize, sectorSize)).Get(NtfsBootSector::kHiddenSectors);
    }

    // The digests of the disk before and after the sectors [first, end).
    struct Outside {
        uint64_t first;
        uint64_t end;
        uint64_t before;
        uint64_t after;
    };

    Outside Around(uint64_t first, uint64_t end) const {
        return {first, end, disk.Digest(0, first * sectorSize),
                disk.Digest(end * sectorSize, disk.Size() - end * sectorSize)};
    }

    // The partition at a start is sound, has every file of the aged volume and no bad cluster, its
    // bitmap keeps the bits after the last cluster set, and nothing outside changed.
    void ExpectMovedTo(uint64_t at, const Outside& outside) const {
        const Image volume = disk.Extract(at * sectorSize, volumeSectors * sectorSize);
        EXPECT_EQ(JudgeNtfs(volume), "");
        EXPECT_THAT(DifferentFiles(expected, ntfs3g::ReadAllContent(volume.Path())), IsEmpty());
        const Bytes bitmap = ntfs3g::ReadData(volume.Path(), 6);
        for (uint64_t bit = ntfs3g::ClusterCount(volume.Path()); bit < bitmap.size() * 8; ++bit)
            ASSERT_EQ(bitmap[bit / 8] >> (bit % 8) & 1, 1) << "padding bit " << bit;
        for (const DataRun& run : ntfs3g::ReadBadClusterRuns(volume.Path()))
            EXPECT_TRUE(run.IsSparse()) << "a bad cluster is still listed at " << run.lcn;
        EXPECT_EQ(disk.Digest(0, outside.first * sectorSize), outside.before)
            << "a byte before the partitions changed";
        EXPECT_EQ(disk.Digest(outside.end * sectorSize, disk.Size() - outside.end * sectorSize),
                  outside.after)
            << "a byte after the partitions changed";
    }

    std::map<std::string, Bytes> expected;
};

class NtfsQuickMoveTest : public QuickMoveFixture, public testing::WithParamInterface<NtfsGeometry> {
protected:
    NtfsQuickMoveTest() : QuickMoveFixture(GetParam()) {}
};

// Far enough that the clusters which leave hold $MFT's start, $MFTMirr and $LogFile (mkntfs puts the
// last two in the middle), there and back on the shared instance.
TEST_P(NtfsQuickMoveTest, MovesTheStartFarBothWays) {
    const uint64_t farther = start + Clusters(0.6);
    const uint64_t leaving = Clusters(0.6) / ClusterSectors();
    const uint64_t log = static_cast<uint64_t>(ntfs3g::ReadRuns(aged.volume.Path(), 2, 0x80).front().lcn);
    ASSERT_TRUE(boot.mftCluster < leaving && boot.mftMirrCluster < leaving && log < leaving) << "the fixture";
    const uint64_t end = farther + volumeSectors;
    const Outside outside = Around(start, end);

    ASSERT_EQ(Move(Param(start, farther), 1), 1) << LogText();
    EXPECT_THAT(host.statuses, IsEmpty());
    ExpectMovedTo(farther, outside);
    EXPECT_EQ(HiddenSectorsAt(farther), farther);
    EXPECT_EQ(disk.Read((end - 1) * sectorSize, sectorSize), disk.Read(farther * sectorSize, sectorSize))
        << "the backup boot sector";

    ASSERT_EQ(Move(Param(farther, start, 0), 1), 1) << LogText();
    EXPECT_THAT(host.statuses, IsEmpty());
    ExpectMovedTo(start, outside);
    EXPECT_EQ(HiddenSectorsAt(start), farther) << "kept without the flag";
}

// By just the boot area: toward the start nothing may need to move and every record is only renumbered,
// yet the new boot area must stay out of what the metadata files are given.
TEST_P(NtfsQuickMoveTest, MovesTheStartByTheBootArea) {
    const uint64_t step = BootAreaSectors();
    for (const uint64_t to : {start - step, start + step}) {
        disk.Insert(kMiB, aged.volume);
        host = RecordingProgress();
        const Outside outside = Around(std::min(start, to), std::max(start, to) + volumeSectors);
        ASSERT_EQ(Move(Param(start, to)), 1) << to << LogText();
        EXPECT_THAT(host.statuses, IsEmpty()) << to;
        ExpectMovedTo(to, outside);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsQuickMoveTest, testing::ValuesIn(kRelocationGeometries));

class NtfsQuickMoveCases : public QuickMoveFixture {
protected:
    NtfsQuickMoveCases() : QuickMoveFixture({512, 4096}) {}
};

// Past its own length, so that every cluster leaves, and back.
TEST_F(NtfsQuickMoveCases, MovesTheStartPastItsOwnLength) {
    const uint64_t farther = start + Clusters(1.0);
    const Outside outside = Around(start, farther + volumeSectors);
    ASSERT_EQ(Move(Param(start, farther)), 1) << LogText();
    EXPECT_THAT(host.statuses, IsEmpty());
    ExpectMovedTo(farther, outside);
    ASSERT_EQ(Move(Param(farther, start)), 1) << LogText();
    EXPECT_THAT(host.statuses, IsEmpty());
    ExpectMovedTo(start, outside);
}

TEST_F(NtfsQuickMoveCases, RefusesBeforeTheFirstWrite) {
    Image listed = aged.volume.Clone();
    ntfs3g::AddAttributeList(listed.Path(), 2);
    const auto withClusterSize = [&](uint16_t sectors) {
        NtfsQuickMoveParam param = Param(start, start + Clusters(0.3));
        param.sectorsPerCluster = sectors;
        return param;
    };
    struct Case {
        const char* what;
        NtfsQuickMoveParam param;
        const Image& volume;
        int status;
    };
    disk.Write((disk.Size() / sectorSize - Clusters(0.5)) * sectorSize, aged.BootSector());
    const Case cases[] = {
        {"not a whole number of clusters", Param(start, start + 7), aged.volume, kStatusInvalidParameter},
        {"less than the boot area", Param(start, start + ClusterSectors()), aged.volume,
         kStatusInvalidParameter},
        {"past the end of the disk", Param(start, disk.Size() / sectorSize - volumeSectors / 2), aged.volume,
         kStatusInvalidParameter},
        {"a source (its boot record written above) past the end of the disk",
         Param(disk.Size() / sectorSize - Clusters(0.5), disk.Size() / sectorSize - Clusters(1.3)),
         aged.volume, kStatusInvalidParameter},
        {"no cluster size", withClusterSize(0), aged.volume, kStatusInvalidParameter},
        {"a cluster size that is no power of two", withClusterSize(3), aged.volume, kStatusInvalidParameter},
        {"not the boot record's cluster size", withClusterSize(16), aged.volume, kStatusInvalidParameter},
        {"$LogFile with an attribute list", Param(start, start + Clusters(0.3)), listed,
         kStatusUnsupportedLayout},
    };
    for (const Case& c : cases) {
        disk.Insert(kMiB, c.volume);
        const uint64_t before = disk.Digest();
        host = RecordingProgress();
        EXPECT_EQ(Move(c.param), 0) << c.what;
        EXPECT_EQ(host.Status(), c.status) << c.what;
        EXPECT_EQ(disk.Digest(), before) << c.what;
    }
    const uint64_t before = disk.Digest();
    EXPECT_EQ(Move(Param(start, start)), 1) << "the start stays";
    EXPECT_EQ(disk.Digest(), before);
}

// A cancel at the first poll, in the middle of the check and at its last poll leaves the disk as it
// was; one asked for from the moment the host is told that the move can no longer stop is not acted on.
TEST_F(NtfsQuickMoveCases, AnAcceptedCancelLeavesTheDiskAsItWasAndALateOneIsNotActedOn) {
    const NtfsQuickMoveParam param = Param(start, start + Clusters(0.6));
    uint64_t checkPolls = 0;
    host.onCancelable = [&](int value) {
        if (value != 0) return;
        checkPolls = host.polls;
        host.cancelAtPoll = 0;
    };
    const Outside outside = Around(start, start + Clusters(0.6) + volumeSectors);
    ASSERT_EQ(Move(param), 1) << LogText();
    EXPECT_THAT(host.statuses, IsEmpty());
    ExpectMovedTo(start + Clusters(0.6), outside);
    ASSERT_GT(checkPolls, 2u);

    for (const uint64_t poll : {uint64_t{1}, checkPolls / 2, checkPolls}) {
        disk.Insert(kMiB, aged.volume);
        const uint64_t before = disk.Digest();
        host = RecordingProgress();
        host.cancelAtPoll = poll;
        EXPECT_EQ(Move(param), 0) << poll;
        EXPECT_EQ(host.Status(), kStatusCancelled) << poll;
        EXPECT_EQ(disk.Digest(), before) << poll;
    }
}

// Any write that fails, the last one included, fails the move; the shared instance serves again after.
TEST_F(NtfsQuickMoveCases, AFailedWriteFailsTheMove) {
    const NtfsQuickMoveParam param = Param(start, start + Clusters(0.6));
    auto& drive = *machine.drives[0];
    const uint64_t first = drive.writes;
    ASSERT_EQ(Move(param, 1), 1) << LogText();
    const uint64_t count = drive.writes - first;
    ASSERT_GT(count, 4u);
    for (const uint64_t failing : {uint64_t{1}, count / 2, count - 1, count}) {
        disk.Insert(kMiB, aged.volume);
        host = RecordingProgress();
        drive.faults.failingWrite = drive.writes + failing;
        EXPECT_EQ(Move(param, 1), 0) << "write " << failing << " of " << count;
        EXPECT_THAT(host.Status(), AnyOf(kStatusWriteFailed, kStatusRecordTransferFailed)) << failing;
    }
    drive.faults.failingWrite = 0;
}

// Bad clusters are forgotten: those that stay, and one that comes to lie under the new boot area,
// whose cluster must stay taken.
TEST_F(NtfsQuickMoveCases, ForgetsTheBadClusters) {
    const uint64_t spc = ClusterSectors();
    const uint64_t clusters = boot.totalSectors / spc;
    struct Case {
        const char* what;
        uint64_t from;
        uint64_t count;
        bool underTheNewBootArea;
    };
    for (const Case& c :
         {Case{"that stay", clusters / 2, 4, false}, Case{"under the new boot area", 16, 1, true}}) {
        uint64_t lcn = 0;
        disk.Insert(kMiB, WithBadClusters(aged.volume, c.from, c.count, lcn));
        host = RecordingProgress();
        const uint64_t to = start + (c.underTheNewBootArea ? lcn * spc : Clusters(0.1));
        const Outside outside = Around(start, to + volumeSectors);
        ASSERT_EQ(Move(Param(start, to)), 1) << c.what << LogText();
        EXPECT_THAT(host.statuses, IsEmpty()) << c.what;
        ExpectMovedTo(to, outside);
    }
}

// The last clusters leave toward the disk start, bad ones among them.
TEST_F(MachineTest, QuickMoveForgetsTheBadClustersThatLeave) {
    NtfsDisk ntfs({512, 4096});
    const uint64_t clusters = (ntfs.VolumeSectors() - 1) / 8;
    ntfs3g::MarkBadClusters(ntfs.volume.Path(), clusters - 64, 16);
    ASSERT_EQ(JudgeNtfs(ntfs.volume, true), "") << "the fixture";
    ASSERT_NE(JudgeNtfs(ntfs.volume), "") << "the checker sees the bad clusters";
    ntfs.Refresh();
    Attach(ntfs.disk);
    NtfsQuickMoveParam param{};
    param.startSector = ntfs.start;
    param.newStartSector = ntfs.start - uint64_t{128} * 8;  // the last 128 clusters leave
    param.volumeSectors = ntfs.VolumeSectors() - 1;
    param.partitionSectors = ntfs.VolumeSectors();
    param.sectorsPerCluster = 8;
    RecordingProgress progress;
    ASSERT_EQ(GetNtfsStd()->QuickMove(&param, &progress, 0, 0), 1) << LogText();
    const Image volume = ntfs.disk.Extract(param.newStartSector * 512, ntfs.VolumeSectors() * 512);
    EXPECT_EQ(JudgeNtfs(volume), "");
}

// Toward the disk start, so that the tail of a grown $MFT leaves: its records are written where they
// lie and carried along with its data.
TEST_F(MachineTest, QuickMoveCarriesTheTailOfTheMft) {
    NtfsDisk ntfs({512, 4096});
    ntfs3g::AgeVolume(ntfs.volume.Path(), 0.2, 11);
    ntfs3g::GrowMftPast(ntfs.volume.Path(), 0.6, 3000);
    const uint64_t spc = 8;
    const uint64_t step = ntfs.VolumeSectors() / 2 / spc * spc;
    const auto mft = ntfs3g::ReadRuns(ntfs.volume.Path(), 0, 0x80);
    ASSERT_GT((mft.back().lcn + mft.back().count) * spc, ntfs.VolumeSectors() - step) << "the fixture";
    const auto expected = ntfs3g::ReadAllContent(ntfs.volume.Path());
    ntfs.Refresh();
    const uint64_t start = kMiB / 512 + step;
    Image disk(kMiB + step * 512 + ntfs.volume.Size() + kMiB);
    disk.FillWithPattern();
    disk.Insert(start * 512, ntfs.volume);
    Attach(disk);
    const uint64_t before = disk.Digest(0, kMiB);
    NtfsQuickMoveParam param{};
    param.startSector = start;
    param.newStartSector = kMiB / 512;
    param.volumeSectors = ntfs.VolumeSectors() - 1;
    param.partitionSectors = ntfs.VolumeSectors();
    param.sectorsPerCluster = static_cast<uint16_t>(spc);
    param.setHiddenSectors = 1;
    RecordingProgress progress;
    ASSERT_EQ(GetNtfsStd()->QuickMove(&param, &progress, 0, 0), 1) << LogText();
    EXPECT_THAT(progress.statuses, IsEmpty());
    const Image volume = disk.Extract(kMiB, ntfs.VolumeSectors() * 512);
    EXPECT_EQ(JudgeNtfs(volume), "");
    EXPECT_THAT(DifferentFiles(expected, ntfs3g::ReadAllContent(volume.Path())), IsEmpty());
    EXPECT_EQ(disk.Digest(0, kMiB), before) << "a byte before the partitions changed";
}

}  // namespace
}  // namespace lostpart::test
