// What a move that stops early leaves of the old volume: every one of its sectors, its backup boot
// sector included, as it was.
#include <gmock/gmock.h>

#include "Ntfs/NtfsStd.h"
#include "support/Command.h"
#include "support/MachineTest.h"
#include "support/Ntfs3g.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kOldStart = 2048;
constexpr uint64_t kOldSectors = 32768;
constexpr uint64_t kDiskSectors = 69632;

class OldVolumeTest : public MachineTest {
protected:
    OldVolumeTest() { ntfs3g::MakeVolume(volume.Path(), kSector, 4096, kOldStart); }

    // A volume whose free clusters lie in small gaps, so that the longest free run of a grown volume
    // is the room beyond its old end, which begins with the old backup boot sector.
    void Fill() {
        const std::string path = volume.Path();
        records.push_back(ntfs3g::WriteFragmentedFile(path, "listed", 600));
        records.push_back(ntfs3g::WriteFile(path, "random", RandomBytes(700 * kKiB, 1)));
        const uint64_t free = ntfs3g::FreeClusters(path);
        records.push_back(ntfs3g::WriteFile(path, "filler", RandomBytes(free * 4096 * 3 / 4, 2)));
        for (const uint64_t record : records) contents.push_back(ntfs3g::ReadData(path, record));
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

    void ExpectOldVolumeWhole() const {
        EXPECT_EQ(disk.Digest(kOldStart * kSector, kOldSectors * kSector),
                  before.Digest(kOldStart * kSector, kOldSectors * kSector));
        const Image old = disk.Extract(kOldStart * kSector, kOldSectors * kSector);
        const CommandResult fix = RunCommand({"ntfsfix", "-n", old.Path()});
        EXPECT_EQ(fix.exitCode, 0) << fix.output;
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(ntfs3g::ReadData(old.Path(), records[i]), contents[i]) << "record " << records[i];
        }
    }

    const Image volume{kOldSectors * kSector};
    const Image disk{kDiskSectors * kSector};
    Image before{kSector};
    sim::Drive* drive = nullptr;
    std::vector<uint64_t> records;
    std::vector<Bytes> contents;
    NtfsResizeParam param{};
    RecordingProgress progress;
};

// A head move that also grows the volume writes its new $MFT into free clusters while a cancel is
// still taken; the cluster that holds the old backup boot sector is not one of them.
TEST_F(OldVolumeTest, ACancelledHeadMoveKeepsTheOldBackupBootSector) {
    Fill();
    ASSERT_EQ(Move(-2048, 65536), 1) << LogText();
    ASSERT_THAT(progress.cancelable, testing::Contains(1)) << "the $MFT was written anew";
    const Image result = disk.Extract(0, uint64_t{65536} * kSector);
    const CommandResult info = RunCommand({"ntfsresize", "--info", "--force", "--no-action", result.Path()});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    const uint64_t polls = progress.polls;

    disk.Insert(0, before);
    progress = RecordingProgress();
    progress.cancelAtPoll = polls - 3;
    EXPECT_EQ(Move(-2048, 65536), 0);
    EXPECT_EQ(progress.Status(), kStatusCancelled);
    ExpectOldVolumeWhole();
}

}  // namespace
}  // namespace lostpart::test
