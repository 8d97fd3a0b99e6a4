/*
 * Copies an aged NTFS volume sector range by sector range to another place through
 * GetNtfsStd()->Copy and checks the result with an NTFS checker and a comparison of all files.
 * Param describes the copy, Copy runs it with a recording progress host, and Target cuts the
 * result out of the disk for judging. The cases cover overlapping source and target, a second
 * disk, refused parameters, read and write faults, bad clusters and cancelling.
 */
#include "AgedNtfs.h"
#include "Include/DiskIO.h"
#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart::test {
namespace {

using testing::IsEmpty;

class CopyFixture : public AgedDiskTest {
protected:
    explicit CopyFixture(NtfsGeometry shape) : AgedDiskTest(shape, 1) {}

    NtfsCpyParam Param(uint64_t targetStart, uint32_t targetDisk = 0) const {
        NtfsCpyParam param{};
        param.sourceDisk = 0;
        param.sourceStart = start;
        // The whole partition, with the backup boot sector at its end, which boot.totalSectors
        // leaves out.
        param.sectors = volumeSectors;
        param.targetDisk = targetDisk;
        param.targetStart = targetStart;
        param.sectorsPerCluster = ClusterSectors();
        // The division drops a partial cluster at the end of the volume.
        param.clusters = boot.totalSectors / param.sectorsPerCluster;
        param.cancelable = 1;
        param.source = INVALID_HANDLE_VALUE;
        return param;
    }

    // Takes the parameters by value, so a test can pass the same set again whatever the call does
    // with its own copy.
    int Copy(NtfsCpyParam param, uint32_t useShared = 0) {
        return GetNtfsStd()->Copy(&param, &host, useShared);
    }

    // The volume at the target, with the backup boot sector that the copy leaves to its caller.
    Image Target(const Image& image, uint64_t targetStart) const {
        Image moved = image.Extract(targetStart * sectorSize, volumeSectors * sectorSize);
        // Written into the extracted image; the disk under test stays as the copy left it.
        moved.Write(moved.Size() - sectorSize, aged.BackupBootSector());
        return moved;
    }

    void ExpectSoundCopy(const Image& image, uint64_t targetStart) const {
        const Image moved = Target(image, targetStart);
        EXPECT_EQ(JudgeNtfs(moved), "");
        EXPECT_THAT(
            DifferentFiles(ntfs3g::ReadAllContent(aged.volume.Path()), ntfs3g::ReadAllContent(moved.Path())),
            IsEmpty());
    }

    // Copies on the one disk and checks that no byte outside the target changed.
    void CopyAndCheck(uint64_t targetStart) {
        // The end leaves out the backup boot sector, so the second digest also proves that the
        // copy did not touch that sector.
        const uint64_t end = (targetStart + boot.totalSectors) * sectorSize;
        const uint64_t before = disk.Digest(0, targetStart * sectorSize);
        const uint64_t after = disk.Digest(end, disk.Size() - end);
        ASSERT_EQ(Copy(Param(targetStart)), 1) << LogText();
        EXPECT_THAT(host.statuses, IsEmpty());
        // When the target lies a little after the source, this range includes the source's first
        // sectors, which must survive as well.
        EXPECT_EQ(disk.Digest(0, targetStart * sectorSize), before) << "a byte before the target changed";
        EXPECT_EQ(disk.Digest(end, disk.Size() - end), after) << "a byte after the target changed";
        ExpectSoundCopy(disk, targetStart);
    }

    // Eight sectors past the source's end, so source and target do not overlap and the source can
    // be checked afterwards.
    uint64_t Apart() const { return start + volumeSectors + 8; }
};

class NtfsCpyTest : public CopyFixture, public testing::WithParamInterface<NtfsGeometry> {
protected:
    NtfsCpyTest() : CopyFixture(GetParam()) {}
    // A few clusters, so that source and target overlap nearly whole.
    uint64_t Shift() const { return 3 * SectorsPerCluster(boot) + 1; }
};

// The target begins before the source, so clusters must be copied from the front; from the back,
// the writes would destroy source clusters not yet read.
TEST_P(NtfsCpyTest, TowardsTheStartOverItself) { CopyAndCheck(start - Shift()); }

// The reverse case: the target's start covers source clusters further on, so the copy has to begin
// at the end.
TEST_P(NtfsCpyTest, TowardsTheEndOverItself) { CopyAndCheck(start + Shift()); }

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsCpyTest, testing::ValuesIn(kRelocationGeometries));

class NtfsCpyCases : public CopyFixture {
protected:
    NtfsCpyCases() : CopyFixture({512, 4096}) {}
};

TEST_F(NtfsCpyCases, CopiesToAnotherDiskAndOnlyReadsTheSource) {
    const Image other(aged.volume.Size() + 2 * kMiB);
    other.FillWithPattern();
    Attach(other, sectorSize);
    const uint64_t source = disk.Digest();
    // Sector 7 of disk 1 is aligned to neither a cluster nor a 4 KiB boundary, so the target's
    // alignment must not matter.
    ASSERT_EQ(Copy(Param(7, 1)), 1) << LogText();
    EXPECT_EQ(disk.Digest(), source);
    ExpectSoundCopy(other, 7);
}

TEST_F(NtfsCpyCases, ReadsThroughTheCallersVolumeHandleAndServesTwiceAsTheSharedInstance) {
    machine.AddVolume(0, start, volumeSectors, 'F');
    const UniqueHandle handle(OpenDevicePath(TEXT("\\\\.\\F:"), GENERIC_READ));
    ASSERT_TRUE(handle);
    NtfsCpyParam param = Param(Apart());
    param.source = handle.Get();
    ASSERT_EQ(Copy(param, 1), 1) << LogText();
    ExpectSoundCopy(disk, Apart());
    // Wipes the first copy, so the second run cannot pass on what the first one left.
    disk.FillWithPattern(Apart() * sectorSize, volumeSectors * sectorSize);
    // This run passes no handle, so the shared instance must not depend on the one from the run
    // before.
    ASSERT_EQ(Copy(Param(Apart()), 1), 1) << LogText();
    ExpectSoundCopy(disk, Apart());
}

TEST_F(NtfsCpyCases, SetsOnlyTheHiddenSectors) {
    NtfsCpyParam param = Param(Apart());
    param.setHiddenSectors = 1;
    ASSERT_EQ(Copy(param), 1) << LogText();
    Bytes expected = aged.BootSector();
    // Changes the one field that may differ; comparing the whole sector then shows that the rest
    // of the boot sector was copied as it was.
    MutableByteView(expected).Set(NtfsBootSector::kHiddenSectors, static_cast<uint32_t>(Apart()));
    EXPECT_EQ(disk.Read(Apart() * sectorSize, sectorSize), expected);
}

TEST_F(NtfsCpyCases, FailsWhenTheHiddenSectorsDoNotWrite) {
    auto& drive = *machine.drives[0];
    NtfsCpyParam param = Param(Apart());
    param.setHiddenSectors = 1;
    const uint64_t first = drive.writes;
    ASSERT_EQ(Copy(param), 1) << LogText();
    // The last write is the boot sector with the hidden sectors set.
    drive.faults.failingWrite = drive.writes + (drive.writes - first);
    host = RecordingProgress();
    EXPECT_EQ(Copy(param), 0);
    EXPECT_EQ(host.Status(), kStatusWriteFailed) << LogText();
    drive.faults.failingWrite = 0;
}

TEST_F(NtfsCpyCases, RefusesBeforeTheFirstWrite) {
    // The second disk, for the last case: its 4096-byte sectors differ from the source's 512.
    Attach(Image(aged.volume.Size() + 2 * kMiB), 4096);
    // The digest is taken anew for each case, so a case may prepare the disk before calling this.
    const auto refuse = [&](NtfsCpyParam param, const char* why) {
        const uint64_t before = disk.Digest();
        host.statuses.clear();
        EXPECT_EQ(Copy(param), 0) << why;
        EXPECT_EQ(host.Status(), kStatusInvalidParameter) << why;
        EXPECT_EQ(disk.Digest(), before) << why;
    };
    NtfsCpyParam param = Param(Apart());
    param.sectorsPerCluster = 0;
    refuse(param, "no sectors per cluster");
    param.sectorsPerCluster = 3;
    refuse(param, "no power of two");
    // A valid power of two, but the volume has 8 sectors per cluster, so the value must be
    // compared with the boot record.
    param.sectorsPerCluster = 16;
    refuse(param, "not the boot record's");
    refuse(Param(disk.Size() / sectorSize - volumeSectors / 2), "a target past the end of the disk");
    // A boot record half a volume before the disk's end.
    param = Param(Apart());
    param.sourceStart = disk.Size() / sectorSize - volumeSectors / 2;
    // Gives the out-of-range source a valid boot record, so that a missing one cannot be the
    // reason for the refusal.
    disk.Write(param.sourceStart * sectorSize, aged.BootSector());
    refuse(param, "a source past the end of the disk");
    refuse(Param(8, 1), "a target of another sector size");
}

TEST_F(NtfsCpyCases, FailsOnAFailedWriteAndWritesZerosForAnUnreadableSector) {
    // A sector of $LogFile, which only the copy reads.
    const uint64_t logFile =
        ntfs3g::ReadRuns(aged.volume.Path(), 2, 0x80).front().lcn * SectorsPerCluster(boot) + 5;
    machine.drives[0]->faults.unreadable.push_back({start + logFile, 1});
    ASSERT_EQ(Copy(Param(Apart())), 1) << LogText();
    // One unreadable sector does not fail the copy: its place at the target is filled with zeros
    // and the log names the problem.
    EXPECT_EQ(disk.Read((Apart() + logFile) * sectorSize, sectorSize), Bytes(sectorSize, 0));
    EXPECT_THAT(LogText(), testing::HasSubstr("ReadSector Bad cluster"));

    machine.drives[0]->faults.unreadable.clear();
    // A write error halfway through the target is fatal, unlike the read error above.
    machine.drives[0]->faults.unwritable.push_back({Apart() + volumeSectors / 2, 1});
    host.statuses.clear();
    EXPECT_EQ(Copy(Param(Apart())), 0);
    EXPECT_EQ(host.Status(), kStatusWriteFailed);
}

TEST_F(NtfsCpyCases, LeavesBadClustersUnreadAndListed) {
    uint64_t lcn = 0;
    // The last argument receives the cluster where the marked run begins; the fault and the checks
    // below depend on it.
    const Image marked = WithBadClusters(aged.volume, boot.totalSectors / ClusterSectors() / 3, 4, lcn);
    disk.Insert(kMiB, marked);
    // Makes all four bad clusters, 32 sectors, fail on reading; the absence of the log message
    // then shows that the copy skipped them.
    machine.drives[0]->faults.unreadable.push_back({start + lcn * ClusterSectors(), 4U * ClusterSectors()});
    ASSERT_EQ(Copy(Param(Apart())), 1) << LogText();
    EXPECT_THAT(LogText(), testing::Not(testing::HasSubstr("ReadSector Bad cluster")));
    const Image moved = Target(disk, Apart());
    // With true the checker accepts listed bad clusters, which this copy is expected to keep.
    EXPECT_EQ(JudgeNtfs(moved, true), "");
    EXPECT_EQ(ntfs3g::ReadBadClusterRuns(moved.Path()), ntfs3g::ReadBadClusterRuns(marked.Path()));
    EXPECT_THAT(
        DifferentFiles(ntfs3g::ReadAllContent(aged.volume.Path()), ntfs3g::ReadAllContent(moved.Path())),
        IsEmpty());
}

TEST_F(NtfsCpyCases, HonoursACancelOnlyWhileCancelable) {
    const uint64_t source = disk.Digest(0, Apart() * sectorSize);
    host.cancelAtPoll = 3;
    EXPECT_EQ(Copy(Param(Apart())), 0);
    EXPECT_EQ(host.Status(), kStatusCancelled);
    // The range covers everything before the target, the whole source included, so a cancelled
    // copy leaves the original usable.
    EXPECT_EQ(disk.Digest(0, Apart() * sectorSize), source);

    host = RecordingProgress();
    host.cancelAtPoll = 3;
    NtfsCpyParam param = Param(Apart());
    param.cancelable = 0;
    // Removes what the cancelled copy had written, so the full copy must supply every sector
    // itself.
    disk.FillWithPattern(Apart() * sectorSize, volumeSectors * sectorSize);
    ASSERT_EQ(Copy(param), 1) << LogText();
    ExpectSoundCopy(disk, Apart());

    // Over itself, a copy that stopped would leave neither the source nor the target.
    disk.Insert(kMiB, aged.volume);
    host = RecordingProgress();
    host.cancelAtPoll = 3;
    // Param leaves cancelable set, yet the request at poll 3 must be ignored because source and
    // target overlap.
    ASSERT_EQ(Copy(Param(start - 8)), 1) << LogText();
    ExpectSoundCopy(disk, start - 8);
}

// The bad clusters stay listed at the target; what they held is not copied.
TEST_F(MachineTest, TheMoverKeepsTheBadClustersListed) {
    NtfsDisk ntfs({512, 4096}, 16 * kMiB);
    const uint64_t sectors = ntfs.VolumeSectors();
    // One sector is the backup boot sector, so 32768 sectors hold 32767 / 8 = 4095 whole clusters;
    // the 16 bad ones start at 4095 / 2 - 64 = 1983.
    ntfs3g::MarkBadClusters(ntfs.volume.Path(), (sectors - 1) / 8 / 2 - 64, 16);
    const Image disk(kMiB + 2 * ntfs.volume.Size() + kMiB);
    disk.FillWithPattern();
    disk.Insert(kMiB, ntfs.volume);
    Attach(disk);
    NtfsCpyParam param{};
    param.sourceStart = ntfs.start;
    param.sectors = sectors;
    // The target begins right where the source partition ends, without a gap or an overlap.
    param.targetStart = ntfs.start + sectors;
    param.sectorsPerCluster = 8;
    param.clusters = (sectors - 1) / 8;
    param.cancelable = 1;
    param.source = INVALID_HANDLE_VALUE;
    RecordingProgress progress;
    ASSERT_EQ(GetNtfsStd()->Copy(&param, &progress, 0), 1) << LogText();
    Image moved = disk.Extract(param.targetStart * 512, sectors * 512);
    moved.Write(moved.Size() - 512, ntfs.volume.Read(ntfs.volume.Size() - 512, 512));
    EXPECT_EQ(JudgeNtfs(moved, true), "");
    // The strict check must object; otherwise the bad clusters would have been lost from the list.
    EXPECT_NE(JudgeNtfs(moved), "") << "the bad clusters are listed";
}

}  // namespace
}  // namespace lostpart::test
