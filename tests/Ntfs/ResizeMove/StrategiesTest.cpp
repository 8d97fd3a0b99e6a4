// The copy and the partial strategies, end to end through the engine's entry, on volumes that mkntfs
// made and ntfs-3g filled, judged by ntfsfix, ntfsresize and ntfs-3g's reading of every file.
#include "Ntfs/ResizeMove/MoveFixture.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

struct MoveCase {
    const char* type;  // as the log names it
    int64_t shift;     // new start - old start, in sectors
    uint64_t newSize;  // in sectors
    Aging aging;
    uint32_t clusterSize = 4096;
};

std::ostream& operator<<(std::ostream& out, const MoveCase& c) {
    return out << c.type << " " << c.shift << " " << c.newSize << " aging " << static_cast<int>(c.aging)
               << " " << c.clusterSize;
}

class StrategiesTest : public MoveFixture {
protected:
    void MakeVolume(Aging aging, uint32_t clusterSize) {
        MoveFixture::MakeVolume(clusterSize);
        Age(aging);
        PutOnDisk();
    }
};

class StrategyCaseTest : public StrategiesTest, public testing::WithParamInterface<MoveCase> {};

// The fresh volumes' moves are those for which the choice is known; the aged ones add files whose
// records grow, lists, sparse and deleted files.
INSTANTIATE_TEST_SUITE_P(
    Moves, StrategyCaseTest,
    testing::Values(MoveCase{"rmtCloneWhole", 32768, 32768, Aging::kFresh},
                    MoveCase{"rmtCopyAll", 2048, 49152, Aging::kFresh},
                    MoveCase{"rmtCopyAndRecombine", 0, 16384, Aging::kFresh},
                    MoveCase{"rmtCopyPartiallyWithAllChange", 0, 9744, Aging::kFresh},
                    MoveCase{"rmtCopyPartially", 0, 9104, Aging::kFresh},
                    MoveCase{"rmtCloneWhole", 32768, 32768, Aging::kAged},
                    MoveCase{"rmtCopyAll", 8192, 49152, Aging::kAged},
                    MoveCase{"rmtCopyAndRecombine", 2048, 49152, Aging::kAged},
                    MoveCase{"rmtCopyAndRecombine", 8192, 32768, Aging::kAged, 512},
                    MoveCase{"rmtCopyPartiallyWithAllChange", 2048, 24576, Aging::kAged},
                    MoveCase{"rmtCopyPartiallyWithAllChange", -2048, 20480, Aging::kAged},
                    MoveCase{"rmtCopyPartiallyWithAllChange", 2048, 20480, Aging::kAged, 512},
                    MoveCase{"rmtCopyPartially", 0, 16384, Aging::kAged},
                    MoveCase{"rmtCopyPartially", 2048, 16384, Aging::kAged},
                    MoveCase{"rmtCopyPartially", -2048, 12288, Aging::kAged, 512},
                    MoveCase{"rmtCopyAndRecombine", 8192, 49152, Aging::kCrowded},
                    MoveCase{"rmtCopyPartially", 0, 24576, Aging::kCrowded},
                    MoveCase{"rmtCopyPartially", 2048, 24576, Aging::kCrowded}));

TEST_P(StrategyCaseTest, LeavesASoundVolumeWithEveryFile) {
    const MoveCase& c = GetParam();
    MakeVolume(c.aging, c.clusterSize);
    ASSERT_EQ(Move(c.shift, c.newSize), 0) << LogText();
    EXPECT_TRUE(LogNames(c.type));
    EXPECT_EQ(progress.statuses, std::vector<int>{0});
    ExpectSound();
}

// The copy strategies and the partial one with a new $MFT write only where the old volume has no data
// until its last steps, so a cancel at their first write leaves it whole.
TEST_F(StrategiesTest, ACancelLeavesTheOldVolume) {
    MakeVolume(Aging::kAged, 4096);
    for (const auto& [shift, size, type] :
         {std::tuple<int64_t, uint64_t, const char*>{8192, 49152, "rmtCopyAll"},
          {2048, 24576, "rmtCopyPartiallyWithAllChange"}}) {
        disk.Insert(0, before);
        progress.cancelAtPoll = UINT64_MAX;
        drive->beforeTransfer = [this](const sim::Transfer& transfer) {
            if (transfer.isWrite) progress.cancelAtPoll = std::min(progress.cancelAtPoll, progress.polls + 1);
        };
        EXPECT_EQ(Move(shift, size), kStatusCancelled) << LogText();
        EXPECT_THAT(LogText(), HasSubstr(type));
        ExpectVolume(kStart, kVolumeSectors);
        ExpectOutsideUnchanged(newStart, newSectors);
    }
}

// The copies may fill the clusters of the new volume that hold the old backup boot sector. Whether
// a cancel or a failed write stops them after that sector was written, the old volume that the host
// then keeps is whole, its backup boot sector too.
TEST_F(StrategiesTest, ACopyStoppedAfterOverwritingTheOldBackupBootSectorPutsItBack) {
    const uint64_t oldBackup = kStart + kVolumeSectors - 1;
    for (const auto& [shift, size, aging, type] :
         {std::tuple<int64_t, uint64_t, Aging, const char*>{30720, 40960, Aging::kCrowded, "rmtCloneWhole"},
          {8192, 49152, Aging::kAged, "rmtCopyAll"},
          {2048, 49152, Aging::kAged, "rmtCopyAndRecombine"}}) {
        MakeVolume(aging, 4096);
        for (const bool cancel : {true, false}) {
            SCOPED_TRACE(std::string(type) + (cancel ? " cancelled" : " failed"));
            disk.Insert(0, before);
            progress.cancelAtPoll = UINT64_MAX;
            bool overwritten = false;
            drive->beforeTransfer = [&](const sim::Transfer& transfer) {
                if (!transfer.isWrite || overwritten || transfer.sector > oldBackup ||
                    oldBackup >= transfer.sector + transfer.count) {
                    return;
                }
                overwritten = true;
                if (cancel) {
                    progress.cancelAtPoll = progress.polls + 1;
                } else {
                    drive->faults.failingWrite = drive->writes + 1;
                }
            };
            const int status = Move(shift, size);
            drive->beforeTransfer = nullptr;
            drive->faults.failingWrite = 0;
            ASSERT_TRUE(overwritten) << LogText();
            EXPECT_TRUE(LogNames(type));
            EXPECT_EQ(status, cancel ? kStatusCancelled : kStatusWriteFailed) << LogText();
            ExpectVolume(kStart, kVolumeSectors);
            ExpectOutsideUnchanged(newStart, newSectors);
        }
    }
}

// A partial move places data in free clusters at will while a cancel is still taken; the cluster over
// the old backup boot sector is not one of them until the cancel is off.
TEST_F(StrategiesTest, APartialMoveLeavesTheOldBackupBootSectorWhileItMayBeCancelled) {
    const uint64_t oldBackup = kStart + kVolumeSectors - 1;
    MakeVolume(Aging::kCrowded, 4096);
    bool written = false;
    drive->beforeTransfer = [&](const sim::Transfer& transfer) {
        written = written || (transfer.isWrite && transfer.sector <= oldBackup &&
                              oldBackup < transfer.sector + transfer.count && !progress.cancelable.empty() &&
                              progress.cancelable.back() == 1);
    };
    const int status = Move(2048, 40960);
    drive->beforeTransfer = nullptr;
    ASSERT_EQ(status, kStatusSuccess) << LogText();
    EXPECT_TRUE(LogNames("rmtCopyPartiallyWithAllChange"));
    EXPECT_THAT(progress.cancelable, testing::Contains(1));
    EXPECT_FALSE(written);
    ExpectSound();
}

// The partial strategies place every piece and every record before their first write: a volume too
// full or too fragmented for them is refused without a write.
TEST_F(StrategiesTest, APartialMoveThatDoesNotFitWritesNothing) {
    for (const auto& [shift, size, age, type, status] :
         {std::tuple<int64_t, uint64_t, Aging, const char*, int>{-2048, 16384, Aging::kAged,
                                                                 "rmtCopyPartially", kStatusTooFragmented},
          {8192, 24576, Aging::kCrowded, "rmtCopyPartiallyWithAllChange", kStatusNoFittingFreePieces}}) {
        MakeVolume(age, 4096);
        const uint64_t writes = drive->writes;
        const size_t logBefore = LogText().size();
        EXPECT_EQ(Move(shift, size), status) << LogText();
        EXPECT_TRUE(LogNames(type, logBefore));
        EXPECT_EQ(disk.Digest(), before.Digest());
        EXPECT_EQ(drive->writes, writes);
    }
}

// A write that fails ends the move with a failure, whichever strategy runs.
TEST_F(StrategiesTest, AFailedWriteIsAFailure) {
    MakeVolume(Aging::kAged, 4096);
    for (const auto& [shift, size] :
         {std::pair<int64_t, uint64_t>{2048, 49152}, {0, 28672}, {-2048, 30720}}) {
        disk.Insert(0, before);
        drive->faults.failingWrite = drive->writes + 3;
        EXPECT_NE(Move(shift, size), 0) << shift << " " << size;
        EXPECT_NE(progress.Status(), 0);
        drive->faults.failingWrite = 0;
    }
}

}  // namespace
}  // namespace lostpart::test
