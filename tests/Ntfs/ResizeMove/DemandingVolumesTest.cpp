// Volumes laid out so that a move meets its hard cases: records that no longer fit when their runs
// change, a $MFT at odd clusters, data in a volume's last cluster, bad clusters inside and outside the
// new volume.
#include "Ntfs/ResizeMove/MoveFixture.h"

namespace lostpart::test {
namespace {

class DemandingVolumesTest : public MoveFixture {
protected:
    // Files whose base records are full of runs, each name of another length so that the records end
    // at different places in their last aligned bytes.
    std::vector<uint64_t> WriteFullRecordFiles() {
        std::vector<uint64_t> records;
        for (const char* name : {"f", "full", "fullfile", "full record file"}) {
            records.push_back(Keep(ntfs3g::WriteFullRecordFile(volume.Path(), name)));
            EXPECT_EQ(ntfs3g::RecordsOf(volume.Path(), records.back()).size(), 1U) << name;
        }
        return records;
    }

    // Files of random data until at most so many clusters are free; each takes half of what
    // is left, as ntfs-3g refuses a write that needs most of the free space among small gaps.
    void FillUpTo(uint64_t leftClusters) {
        const uint32_t clusterSize = ClusterSize();
        for (uint32_t index = 0; index < 24; ++index) {
            const uint64_t free = ntfs3g::FreeClusters(volume.Path());
            if (free <= leftClusters + 16) return;
            const uint64_t clusters = (free - leftClusters) / 2;
            Keep(ntfs3g::WriteFile(volume.Path(), "filler" + std::to_string(index),
                                   RandomBytes(clusters * clusterSize, 50 + index)));
        }
    }

    uint32_t ClusterSize() const {
        return uint32_t{volume.Get(NtfsBootSector::kSectorsPerCluster)} * kMoveSector;
    }

    // How many of the files are held by more records in the moved volume than before.
    size_t FilesThatGrew(const std::vector<uint64_t>& records) const {
        const Image result = disk.Extract(newStart * kMoveSector, newSectors * kMoveSector);
        size_t grew = 0;
        for (const uint64_t record : records)
            grew += ntfs3g::RecordsOf(result.Path(), record).size() > 1 ? 1 : 0;
        return grew;
    }
};

// Moving the start back by 2048 clusters of 512 bytes makes the first LCN of a file at the volume's
// end one byte longer: a record full of runs overflows and the file gets an attribute list. The $MFT
// is written anew when the new volume has room for it, and rewritten where it lies when it has not.
TEST_F(DemandingVolumesTest, AHeadMoveRebuildsTheFilesWhoseRecordsOverflow) {
    struct Case {
        const char* what;
        int64_t shift;
        uint64_t sectors;
        bool nearlyFull;
    };
    for (const Case& c :
         {Case{"$MFT written anew", -2048, 34816, false}, Case{"$MFT in place", -2048, 34816, true}}) {
        SCOPED_TRACE(c.what);
        MakeVolume(512);
        Age(Aging::kAged);
        const auto taken = ntfs3g::TakeFreeClusters(volume.Path(), 0, 30720);
        const std::vector<uint64_t> full = WriteFullRecordFiles();
        ntfs3g::ReleaseClusters(volume.Path(), taken);
        if (c.nearlyFull) {
            // A $MFT larger than all the free space of the new volume.
            std::vector<std::string> names;
            for (uint32_t i = 0; i < 3000; ++i) names.push_back("entry " + std::to_string(i));
            ntfs3g::CreateEntries(volume.Path(), ntfs3g::kRootDirectory, names, false);
            FillUpTo(2400);
        }
        PutOnDisk();
        progress = RecordingProgress();
        const size_t logBefore = LogText().size();
        ASSERT_EQ(Move(c.shift, c.sectors), kStatusSuccess) << LogText();
        EXPECT_TRUE(LogNames("rmtOnlyHeadMove", logBefore)) << LogText().substr(logBefore);
        // After the analysis, the head move keeps cancel on only while it writes the $MFT anew.
        ASSERT_GE(progress.cancelable.size(), 3U);
        EXPECT_EQ(progress.cancelable[2], c.nearlyFull ? 0 : 1);
        ExpectSound();
        EXPECT_GE(FilesThatGrew(full), 1U) << "no record overflowed";
    }
}

// A $MFT that grows into free space that begins at an odd cluster of 512 bytes: each of its records of
// 1024 bytes begins in the second half of a 1024-byte stretch of the volume, and the packed copy still
// finds and converts every one.
TEST_F(DemandingVolumesTest, ACopyConvertsAMftWhoseRunsBeginAtOddClusters) {
    MakeVolume(512);
    Age(Aging::kAged);
    const std::vector<DataRun> mft = ntfs3g::ReadRuns(volume.Path(), 0, AttributeType::kData);
    const uint64_t end = static_cast<uint64_t>(mft.back().lcn) + mft.back().count;
    // Free clusters are left only from an odd one on: three, one taken, and some hundreds more.
    const uint64_t odd = (end | 1) + 2;
    auto taken = ntfs3g::TakeFreeClusters(volume.Path(), 0, odd);
    const auto after = ntfs3g::TakeFreeClusters(volume.Path(), odd + 3, odd + 4);
    ASSERT_EQ(after.size(), 1U);
    taken.push_back(after.front());
    for (const DataRun& run : ntfs3g::TakeFreeClusters(volume.Path(), odd + 800, UINT64_MAX))
        taken.push_back(run);
    ntfs3g::MakeDirectoryAndFiles(volume.Path(), "crowd", 100);
    ntfs3g::ReleaseClusters(volume.Path(), taken);
    const std::vector<DataRun> grown = ntfs3g::ReadRuns(volume.Path(), 0, AttributeType::kData);
    ASSERT_TRUE(std::any_of(grown.begin(), grown.end(), [](const DataRun& run) { return run.lcn % 2 == 1; }))
        << "no run of the $MFT begins at an odd cluster";
    PutOnDisk();
    ASSERT_EQ(Move(8192, 32768), kStatusSuccess) << LogText();
    EXPECT_TRUE(LogNames("rmtCopyAndRecombine")) << LogText();
    ExpectSound();
}

// A volume of 32769 sectors counts 32768, a whole number of clusters: its last cluster holds data that
// a bound of (sectors - 1) / cluster would leave behind.
TEST_F(DemandingVolumesTest, ACopyKeepsTheDataInTheLastCluster) {
    constexpr uint64_t kSectors = 32769;
    struct Case {
        const char* type;
        int64_t shift;
        uint64_t sectors;
    };
    for (const Case& c : {Case{"rmtCloneWhole", 32776, kSectors}, Case{"rmtCopyAll", 16384, 65536},
                          Case{"rmtCopyAndRecombine", 2048, 49152}}) {
        SCOPED_TRACE(c.type);
        MakeVolume(4096, kSectors);
        Age(Aging::kAged);
        const uint64_t last = ntfs3g::ClusterCount(volume.Path()) - 1;
        ASSERT_EQ(last, 4095U);
        const auto taken = ntfs3g::TakeFreeClusters(volume.Path(), 0, last);
        const uint64_t file = Keep(ntfs3g::WriteFile(volume.Path(), "last", RandomBytes(4096, 11)));
        ntfs3g::ReleaseClusters(volume.Path(), taken);
        ASSERT_THAT(ntfs3g::ReadRuns(volume.Path(), file, AttributeType::kData),
                    testing::ElementsAre(DataRun{static_cast<int64_t>(last), 0, 1}));
        PutOnDisk();
        const size_t logBefore = LogText().size();
        ASSERT_EQ(Move(c.shift, c.sectors), kStatusSuccess) << LogText();
        EXPECT_TRUE(LogNames(c.type, logBefore)) << LogText().substr(logBefore);
        ExpectSound();
    }
}

// The first run of at least so many free clusters at or after an LCN.
uint64_t FreeClustersAt(const std::string& volume, uint64_t lcn, uint64_t count) {
    const auto runs = ntfs3g::TakeFreeClusters(volume, lcn, lcn + 512);
    ntfs3g::ReleaseClusters(volume, runs);
    for (const DataRun& run : runs) {
        if (run.count >= count) return static_cast<uint64_t>(run.lcn);
    }
    ADD_FAILURE() << "no free clusters after " << lcn;
    return 0;
}

// Bad clusters under the copy and the partial moves, inside and outside the new volume: the checkers
// accept the result, and every bad run left in it marks a place on the disk that was bad before.
TEST_F(DemandingVolumesTest, BadClustersStayWhereTheDiskIsBad) {
    struct Case {
        const char* type;
        int64_t shift;
        uint64_t sectors;
        uint64_t near;  // an LCN of the old volume near which four clusters go bad
    };
    const Case cases[] = {
        {"rmtCloneWhole", 32768, 32768, 1000},  // all outside: the new volume is apart from the old
        {"rmtCopyAll", 8192, 49152, 3000},
        {"rmtCopyPartiallyWithAllChange", 2048, 24576, 3500},  // outside
        {"rmtCopyPartially", 0, 16384, 1500},                  // inside
    };
    badClusters = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " near " + std::to_string(c.near));
        MakeVolume();
        Age(Aging::kAged);
        const uint64_t bad = FreeClustersAt(volume.Path(), c.near, 4);
        ntfs3g::MarkBadClusters(volume.Path(), bad, 4);
        PutOnDisk();
        const size_t logBefore = LogText().size();
        ASSERT_EQ(Move(c.shift, c.sectors), kStatusSuccess) << LogText();
        EXPECT_TRUE(LogNames(c.type, logBefore)) << LogText().substr(logBefore);
        ExpectSound();
        const Image result = disk.Extract(newStart * kMoveSector, newSectors * kMoveSector);
        const uint64_t firstBad = kStart + bad * 8;  // sectors of the disk
        for (const DataRun& run : RealBadRuns(result.Path())) {
            const uint64_t first = newStart + static_cast<uint64_t>(run.lcn) * 8;
            EXPECT_GE(first, firstBad);
            EXPECT_LE(first + run.count * 8, firstBad + 32);
        }
    }
}

}  // namespace
}  // namespace lostpart::test
