#include <cstring>

#include "NtfsDisk.h"
#include "lostpart/ntfs.h"
#include "support/Command.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// A disk with a partition at 1 MiB, patterned around it, for the formatter to fill.
class NtfsFormatTest : public MachineTest {
protected:
    struct Formatted {
        uint32_t result;
        RecordingProgress progress;
    };

    void MakeDisk(uint32_t sectorSize, uint64_t partitionBytes) {
        sectorSize_ = sectorSize;
        partitionBytes_ = partitionBytes;
        disk_.emplace(kMiB + partitionBytes + kMiB);
        disk_->FillWithPattern(0, kMiB);
        disk_->FillWithPattern(kMiB + partitionBytes, kMiB);
        drive_ = &Attach(*disk_, sectorSize);
        diskNumber_ = attached_++;
    }

    NtfsFormatParam Request(uint32_t clusterBytes, std::u16string_view label = u"Data") const {
        NtfsFormatParam param{};
        param.disk = diskNumber_;
        param.startSector = kMiB / sectorSize_;
        param.sectors = partitionBytes_ / sectorSize_;
        param.hiddenSectors = static_cast<uint32_t>(param.startSector);
        std::memcpy(param.label, label.data(), std::min<size_t>(label.size(), 64) * sizeof(char16_t));
        param.sectorsPerCluster = static_cast<uint16_t>(clusterBytes / sectorSize_);
        param.heads = 255;
        param.sectorsPerTrack = 63;
        return param;
    }

    Formatted Format(NtfsFormatParam param) {
        Formatted formatted{};
        formatted.result = GetNtfsStd()->Format(&param, &formatted.progress);
        return formatted;
    }

    // The partition alone, for the checkers.
    Image Partition() const { return disk_->Extract(kMiB, partitionBytes_); }
    uint64_t Surroundings() const {
        return disk_->Digest(0, kMiB) ^ disk_->Digest(kMiB + partitionBytes_, kMiB) * 3;
    }

    // ntfs-3g's and sleuthkit's verdicts on the volume.
    static void ExpectSound(const Image& volume) {
        const CommandResult fix = RunCommand({"ntfsfix", "-n", volume.Path()});
        EXPECT_EQ(fix.exitCode, 0) << fix.output;
        const CommandResult resize =
            RunCommand({"ntfsresize", "--info", "--force", "--no-action", volume.Path()});
        EXPECT_EQ(resize.exitCode, 0) << resize.output;
        EXPECT_THAT(resize.output, Not(HasSubstr("ERROR"))) << resize.output;
    }

    uint32_t sectorSize_ = 512;
    uint64_t partitionBytes_ = 0;
    std::optional<Image> disk_;
    sim::Drive* drive_ = nullptr;
    uint32_t diskNumber_ = 0;
    uint32_t attached_ = 0;
};

TEST_F(NtfsFormatTest, MakesAVolumeThatOtherToolsAcceptAndThatTakesFiles) {
    for (const NtfsGeometry geometry : kNtfsGeometries) {
        SCOPED_TRACE(testing::Message() << geometry);
        MakeDisk(geometry.sectorSize, 64 * kMiB);
        const uint64_t around = Surroundings();
        const Formatted formatted = Format(Request(geometry.clusterSize, u"Archive"));
        ASSERT_EQ(formatted.result, 1U) << LogText();
        EXPECT_TRUE(formatted.progress.statuses.empty());
        EXPECT_EQ(formatted.progress.percents.back(), 100);
        EXPECT_EQ(Surroundings(), around) << "nothing written outside the partition";

        const Image volume = Partition();
        ExpectSound(volume);
        const std::string listing = MustRun({"fls", "-f", "ntfs", volume.Path()});
        for (const char* name : {"$AttrDef", "$BadClus", "$Bitmap", "$Boot", "$Extend", "$LogFile", "$MFT",
                                 "$MFTMirr", "$Secure", "$UpCase", "$Volume"}) {
            EXPECT_THAT(listing, HasSubstr(name));
        }
        EXPECT_THAT(MustRun({"ntfsinfo", "-m", volume.Path()}), HasSubstr("Archive"));

        const uint64_t record = ntfs3g::WriteFragmentedFile(volume.Path(), "letter.txt", 40);
        EXPECT_GE(record, 16U);
        ExpectSound(volume);
        EXPECT_THAT(MustRun({"fls", "-f", "ntfs", volume.Path()}), HasSubstr("letter.txt"));
    }
}

}  // namespace
}  // namespace lostpart::test
