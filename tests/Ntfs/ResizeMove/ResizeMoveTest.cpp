#include <cctype>

#include <gmock/gmock.h>

#include "Ntfs/NtfsStd.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/ResizeMove/Records/DataRunArray.h"
#include "support/Command.h"
#include "support/MachineTest.h"
#include "support/Ntfs3g.h"
#include "support/Ntfs3gTree.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kOldStart = 2048;      // sectors
constexpr uint64_t kOldSectors = 32768;   // a 16 MiB volume
constexpr uint64_t kDiskSectors = 69632;  // room for every move below

struct FileContent {
    uint64_t record;
    Bytes data;
};

// A 16 MiB volume at 1 MiB of a 34 MiB disk, with a pattern around it and in its free clusters.
class ResizeMoveTest : public MachineTest {
protected:
    ResizeMoveTest() { ntfs3g::MakeVolume(volume.Path(), kSector, 4096, kOldStart); }

    // Files of every kind that a move must keep: resident, sparse, fragmented, one with an attribute
    // list, and many small ones in a directory.
    void Age() {
        const std::string path = volume.Path();
        files.push_back({ntfs3g::WriteFile(path, "small", Bytes(300, 0x42)), {}});
        files.push_back({ntfs3g::WriteFile(path, "random", RandomBytes(700 * kKiB, 1)), {}});
        files.push_back({ntfs3g::WriteFile(path, "sparse", RandomBytes(9000, 2), 300 * kKiB), {}});
        files.push_back({ntfs3g::WriteFragmentedFile(path, "fragmented", 40), {}});
        files.push_back({ntfs3g::WriteFragmentedFile(path, "listed", 600), {}});
        ntfs3g::MakeDirectoryAndFiles(path, "folder", 40);
        files.push_back({ntfs3g::WriteFile(path, "late", RandomBytes(1 * kMiB, 3)), {}});
        for (FileContent& file : files) file.data = ntfs3g::ReadData(path, file.record);
    }

    void PutOnDisk() {
        root = ntfs3g::ReadDirectory(volume.Path(), ntfs3g::kRootDirectory);
        disk.FillWithPattern();
        disk.Insert(kOldStart * kSector, volume);
        before = disk.Clone();
        drive = &Attach(disk, kSector);
    }

    int Move(int64_t shift, uint64_t newSectors) {
        param.disk = 0;
        param.startSector = kOldStart;
        param.oldSectors = kOldSectors;
        param.volumeSectors = kOldSectors;
        param.newStartSector = static_cast<uint64_t>(static_cast<int64_t>(kOldStart) + shift);
        param.newSectors = newSectors;
        param.hiddenSectors = param.newStartSector;
        return GetNtfsStd()->ResizeMove(&param, &progress);
    }

    // The checkers accept the volume at its new place, every file reads back whole, and nothing
    // outside the old and the new volume changed.
    void ExpectSound(uint64_t start, uint64_t sectors) const {
        ExpectVolume(start, sectors);
        ExpectOutsideUnchanged(start, sectors);
    }

    void ExpectVolume(uint64_t start, uint64_t sectors) const {
        const Image result = disk.Extract(start * kSector, sectors * kSector);
        std::vector<std::string> resize = {"ntfsresize", "--info", "--force", "--no-action", result.Path()};
        if (badClusters) resize.insert(resize.begin() + 1, "-b");
        const CommandResult info = RunCommand(resize);
        EXPECT_EQ(info.exitCode, 0) << info.output;
        const CommandResult fix = RunCommand({"ntfsfix", "-n", result.Path()});
        EXPECT_EQ(fix.exitCode, 0) << fix.output;
        EXPECT_EQ(ntfs3g::ClusterCount(result.Path()), (sectors - 1) / 8);
        for (const FileContent& file : files) {
            EXPECT_EQ(ntfs3g::ReadData(result.Path(), file.record), file.data) << "record " << file.record;
        }
        EXPECT_EQ(ntfs3g::ReadDirectory(result.Path(), ntfs3g::kRootDirectory), root);
        EXPECT_EQ(result.Read(0, kSector), result.Read((sectors - 1) * kSector, kSector))
            << "backup boot sector";
        ExpectOutsideUnchanged(start, sectors);
    }

    void ExpectOutsideUnchanged(uint64_t start, uint64_t sectors) const {
        const uint64_t first = std::min(start, kOldStart) * kSector;
        const uint64_t end = std::max(start + sectors, kOldStart + kOldSectors) * kSector;
        EXPECT_EQ(disk.Digest(0, first), before.Digest(0, first));
        EXPECT_EQ(disk.Digest(end, disk.Size() - end), before.Digest(end, before.Size() - end));
        // Between two volumes apart from each other.
        if (start > kOldStart + kOldSectors) {
            const uint64_t gap = (kOldStart + kOldSectors) * kSector;
            EXPECT_EQ(disk.Digest(gap, start * kSector - gap), before.Digest(gap, start * kSector - gap));
        }
    }

    static bool LogNames(const std::string& log, const std::string& type) {
        const size_t at = log.find("): " + type);
        return at != std::string::npos && std::isspace(static_cast<unsigned char>(log[at + 3 + type.size()]));
    }
    bool LogNames(const std::string& type) const { return LogNames(LogText(), type); }

    const Image volume{kOldSectors * kSector};
    const Image disk{kDiskSectors * kSector};
    Image before{kSector};
    sim::Drive* drive = nullptr;
    std::vector<FileContent> files;
    bool badClusters = false;
    std::vector<std::pair<std::string, bool>> root;
    NtfsResizeParam param{};
    RecordingProgress progress;
};

// The choice on a fresh volume: each shift and size leads to the type that a model of it gave.
TEST_F(ResizeMoveTest, ChoosesTheTypeThatAFreshVolumeCalls) {
    struct Case {
        int64_t shift;
        uint64_t sectors;
        const char* type;
    };
    const Case cases[] = {
        {0, 49152, "rmtNoMove"},           {-2048, 34816, "rmtOnlyHeadMove"},
        {32768, 32768, "rmtCloneWhole"},   {2048, 49152, "rmtCopyAll"},
        {0, 16384, "rmtCopyAndRecombine"}, {0, 9744, "rmtCopyPartiallyWithAllChange"},
        {0, 9104, "rmtCopyPartially"},
    };
    PutOnDisk();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        disk.Insert(0, before);
        const size_t logBefore = LogText().size();
        EXPECT_EQ(Move(c.shift, c.sectors), 1);
        const std::string log = LogText().substr(logBefore);
        EXPECT_TRUE(LogNames(log, c.type)) << log;
        ExpectSound(static_cast<uint64_t>(static_cast<int64_t>(kOldStart) + c.shift), c.sectors);
    }
}

TEST_F(ResizeMoveTest, GrowsInPlaceAndKeepsEveryFile) {
    Age();
    PutOnDisk();
    ASSERT_EQ(Move(0, 49152), 1) << LogText();
    EXPECT_TRUE(LogNames("rmtNoMove"));
    EXPECT_EQ(progress.Status(), kStatusSuccess);
    ExpectSound(kOldStart, 49152);
}

TEST_F(ResizeMoveTest, ShrinksInPlaceWhenNothingLiesBeyondTheNewEnd) {
    Age();
    PutOnDisk();
    ASSERT_EQ(Move(0, 30720), 1) << LogText();
    EXPECT_TRUE(LogNames("rmtNoMove"));
    ExpectSound(kOldStart, 30720);
}

TEST_F(ResizeMoveTest, MovesTheStartBackAndRenumbersEveryCluster) {
    Age();
    PutOnDisk();
    ASSERT_EQ(Move(-2048, 34816), 1) << LogText();
    EXPECT_TRUE(LogNames("rmtOnlyHeadMove"));
    ExpectSound(0, 34816);
}

// The runs of $BadClus's $Bad stream, read from its record.
std::vector<DataRun> BadRuns(const std::string& volume) {
    const Bytes record = ntfs3g::ReadRecord(volume, 8);
    const ByteView view(record);
    for (uint32_t at = view.Get(FileRecordHeader::kFirstAttribute); at + 16 < record.size();) {
        const ByteView attribute = view.From(at);
        const uint32_t length = attribute.Get(AttributeHeader::kLength);
        if (attribute.Get(AttributeHeader::kType) == AttributeType::kEnd || length == 0) break;
        if (attribute.Get(AttributeHeader::kType) == AttributeType::kData &&
            attribute.Get(AttributeHeader::kNameLength) == 4 && !IsResident(attribute)) {
            NTFSRESIZEMOVE::DataRunArray runs;
            EXPECT_TRUE(
                runs.Decode(attribute.Sub(attribute.Get(AttributeHeader::kMappingPairsOffset), length)));
            return runs.Runs();
        }
        at += length;
    }
    ADD_FAILURE() << "no $Bad";
    return {};
}

// Bad clusters that the new volume keeps stay in $Bad, at their new numbers; those that it leaves
// are dropped from $Bad, and from the bitmap.
TEST_F(ResizeMoveTest, KeepsTheBadClustersInsideAndDropsThoseOutside) {
    Age();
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
        ntfs3g::MakeVolume(volume.Path(), kSector, 4096, kOldStart);
        files.clear();
        Age();
        ntfs3g::MarkBadClusters(volume.Path(), c.badLcn, 4);
        PutOnDisk();
        ASSERT_EQ(Move(c.shift, c.sectors), 1) << LogText();
        const uint64_t start = static_cast<uint64_t>(static_cast<int64_t>(kOldStart) + c.shift);
        ExpectSound(start, c.sectors);
        const Image result = disk.Extract(start * kSector, c.sectors * kSector);
        std::vector<DataRun> real;
        for (const DataRun& run : BadRuns(result.Path())) {
            if (!run.IsSparse()) real.push_back(run);
        }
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
    Age();
    PutOnDisk();
    ASSERT_EQ(Move(-2048, 34816), 1) << LogText();
    ASSERT_THAT(progress.cancelable, testing::Contains(1)) << "the $MFT was written anew";
    const uint64_t polls = progress.polls;
    const uint64_t writes = drive->writes;

    disk.Insert(0, before);
    progress = RecordingProgress();
    progress.cancelAtPoll = polls - 3;
    EXPECT_EQ(Move(-2048, 34816), 0);
    EXPECT_EQ(progress.Status(), kStatusCancelled);
    ExpectVolume(kOldStart, kOldSectors);
    ExpectOutsideUnchanged(0, 34816);

    for (const uint64_t failing : {uint64_t{1}, writes / 2, writes}) {
        disk.Insert(0, before);
        progress = RecordingProgress();
        drive->faults.failingWrite = drive->writes + failing;
        EXPECT_EQ(Move(-2048, 34816), 0) << "write " << failing;
        EXPECT_NE(progress.Status(), kStatusSuccess);
        drive->faults.failingWrite = 0;
    }
}

TEST_F(ResizeMoveTest, RefusesBeforeWritingWhatCannotBeDone) {
    PutOnDisk();
    struct Case {
        int64_t shift;
        uint64_t sectors;
        int status;
    };
    const Case cases[] = {
        {0, kDiskSectors, kStatusInvalidParameter},      // past the end of the disk
        {-1, kOldSectors + 1, kStatusInvalidParameter},  // part of a cluster, overlapping
        {0, 8, kStatusInvalidParameter},                 // below the boot area
    };
    for (const Case& c : cases) {
        progress.statuses.clear();
        EXPECT_EQ(Move(c.shift, c.sectors), 0);
        EXPECT_EQ(progress.Status(), c.status) << c.shift << " " << c.sectors;
        EXPECT_EQ(disk.Digest(), before.Digest());
    }
}

}  // namespace
}  // namespace lostpart::test
