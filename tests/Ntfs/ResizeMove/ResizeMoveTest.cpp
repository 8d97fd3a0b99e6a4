#include <functional>

#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/ResizeMove/MoveFixture.h"
#include "Ntfs/ResizeMove/Records/DataRunArray.h"

namespace lostpart::test {
namespace {

// Through the NTFS object, as a host calls it.
class ResizeMoveTest : public MoveFixture {};

struct TypedMove {
    int64_t shift;
    uint64_t sectors;
    const char* type;  // as the log names it
};

// The choice on a fresh volume: each shift and size leads to the type that a model of it gave.
TEST_F(ResizeMoveTest, ChoosesTheTypeThatAFreshVolumeCalls) {
    const TypedMove cases[] = {
        {0, 49152, "rmtNoMove"},           {-2048, 34816, "rmtOnlyHeadMove"},
        {32768, 32768, "rmtCloneWhole"},   {2048, 49152, "rmtCopyAll"},
        {0, 16384, "rmtCopyAndRecombine"}, {0, 9744, "rmtCopyPartiallyWithAllChange"},
        {0, 9104, "rmtCopyPartially"},
    };
    MakeVolume();
    PutOnDisk();
    for (const TypedMove& c : cases) {
        SCOPED_TRACE(c.type);
        disk.Insert(0, before);
        const size_t logBefore = LogText().size();
        EXPECT_EQ(MoveVolume(c.shift, c.sectors), 1);
        EXPECT_TRUE(LogNames(c.type, logBefore)) << LogText().substr(logBefore);
        ExpectSound();
    }
}

TEST_F(ResizeMoveTest, GrowsAndShrinksInPlaceAndMovesTheStartBack) {
    const TypedMove cases[] = {
        {0, 49152, "rmtNoMove"},  // grow
        {0, 30720, "rmtNoMove"},  // nothing lies beyond the new end
        {-2048, 34816, "rmtOnlyHeadMove"},
    };
    MakeVolume();
    Age(Aging::kAged);
    PutOnDisk();
    for (const TypedMove& c : cases) {
        SCOPED_TRACE(c.sectors);
        disk.Insert(0, before);
        const size_t logBefore = LogText().size();
        ASSERT_EQ(MoveVolume(c.shift, c.sectors), 1) << LogText();
        EXPECT_TRUE(LogNames(c.type, logBefore));
        EXPECT_EQ(progress.Status(), kStatusSuccess);
        ExpectSound();
    }
}

// Bad clusters that the new volume keeps stay in $Bad, at their new numbers; those that it leaves
// are dropped from $Bad, and from the bitmap.
TEST_F(ResizeMoveTest, KeepsTheBadClustersInsideAndDropsThoseOutside) {
    struct Case {
        int64_t shift;
        uint64_t sectors;
        uint64_t badLcn;   // of the old volume
        uint64_t keptLcn;  // in the new volume; 0 when dropped
    };
    const Case cases[] = {
        {0, 49152, 3500, 3500},
        {0, 30720, 3950, 0},
        {-2048, 34816, 3500, 3756},
    };
    badClusters = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badLcn);
        MakeVolume();
        Age(Aging::kAged);
        ntfs3g::MarkBadClusters(volume.Path(), c.badLcn, 4);
        PutOnDisk();
        ASSERT_EQ(MoveVolume(c.shift, c.sectors), 1) << LogText();
        ExpectSound();
        const Image result = disk.Extract(newStart * kMoveSector, c.sectors * kMoveSector);
        const std::vector<DataRun> real = RealBadRuns(result.Path());
        if (c.keptLcn == 0) {
            EXPECT_TRUE(real.empty());
        } else {
            EXPECT_THAT(real, testing::ElementsAre(DataRun{static_cast<int64_t>(c.keptLcn), c.keptLcn, 4}));
        }
    }
}

// With the $MFT written anew into free clusters, the old volume stays whole until the finishing
// steps: a cancel up to there leaves it as it was. A failed write is a failed operation.
TEST_F(ResizeMoveTest, ACancelOrAFailedWriteWhileRenumberingLeavesAResult) {
    MakeVolume();
    Age(Aging::kAged);
    PutOnDisk();
    ASSERT_EQ(MoveVolume(-2048, 34816), 1) << LogText();
    // Cancel is off until the analysis, then on, and stays on: the $MFT was written anew.
    ASSERT_THAT(progress.cancelable, testing::ElementsAre(0, 1, 1, 0));
    const uint64_t polls = progress.polls;
    const uint64_t writes = drive->writes;

    disk.Insert(0, before);
    progress = RecordingProgress();
    progress.cancelAtPoll = polls - 3;
    EXPECT_EQ(MoveVolume(-2048, 34816), 0);
    EXPECT_EQ(progress.Status(), kStatusCancelled);
    ExpectVolume(kStart, kVolumeSectors);
    ExpectOutsideUnchanged(kStart - 2048, 34816);

    for (const uint64_t failing : {uint64_t{1}, writes / 2, writes}) {
        disk.Insert(0, before);
        progress = RecordingProgress();
        drive->faults.failingWrite = drive->writes + failing;
        EXPECT_EQ(MoveVolume(-2048, 34816), 0) << "write " << failing;
        EXPECT_NE(progress.Status(), kStatusSuccess);
        drive->faults.failingWrite = 0;
    }
}

// Each refusal comes before the first write, from the move's own bounds or from a boot sector whose
// geometry no cluster arithmetic can rest on.
TEST_F(ResizeMoveTest, RefusesBeforeWritingWhatCannotBeDone) {
    MakeVolume();
    PutOnDisk();
    // A damaged boot sector is read from its backup: both get the same field.
    const auto both = [this]<typename T>(Field<T> field, std::type_identity_t<T> value) {
        for (const uint64_t sector : {kStart, kStart + kVolumeSectors - 1})
            disk.Set(field, value, sector * kMoveSector);
    };
    using Patch = std::function<void()>;
    struct Case {
        const char* what;
        int64_t shift;
        uint64_t sectors;
        int status;
        Patch patch;
    };
    const Case cases[] = {
        {"target past the end of the disk", 0, kDiskSectors, kStatusInvalidParameter, [] {}},
        {"part of a cluster, overlapping", -1, kVolumeSectors + 1, kStatusInvalidParameter, [] {}},
        {"below the boot area", 0, 8, kStatusInvalidParameter, [] {}},
        {"source past the end of the disk", 0, 2 * kVolumeSectors, kStatusInvalidParameter,
         [&] { both(NtfsBootSector::kTotalSectors, kDiskSectors); }},
        {"no bytes per sector", 0, 2 * kVolumeSectors, kStatusUnsupportedLayout,
         [&] { both(NtfsBootSector::kBytesPerSector, uint16_t{0}); }},
        {"a sectors-per-cluster byte of 240", 0, 2 * kVolumeSectors, kStatusUnsupportedLayout,
         [&] { both(NtfsBootSector::kSectorsPerCluster, uint8_t{240}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        disk.Insert(0, before);
        c.patch();
        const uint64_t digest = disk.Digest();
        const uint64_t writes = drive->writes;
        progress.statuses.clear();
        EXPECT_EQ(MoveVolume(c.shift, c.sectors), 0);
        EXPECT_EQ(progress.Status(), c.status) << LogText();
        EXPECT_EQ(drive->writes, writes);
        EXPECT_EQ(disk.Digest(), digest);
    }
}

}  // namespace
}  // namespace lostpart::test
