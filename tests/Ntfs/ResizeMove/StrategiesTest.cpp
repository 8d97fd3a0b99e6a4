// The copy and the partial strategies, end to end through the engine's entry, on volumes that mkntfs
// made and ntfs-3g filled, judged by ntfsfix, ntfsresize and ntfs-3g's reading of every file.
#include <map>

#include <gmock/gmock.h>

#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "support/Command.h"
#include "support/MachineTest.h"
#include "support/Ntfs3g.h"
#include "support/Ntfs3gTree.h"
#include "support/RecordingProgress.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr uint64_t kSector = 512;
constexpr uint64_t kVolumeSectors = 32768;  // 16 MiB
constexpr uint64_t kStart = 4096;           // room before the volume for a move down
constexpr uint64_t kDiskSectors = kStart + 3 * kVolumeSectors;

struct MoveCase {
    const char* type;  // as the log names it
    int64_t shift;     // new start - old start, in sectors
    uint64_t newSize;  // in sectors
    int age;           // 0 fresh, 1 aged, 2 aged with so many files that $MFT is fragmented
    uint32_t clusterSize = 4096;
};

std::ostream& operator<<(std::ostream& out, const MoveCase& c) {
    return out << c.type << " " << c.shift << " " << c.newSize << " age " << c.age << " " << c.clusterSize;
}

class StrategiesTest : public test::MachineTest {
protected:
    // A 16 MiB volume at kStart of a disk filled with a pattern; when aged, with files of every kind.
    void MakeVolume(int age, uint32_t clusterSize) {
        test::ntfs3g::MakeVolume(volume.Path(), kSector, clusterSize, kStart);
        if (age > 0) Age(age > 1);
        disk.FillWithPattern();
        disk.Insert(kStart * kSector, volume);
        drive = &Attach(disk);
    }

    void Age(bool crowded) {
        const std::string path = volume.Path();
        // Records beyond what the $MFT's first extent holds make it grow in pieces between data.
        if (crowded) test::ntfs3g::MakeDirectoryAndFiles(path, "crowd", 1100);
        files["small"] = test::ntfs3g::WriteFile(path, "small", Bytes(300, 0x42));
        for (uint32_t i = 0; i < 8; ++i) {
            const std::string name = "data" + std::to_string(i);
            files[name] =
                test::ntfs3g::WriteFile(path, name, test::RandomBytes((60 + 37 * uint64_t(i)) * kKiB, i));
        }
        files["sparse"] = test::ntfs3g::WriteFile(path, "sparse", test::RandomBytes(9000, 99), 300 * kKiB);
        files["fragmented"] = test::ntfs3g::WriteFragmentedFile(path, "fragmented", 90);
        files["listed"] = test::ntfs3g::WriteFragmentedFile(path, "listed", 600);
        test::ntfs3g::MakeDirectoryAndFiles(path, "folder", 20);
        test::ntfs3g::Remove(path, test::ntfs3g::kRootDirectory, {"data3"});
        files.erase("data3");
        for (const auto& [name, record] : files) contents[record] = test::ntfs3g::ReadData(path, record);
        listing = test::ntfs3g::ReadDirectory(path, test::ntfs3g::kRootDirectory);
    }

    int Move(int64_t shift, uint64_t size) {
        newStart = static_cast<uint64_t>(static_cast<int64_t>(kStart) + shift);
        newSize = size;
        outside = Outside();
        return ResizeMovePartition(0, kStart, newStart, static_cast<int64_t>(size),
                                   static_cast<int64_t>(kVolumeSectors), 63, &progress);
    }

    // A digest of the disk outside the old and the new volume, the gap between them included.
    uint64_t Outside() const {
        const uint64_t first = std::min(kStart, newStart) * kSector;
        const uint64_t end = std::max(kStart + kVolumeSectors, newStart + newSize) * kSector;
        uint64_t digest = disk.Digest(0, first) ^ (disk.Digest(end, disk.Size() - end) * 31);
        if (newStart > kStart + kVolumeSectors) {
            const uint64_t gap = (kStart + kVolumeSectors) * kSector;
            digest ^= disk.Digest(gap, newStart * kSector - gap) * 7;
        }
        return digest;
    }

    // The checkers accept the volume at the start, and every file reads as it was written.
    void ExpectSound(uint64_t start, uint64_t sectors) const {
        const test::Image moved = disk.Extract(start * kSector, sectors * kSector);
        const test::CommandResult fix = test::RunCommand({"ntfsfix", "-n", moved.Path()});
        EXPECT_EQ(fix.exitCode, 0) << fix.output;
        const test::CommandResult info =
            test::RunCommand({"ntfsresize", "--info", "--force", "--no-action", moved.Path()});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_THAT(info.output, Not(HasSubstr("ERROR"))) << info.output;
        EXPECT_EQ(moved.Read(0, kSector), moved.Read((sectors - 1) * kSector, kSector))
            << "backup boot sector";
        for (const auto& [record, content] : contents) {
            EXPECT_EQ(test::ntfs3g::ReadData(moved.Path(), record), content) << "record " << record;
        }
        if (!listing.empty()) {
            EXPECT_EQ(test::ntfs3g::ReadDirectory(moved.Path(), test::ntfs3g::kRootDirectory), listing);
        }
    }

    const test::Image volume{kVolumeSectors * kSector};
    const test::Image disk{kDiskSectors * kSector};
    test::RecordingProgress progress;
    std::map<std::string, uint64_t> files;
    std::map<uint64_t, Bytes> contents;
    std::vector<std::pair<std::string, bool>> listing;
    uint64_t newStart = kStart;
    uint64_t newSize = kVolumeSectors;
    uint64_t outside = 0;
    sim::Drive* drive = nullptr;
};

class StrategyCaseTest : public StrategiesTest, public testing::WithParamInterface<MoveCase> {};

// The fresh volumes' moves are those for which the choice is known; the aged ones add files whose
// records grow, lists, sparse and deleted files.
INSTANTIATE_TEST_SUITE_P(
    Moves, StrategyCaseTest,
    testing::Values(MoveCase{"rmtCloneWhole", 32768, 32768, 0}, MoveCase{"rmtCopyAll", 2048, 49152, 0},
                    MoveCase{"rmtCopyAndRecombine", 0, 16384, 0},
                    MoveCase{"rmtCopyPartiallyWithAllChange", 0, 9744, 0},
                    MoveCase{"rmtCopyPartially", 0, 9104, 0}, MoveCase{"rmtCloneWhole", 32768, 32768, 1},
                    MoveCase{"rmtCopyAll", 8192, 49152, 1}, MoveCase{"rmtCopyAndRecombine", 2048, 49152, 1},
                    MoveCase{"rmtCopyAndRecombine", 8192, 32768, 1, 512},
                    MoveCase{"rmtCopyPartiallyWithAllChange", 2048, 24576, 1},
                    MoveCase{"rmtCopyPartiallyWithAllChange", -2048, 20480, 1},
                    MoveCase{"rmtCopyPartiallyWithAllChange", 2048, 20480, 1, 512},
                    MoveCase{"rmtCopyPartially", 0, 16384, 1}, MoveCase{"rmtCopyPartially", 2048, 16384, 1},
                    MoveCase{"rmtCopyPartially", -2048, 12288, 1, 512},
                    MoveCase{"rmtCopyAndRecombine", 8192, 49152, 2},
                    MoveCase{"rmtCopyPartially", 0, 24576, 2}, MoveCase{"rmtCopyPartially", 2048, 24576, 2}));

TEST_P(StrategyCaseTest, LeavesASoundVolumeWithEveryFile) {
    const MoveCase& c = GetParam();
    MakeVolume(c.age, c.clusterSize);
    ASSERT_EQ(Move(c.shift, c.newSize), 0) << LogText();
    EXPECT_THAT(LogText(), HasSubstr(std::string(": ") + c.type + "\r\n"));
    EXPECT_EQ(progress.statuses, std::vector<int>{0});
    ExpectSound(newStart, newSize);
    EXPECT_EQ(Outside(), outside) << "a byte outside the old and the new volume changed";
}

// The copy strategies and the partial one with a new $MFT write only where the old volume has no data
// until its last steps, so a cancel at their first write leaves it whole.
TEST_F(StrategiesTest, ACancelLeavesTheOldVolume) {
    MakeVolume(1, 4096);
    const test::Image saved = disk.Clone();
    for (const auto& [shift, size, type] :
         {std::tuple<int64_t, uint64_t, const char*>{8192, 49152, "rmtCopyAll"},
          {2048, 24576, "rmtCopyPartiallyWithAllChange"}}) {
        disk.Insert(0, saved);
        progress.cancelAtPoll = UINT64_MAX;
        drive->beforeTransfer = [this](const sim::Transfer& transfer) {
            if (transfer.isWrite) progress.cancelAtPoll = std::min(progress.cancelAtPoll, progress.polls + 1);
        };
        EXPECT_EQ(Move(shift, size), kStatusCancelled) << LogText();
        EXPECT_THAT(LogText(), HasSubstr(type));
        ExpectSound(kStart, kVolumeSectors);
    }
}

// The partial strategies place every piece and every record before their first write: a volume too
// full or too fragmented for them is refused without a write.
TEST_F(StrategiesTest, APartialMoveThatDoesNotFitWritesNothing) {
    for (const auto& [shift, size, age, type, status] :
         {std::tuple<int64_t, uint64_t, int, const char*, int>{-2048, 16384, 1, "rmtCopyPartially", 215},
          {8192, 24576, 2, "rmtCopyPartiallyWithAllChange", 214}}) {
        machine.drives.clear();
        MakeVolume(age, 4096);
        const uint64_t before = disk.Digest();
        EXPECT_EQ(Move(shift, size), status) << LogText();
        EXPECT_THAT(LogText(), HasSubstr(std::string(": ") + type + "\r\n"));
        EXPECT_EQ(disk.Digest(), before);
        EXPECT_EQ(drive->writes, 0U);
    }
}

// A write that fails ends the move with a failure, whichever strategy runs.
TEST_F(StrategiesTest, AFailedWriteIsAFailure) {
    MakeVolume(1, 4096);
    const test::Image saved = disk.Clone();
    for (const auto& [shift, size] :
         {std::pair<int64_t, uint64_t>{2048, 49152}, {0, 28672}, {-2048, 30720}}) {
        disk.Insert(0, saved);
        drive->faults.failingWrite = drive->writes + 3;
        EXPECT_NE(Move(shift, size), 0) << shift << " " << size;
        EXPECT_NE(progress.Status(), 0);
        drive->faults.failingWrite = 0;
    }
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
