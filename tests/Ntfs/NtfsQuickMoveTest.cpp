#include "AgedNtfs.h"
#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart::test {
namespace {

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

    uint32_t HiddenSectorsAt(uint64_t at) const {
        return ByteView(disk.Read(at * sectorSize, sectorSize)).Get(NtfsBootSector::kHiddenSectors);
    }

    // The partition at a start is sound, has every file of the aged volume, and nothing outside
    // [start, end) of the disk changed.
    void ExpectMovedTo(uint64_t at, uint64_t end, uint64_t before, uint64_t after) const {
        const Image volume = disk.Extract(at * sectorSize, volumeSectors * sectorSize);
        EXPECT_EQ(JudgeNtfs(volume), "");
        EXPECT_THAT(DifferentFiles(expected, ntfs3g::ReadAllContent(volume.Path())), IsEmpty());
        EXPECT_EQ(disk.Digest(0, start * sectorSize), before) << "a byte before the partitions changed";
        EXPECT_EQ(disk.Digest(end * sectorSize, disk.Size() - end * sectorSize), after)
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
TEST_P(NtfsQuickMoveTest, MovesTheStartBothWays) {
    const uint64_t farther = start + Clusters(0.6);
    const uint64_t leaving = Clusters(0.6) / ClusterSectors();
    const uint64_t log = static_cast<uint64_t>(ntfs3g::ReadRuns(aged.volume.Path(), 2, 0x80).front().lcn);
    ASSERT_TRUE(boot.mftCluster < leaving && boot.mftMirrCluster < leaving && log < leaving) << "the fixture";
    const uint64_t end = farther + volumeSectors;
    const uint64_t before = disk.Digest(0, start * sectorSize);
    const uint64_t after = disk.Digest(end * sectorSize, disk.Size() - end * sectorSize);

    ASSERT_EQ(Move(Param(start, farther), 1), 1) << LogText();
    EXPECT_THAT(host.statuses, IsEmpty());
    ExpectMovedTo(farther, end, before, after);
    EXPECT_EQ(HiddenSectorsAt(farther), farther);
    EXPECT_EQ(disk.Read((end - 1) * sectorSize, sectorSize), disk.Read(farther * sectorSize, sectorSize))
        << "the backup boot sector";

    ASSERT_EQ(Move(Param(farther, start, 0), 1), 1) << LogText();
    EXPECT_THAT(host.statuses, IsEmpty());
    ExpectMovedTo(start, end, before, after);
    EXPECT_EQ(HiddenSectorsAt(start), farther) << "kept without the flag";
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsQuickMoveTest, testing::ValuesIn(kRelocationGeometries));

class NtfsQuickMoveCases : public QuickMoveFixture {
protected:
    NtfsQuickMoveCases() : QuickMoveFixture({512, 4096}) {}
};

TEST_F(NtfsQuickMoveCases, RefusesBadRequestsBeforeTheFirstWrite) {
    const uint64_t before = disk.Digest();
    const auto refuse = [&](NtfsQuickMoveParam param, const char* why) {
        host.statuses.clear();
        EXPECT_EQ(Move(param), 0) << why;
        EXPECT_EQ(host.Status(), kStatusInvalidParameter) << why;
        EXPECT_EQ(disk.Digest(), before) << why;
    };
    refuse(Param(start, start + 7), "not a whole number of clusters");
    refuse(Param(start, start + ClusterSectors()), "less than the boot area");
    refuse(Param(start, disk.Size() / sectorSize - volumeSectors / 2), "past the end of the disk");
    NtfsQuickMoveParam param = Param(start, start + Clusters(0.3));
    param.sectorsPerCluster = 16;
    refuse(param, "not the boot record's cluster size");
    EXPECT_EQ(Move(Param(start, start)), 1) << "the start stays";
    EXPECT_EQ(disk.Digest(), before);
}

TEST_F(NtfsQuickMoveCases, ACancelLeavesTheDiskAsItWasAndAFailedWriteFails) {
    const uint64_t before = disk.Digest();
    host.cancelAtPoll = 20;
    EXPECT_EQ(Move(Param(start, start + Clusters(0.6))), 0);
    EXPECT_EQ(host.Status(), kStatusCancelled);
    EXPECT_EQ(disk.Digest(), before);

    host = RecordingProgress();
    machine.drives[0]->faults.failingWrite = machine.drives[0]->writes + 3;
    EXPECT_EQ(Move(Param(start, start + Clusters(0.6)), 1), 0);
    EXPECT_THAT(host.Status(), testing::AnyOf(kStatusWriteFailed, kStatusRecordTransferFailed));
}

// Bad clusters in the clusters that leave and in those that stay are forgotten.
TEST_F(MachineTest, QuickMoveForgetsTheBadClusters) {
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

}  // namespace
}  // namespace lostpart::test
