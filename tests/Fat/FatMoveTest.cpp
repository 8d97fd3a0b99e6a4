#include <map>
#include <memory>

#include "AgedVolume.h"
#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "Include/DiskIO.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

// A disk with the aged volume at 1 MiB and room behind it for a copy that does not overlap; all but
// the volume holds a pattern.
class MoveFixture : public AgedFatDisk {
protected:
    explicit MoveFixture(const FatVolumeShape& volumeShape)
        : AgedFatDisk(volumeShape, FatVolume::kStartBytes + 2 * volumeShape.size + FatVolume::kStartBytes) {}

    FatCpyParam Param(uint64_t targetStart, uint32_t targetDisk = 0) const {
        FatCpyParam param{};
        param.source = INVALID_HANDLE_VALUE;
        param.sourceDisk = 0;
        param.sourceStart = start;
        param.sectors = volumeSectors;
        param.targetDisk = targetDisk;
        param.targetStart = targetStart;
        param.cancelable = 1;
        return param;
    }

    int Move(FatCpyParam param, uint32_t useShared = 0) {
        return GetFatStd()->Copy(&param, &host, useShared);
    }

    Image TargetVolume(const Image& image, uint64_t targetStart) const {
        return image.Extract(targetStart * sectorSize, volumeSectors * sectorSize);
    }

    // The target is a sound volume with every file of the source.
    void ExpectMovedTo(const Image& image, uint64_t targetStart) const {
        const Image moved = TargetVolume(image, targetStart);
        const CommandResult check = CheckVolume(moved);
        EXPECT_EQ(check.exitCode, 0) << check.output;
        ExpectSameFiles(volume.File(), moved);
    }

    uint64_t FatsLength() const { return uint64_t{info.fatCount} * info.fatSectors; }
};

class FatMoveTest : public MoveFixture, public testing::WithParamInterface<FatVolumeShape> {
protected:
    FatMoveTest() : MoveFixture(GetParam()) {}

    // Moves on the disk and checks that nothing outside the target changed.
    void MoveAndCheck(uint64_t targetStart) {
        const uint64_t targetEnd = (targetStart + volumeSectors) * sectorSize;
        const uint64_t before = disk.Digest(0, targetStart * sectorSize);
        const uint64_t after = disk.Digest(targetEnd, disk.Size() - targetEnd);
        ASSERT_EQ(Move(Param(targetStart)), 1) << LogText();
        EXPECT_TRUE(host.statuses.empty());
        EXPECT_EQ(disk.Digest(0, targetStart * sectorSize), before) << "a byte before the target changed";
        EXPECT_EQ(disk.Digest(targetEnd, disk.Size() - targetEnd), after)
            << "a byte after the target changed";
        ExpectMovedTo(disk, targetStart);
    }

    // Less than the FATs' length, so that the target's FATs lie over the source's.
    uint64_t ShortShift() const { return std::max<uint64_t>(1, FatsLength() / 3); }
};

TEST_P(FatMoveTest, TowardsTheStartByLessThanTheFats) { MoveAndCheck(start - ShortShift()); }

TEST_P(FatMoveTest, TowardsTheEndByLessThanTheFats) { MoveAndCheck(start + ShortShift()); }

TEST_P(FatMoveTest, TowardsTheEndWithoutOverlap) { MoveAndCheck(start + volumeSectors + 3); }

TEST_P(FatMoveTest, ToTheStartOfAnotherDisk) {
    const Image other(shape.size + 2 * FatVolume::kStartBytes);
    other.FillWithPattern();
    Attach(other, sectorSize);
    const uint64_t target = 5;
    const uint64_t targetEnd = (target + volumeSectors) * sectorSize;
    const uint64_t around =
        other.Digest(0, target * sectorSize) ^ other.Digest(targetEnd, other.Size() - targetEnd);
    const uint64_t source = disk.Digest();
    ASSERT_EQ(Move(Param(target, 1), 1), 1) << LogText();
    EXPECT_EQ(other.Digest(0, target * sectorSize) ^ other.Digest(targetEnd, other.Size() - targetEnd),
              around);
    EXPECT_EQ(disk.Digest(), source) << "the source is only read";
    ExpectMovedTo(other, target);
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatMoveTest, testing::ValuesIn(kToolVolumes),
                         testing::PrintToStringParamName());

// Failures, sources given by a handle, and the host's side, on a FAT32 volume.
class FatMoveCases : public MoveFixture {
protected:
    FatMoveCases() : MoveFixture(kToolVolumes[2]) {}

    // Where a copy that does not overlap goes.
    uint64_t Apart() const { return start + volumeSectors + 8; }
    uint64_t Sector(uint64_t absolute) const { return absolute * sectorSize; }
    // The first sector of the root directory's first cluster, which lies in the first piece with the
    // end of the FATs and the first directory made.
    uint64_t RootClusterSector() const { return info.reservedSectors + FatsLength(); }
};

TEST_F(FatMoveCases, ReadsAnUnreadablePieceSectorBySector) {
    const uint64_t bad = RootClusterSector() + 1;
    machine.drives[0]->faults.unreadable.push_back({start + bad, 1});
    ASSERT_EQ(Move(Param(Apart())), 1);
    EXPECT_TRUE(host.statuses.empty());
    EXPECT_THAT(LogText(),
                HasSubstr(FormatText("ReadSector Bad cluster, Start sector: %I64d, count: 1", start + bad)));
    // Only the bad sector became zeros; its neighbours in the piece were read again.
    const Image moved = TargetVolume(disk, Apart());
    for (uint64_t sector = bad - 1; sector <= bad + 1; ++sector) {
        const Bytes expected =
            sector == bad ? Bytes(sectorSize, 0) : volume.File().Read(sector * sectorSize, sectorSize);
        EXPECT_EQ(moved.Read(sector * sectorSize, sectorSize), expected) << "sector " << sector;
    }
}

TEST_F(FatMoveCases, FailsOnAFailedWriteAndSaysSo) {
    for (const uint64_t nth : {1, 2, 5}) {
        host = {};
        machine.drives[0]->writes = 0;
        machine.drives[0]->faults.failingWrite = nth;
        EXPECT_EQ(Move(Param(Apart())), 0) << nth;
        EXPECT_EQ(host.Status(), kStatusWriteFailed) << nth;
    }
    // A copy towards the end begins with the highest cluster run; the failed step says so.
    EXPECT_THAT(LogText(), ContainsRegex("Copy data failed\\.\r\n.*: copy the content of file system to "
                                         "fail\\.\r\n.*Exit copying fat partition\\."));
    machine.drives[0]->faults.failingWrite = 0;
    machine.drives[0]->faults.unwritable.push_back({Apart() + RootClusterSector(), 1});
    host = {};
    EXPECT_EQ(Move(Param(Apart())), 0);
    EXPECT_EQ(host.Status(), kStatusWriteFailed);
    EXPECT_THAT(LogText(), HasSubstr("WriteSector Bad cluster"));

    // Towards the start the reserved area goes first.
    machine.drives[0]->faults.unwritable.clear();
    machine.drives[0]->writes = 0;
    machine.drives[0]->faults.failingWrite = 1;
    host = {};
    EXPECT_EQ(Move(Param(start - 1)), 0);
    EXPECT_THAT(LogText(), HasSubstr(": copy reserved sector failed.\r\n"));
}

TEST_F(FatMoveCases, StopsOnACancelOnlyWhenCancelable) {
    host.cancelAtPoll = 2;
    EXPECT_EQ(Move(Param(Apart())), 0);
    EXPECT_EQ(host.statuses, std::vector<int>{kStatusCancelled});
    EXPECT_THAT(LogText(), HasSubstr("User cancel operations."));

    host = {};
    host.cancelAtPoll = 1;
    FatCpyParam param = Param(Apart());
    param.cancelable = 0;
    EXPECT_EQ(Move(param), 1);
    EXPECT_EQ(host.cancelable, std::vector<int>{0});
    EXPECT_TRUE(host.statuses.empty());
    ExpectMovedTo(disk, Apart());
}

TEST_F(FatMoveCases, RefusesBeforeTheFirstWrite) {
    const Image smaller(shape.size + FatVolume::kStartBytes);
    const Image largeSectors(shape.size + FatVolume::kStartBytes);
    Attach(smaller);
    Attach(largeSectors, 4096);
    struct Case {
        const char* name;
        FatCpyParam param;
        std::function<void()> arrange;
        int status;
    };
    const auto setClusterSize = [&](uint8_t value) {
        return [this, value] { disk.Set(Field<uint8_t>{13}, value, Sector(start)); };
    };
    const Case cases[] = {
        {"target past the end", Param(disk.Size() / sectorSize - volumeSectors + 1), [] {},
         kStatusInvalidParameter},
        {"target past the end of another disk", Param(FatVolume::kStartBytes / sectorSize + 1, 1), [] {},
         kStatusInvalidParameter},
        {"another sector size", Param(0, 2), [] {}, kStatusInvalidParameter},
        {"no cluster size", Param(Apart()), setClusterSize(0), kStatusInvalidParameter},
        {"a cluster size that is no power of two", Param(Apart()), setClusterSize(3),
         kStatusInvalidParameter},
        {"no boot record", Param(Apart()), [&] { disk.Zero(Sector(start), 512); },
         kStatusInvalidFatBootRecord},
        {"an unreadable FAT", Param(start - 1),
         [&] {
             machine.drives[0]->faults.unreadable.push_back({start + info.reservedSectors + 1, 1});
         },
         kStatusReadFailed},
    };
    const Bytes boot = disk.Read(Sector(start), sectorSize);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        test.arrange();
        for (auto& drive : machine.drives) drive->writes = 0;
        host = {};
        EXPECT_EQ(Move(test.param), 0);
        EXPECT_EQ(host.Status(), test.status);
        for (auto& drive : machine.drives) EXPECT_EQ(drive->writes, 0U);
        disk.Write(Sector(start), boot);
        machine.drives[0]->faults.unreadable.clear();
    }
    // A source that would reach past the end of its disk.
    FatCpyParam param = Param(Apart());
    param.sourceStart = disk.Size() / sectorSize - volumeSectors + 1;
    disk.Write(Sector(param.sourceStart), boot);
    EXPECT_EQ(Move(param), 0);
    EXPECT_EQ(host.Status(), kStatusInvalidParameter);
}

TEST_F(FatMoveCases, ReadsTheSourceThroughTheCallersVolumeHandle) {
    machine.AddVolume(0, start, volumeSectors, 'F');
    const UniqueHandle handle(OpenDevicePath(TEXT("\\\\.\\F:"), GENERIC_READ));
    ASSERT_TRUE(handle);
    FatCpyParam param = Param(Apart());
    param.source = handle.Get();
    ASSERT_EQ(Move(param), 1) << LogText();
    ExpectMovedTo(disk, Apart());
}

TEST_F(FatMoveCases, SetsTheHiddenSectorsOfBothBootSectors) {
    FatCpyParam param = Param(Apart());
    param.setHiddenSectors = 1;
    ASSERT_EQ(Move(param), 1);
    const Image moved = TargetVolume(disk, Apart());
    EXPECT_EQ(moved.Get(FatBoot::kHiddenSectors), Apart());
    EXPECT_EQ(moved.Get(FatBoot::kHiddenSectors, info.backupBootSector * sectorSize), Apart());
    const CommandResult check = CheckVolume(moved);
    EXPECT_EQ(check.exitCode, 0) << check.output;

    // The last write is the backup's; when it fails, so does the move.
    const uint64_t writes = machine.drives[0]->writes;
    machine.drives[0]->writes = 0;
    machine.drives[0]->faults.failingWrite = writes;
    host = {};
    EXPECT_EQ(Move(param), 0);
    EXPECT_EQ(host.Status(), kStatusWriteFailed);
    EXPECT_THAT(LogText(), HasSubstr("Write DBR failed."));
}

TEST_F(FatMoveCases, ReportsProgressAndEndsWithBlankTexts) {
    host.scale = 50;
    machine.drives[0]->beforeTransfer = [&](const sim::Transfer&) {
        machine.clock.Advance(std::chrono::milliseconds(400));
    };
    ASSERT_EQ(Move(Param(Apart()), 1), 1);
    ASSERT_FALSE(host.percents.empty());
    EXPECT_TRUE(std::is_sorted(host.percents.begin(), host.percents.end()));
    EXPECT_LE(host.percents.back(), 100);
    EXPECT_EQ(host.statusTexts.back(), " ");
    EXPECT_EQ(host.shortTexts.back(), "");
    EXPECT_THAT(host.statusTexts.front(), HasSubstr("Moving data: "));
    // The shared mover serves the next run as well.
    ASSERT_EQ(Move(Param(start - 1), 1), 1);
    ExpectMovedTo(disk, start - 1);
}

}  // namespace
}  // namespace lostpart::test
