#include <cstring>
#include <sstream>

#include "Ntfs/Format/NtfsLayout.h"
#include "Ntfs/Format/RecordBuilder.h"
#include "Ntfs/Format/Templates.h"
#include "NtfsDisk.h"
#include "lostpart/ntfs.h"
#include "support/Command.h"
#include "support/FailingAllocation.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A disk with a partition at 1 MiB, patterned around it, for the formatter to fill.
class NtfsFormatTest : public MachineTest {
protected:
    struct Formatted {
        uint32_t result;
        RecordingProgress progress;
    };

    void MakeDisk(uint32_t sectorSize, uint64_t partitionBytes, uint64_t afterBytes = kMiB) {
        sectorSize_ = sectorSize;
        partitionBytes_ = partitionBytes;
        disk_.emplace(kMiB + partitionBytes + afterBytes);
        disk_->FillWithPattern(0, kMiB);
        disk_->FillWithPattern(kMiB + partitionBytes, afterBytes);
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
        return disk_->Digest(0, kMiB) ^
               disk_->Digest(kMiB + partitionBytes_, disk_->Size() - kMiB - partitionBytes_) * 3;
    }
    uint64_t Contents() const { return disk_->Digest(); }
    // A sector of the partition, as the drive counts them.
    uint64_t DiskSector(uint64_t sector) const { return kMiB / sectorSize_ + sector; }
    NtfsFormatLayout Layout(uint32_t clusterBytes) const {
        const uint32_t spc = clusterBytes / sectorSize_;
        return CalcNtfsLayout(
            {partitionBytes_ / sectorSize_, spc, sectorSize_, std::max(1024U, sectorSize_)});
    }
    template <typename T>
    T BootField(Field<T> field) const {
        return disk_->Get(field, kMiB);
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

        // Enough names that the root's index block splits.
        EXPECT_GE(ntfs3g::WriteFragmentedFile(volume.Path(), "letter.txt", 40), 16U);
        ntfs3g::MakeDirectoryAndFiles(volume.Path(), "documents", 120);
        ExpectSound(volume);
        // sleuthkit marks the names that ntfs-3g wrote now "r/r", now "-/r": either is a file.
        const std::vector<std::string> after = Lines(MustRun({"fls", "-r", "-f", "ntfs", volume.Path()}));
        EXPECT_THAT(after, Contains(AllOf(HasSubstr("/r "), EndsWith(":\tletter.txt"))));
        EXPECT_THAT(after, Contains(AllOf(StartsWith("d/d "), EndsWith(":\tdocuments"))));
        EXPECT_THAT(after,
                    Contains(AllOf(StartsWith("+ "), HasSubstr("/r "), EndsWith(":\tdocuments-119.txt"))))
            << "in the directory";
        EXPECT_THAT(after,
                    Contains(AllOf(Not(StartsWith("+")), HasSubstr("/r "), EndsWith(":\tdocuments-119.txt"))))
            << "in the root";
    }
}

TEST_F(NtfsFormatTest, RefusesARequestThatCannotBeAVolumeBeforeAnyWrite) {
    struct Case {
        const char* what;
        uint64_t sectors;
        uint16_t spc;
        int status;
    };
    for (const Case c : {Case{"no sectors per cluster", 0, 0, kStatusInvalidParameter},
                         Case{"sectors per cluster no power of two", 0, 3, kStatusInvalidParameter},
                         Case{"past the end of the disk", 64 * 2048 + 4096, 8, kStatusInvalidParameter},
                         Case{"too small for the system files", 7354, 8, kStatusNotEnoughSpace}}) {
        SCOPED_TRACE(c.what);
        MakeDisk(512, 64 * kMiB);
        const uint64_t before = Contents();
        NtfsFormatParam param = Request(4096);
        if (c.sectors != 0) param.sectors = c.sectors;
        param.sectorsPerCluster = c.spc;
        const Formatted formatted = Format(param);
        EXPECT_EQ(formatted.result, 0U);
        EXPECT_THAT(formatted.progress.statuses, ElementsAre(c.status));
        EXPECT_EQ(Contents(), before);
        EXPECT_EQ(drive_->writes, 0U);
    }
}

TEST_F(NtfsFormatTest, MovesTheMiddleFilesPastABadSector) {
    MakeDisk(512, 64 * kMiB);
    const NtfsFormatLayout layout = Layout(4096);
    const uint64_t bad = layout.mftMirr.start * 8 + 1000;
    drive_->faults.unreadable = {{DiskSector(bad), 1}};
    const Formatted formatted = Format(Request(4096));
    ASSERT_EQ(formatted.result, 1U) << LogText();
    EXPECT_EQ(BootField(Field<uint64_t>{0x38}), layout.mftMirr.start + layout.MiddleClusters());
    EXPECT_THAT(formatted.progress.shortTexts, ElementsAre("Bad sectors"));
    EXPECT_THAT(LogText(), HasSubstr("The bad sector was found"));
    ExpectSound(Partition());
}

TEST_F(NtfsFormatTest, FailsOnBadSectorsThatNoMoveAvoids) {
    struct Case {
        const char* what;
        std::vector<uint64_t> bad;  // sectors of the partition
        std::vector<int> statuses;
    };
    MakeDisk(512, 8 * kMiB, 4 * kMiB);
    const NtfsFormatLayout layout = Layout(4096);
    const uint64_t middle = layout.mftMirr.start * 8;
    const uint64_t shift = layout.MiddleClusters() * 8;
    for (const Case& c : {
             Case{"in the front files", {20}, {kStatusTooManyBadSectors, kStatusTooManyBadSectors}},
             Case{"twice in the middle files",
                  {middle + 5, middle + shift + 5},
                  {kStatusNotEnoughSpace, kStatusTooManyBadSectors}},
         }) {
        SCOPED_TRACE(c.what);
        drive_->faults.unreadable.clear();
        for (const uint64_t sector : c.bad) drive_->faults.unreadable.push_back({DiskSector(sector), 1});
        const uint64_t writes = drive_->writes;
        const Formatted formatted = Format(Request(4096));
        EXPECT_EQ(formatted.result, 0U);
        EXPECT_EQ(formatted.progress.statuses, c.statuses);
        EXPECT_EQ(drive_->writes, writes);
    }
}

TEST_F(NtfsFormatTest, StopsOnCancelAndOnAFailedWrite) {
    MakeDisk(512, 64 * kMiB);
    {
        SCOPED_TRACE("a cancel during the check for bad sectors");
        NtfsFormatParam param = Request(4096);
        RecordingProgress progress;
        progress.cancelAtPoll = 1;
        EXPECT_EQ(GetNtfsStd()->Format(&param, &progress), 0U);
        EXPECT_THAT(progress.statuses, ElementsAre(kStatusCancelled, kStatusTooManyBadSectors));
        EXPECT_EQ(drive_->writes, 0U);
    }
    const NtfsFormatLayout layout = Layout(4096);
    struct Case {
        const char* what;
        uint64_t sector;  // of the partition, that cannot be written
        int status;
    };
    for (const Case c : {Case{"the backup boot sector", 64 * 2048 - 1, kStatusBootNotWritten},
                         Case{"$MFT", layout.mft.start * 8 + 1, kStatusMftNotWritten},
                         Case{"the root index", layout.rootIndex.start * 8, kStatusRootIndexNotWritten},
                         Case{"$Bitmap", layout.bitmap.start * 8, kStatusBitmapNotWritten},
                         Case{"$UpCase", layout.upCase.start * 8 + 100, kStatusMetadataNotWritten}}) {
        SCOPED_TRACE(c.what);
        drive_->faults.unwritable = {{DiskSector(c.sector), 1}};
        const Formatted formatted = Format(Request(4096));
        EXPECT_EQ(formatted.result, 0U);
        EXPECT_THAT(formatted.progress.statuses, ElementsAre(c.status));
    }
}

// No allocation that fails lets an exception out, or ends the format without its cause.
TEST_F(NtfsFormatTest, FailsWithTheCauseWhenMemoryRunsOut) {
    MakeDisk(512, 64 * kMiB);
    int status = 0;
    const uint64_t failures = FailEachAllocation(
        [&] {
            NtfsFormatParam param = Request(4096);
            RecordingProgress progress;
            const uint32_t result = GetNtfsStd()->Format(&param, &progress);
            status = progress.Status();
            return result == 1;
        },
        [&](bool formatted) { EXPECT_TRUE(formatted || status != 0); });
    EXPECT_GT(failures, 10U);
    EXPECT_THAT(LogText(), HasSubstr("No sufficient memory."));
}

// Past 1024 sectors of bitmap the bitmap is zeroed piece by piece and then its bits set in stages;
// with clusters of 1 MiB every stage lands in the one cluster of the bitmap.
TEST_F(NtfsFormatTest, WritesALargeBitmapWhoseStagesKeepEachOthersBits) {
    struct Case {
        uint64_t partitionBytes;
        uint32_t clusterBytes;
    };
    for (const Case c : {Case{4 * kGiB + 8 * kMiB, 512}, Case{256 * kMiB, 1 * kMiB}}) {
        SCOPED_TRACE(c.clusterBytes);
        MakeDisk(512, c.partitionBytes);
        const Formatted formatted = Format(Request(c.clusterBytes));
        ASSERT_EQ(formatted.result, 1U) << LogText();
        const Image volume = Partition();
        ExpectSound(volume);
        const uint64_t clusters = ntfs3g::ClusterCount(volume.Path());
        EXPECT_EQ(clusters, (c.partitionBytes / 512 - 1) / (c.clusterBytes / 512));
        const NtfsFormatLayout layout = Layout(c.clusterBytes);
        EXPECT_EQ(ntfs3g::FreeClusters(volume.Path()),
                  clusters - layout.FrontClusters() - layout.MiddleClusters());
    }
}

TEST_F(NtfsFormatTest, WritesTheClusterSizesInTheBootSectorsForms) {
    struct Case {
        uint32_t clusterBytes;
        uint8_t spcByte;
        uint32_t fileRecordField;
        uint32_t indexRecordField;
        uint8_t indexRootUnits;
    };
    for (const Case c : {Case{4096, 8, 0xF6, 1, 1}, Case{8192, 16, 0xF6, 0xF4, 8}, Case{512, 1, 2, 8, 8},
                         Case{131072, 0xF8, 0xF6, 0xF4, 8}}) {
        SCOPED_TRACE(c.clusterBytes);
        MakeDisk(512, 256 * kMiB);
        ASSERT_EQ(Format(Request(c.clusterBytes)).result, 1U) << LogText();
        EXPECT_EQ(BootField(Field<uint8_t>{0x0D}), c.spcByte);
        EXPECT_EQ(BootField(Field<uint32_t>{0x40}), c.fileRecordField);
        EXPECT_EQ(BootField(Field<uint32_t>{0x44}), c.indexRecordField);
        EXPECT_EQ(disk_->Read(kMiB + partitionBytes_ - 512, 512), disk_->Read(kMiB, 512)) << "the backup";
        const Image volume = Partition();
        const Bytes root = ntfs3g::ReadRecord(volume.Path(), 5);
        const ByteView indexRoot = ResidentValue(FindFirstOfType(root, AttributeType::kIndexRoot));
        EXPECT_EQ(indexRoot.Get(Field<uint8_t>{12}), c.indexRootUnits);
        ExpectSound(volume);
    }
}

TEST_F(NtfsFormatTest, CoversTheVolumeWithASparseBadStreamAndCutsALongLabel) {
    MakeDisk(512, 64 * kMiB);
    const std::u16string label(64, u'L');  // the whole field, without a terminator
    ASSERT_EQ(Format(Request(4096, label)).result, 1U) << LogText();
    const Image volume = Partition();

    const Bytes badClus = ntfs3g::ReadRecord(volume.Path(), 8);
    AttributeWalk walk(badClus, ByteView(badClus).Get(FileRecordHeader::kFirstAttribute));
    ByteView bad;
    for (ByteView attribute = walk.Next(); !attribute.empty(); attribute = walk.Next()) {
        if (AttributeTypeOf(attribute) == AttributeType::kData && !IsResident(attribute)) bad = attribute;
    }
    ASSERT_FALSE(bad.empty());
    const uint64_t clusters = (64 * 2048 - 1) / 8;
    EXPECT_EQ(bad.Get(AttributeHeader::kRealSize), clusters * 4096);
    EXPECT_EQ(bad.Get(Field<uint64_t>{0x38}), 0U) << "nothing of it is initialized";
    EXPECT_THAT(ntfs3g::ReadRuns(volume.Path(), 8, AttributeType::kData), testing::IsEmpty())
        << "the unnamed $DATA";

    const Bytes volumeRecord = ntfs3g::ReadRecord(volume.Path(), 3);
    const ByteView name = ResidentValue(FindFirstOfType(volumeRecord, AttributeType::kVolumeName));
    EXPECT_EQ(name.size(), 128U);
    EXPECT_THAT(MustRun({"ntfsinfo", "-m", volume.Path()}), HasSubstr(std::string(64, 'L')));
}

TEST(NtfsTemplateTest, UpCaseMapsSmallLettersToCapitalsAndCapitalsToThemselves) {
    const Bytes table = UpCaseTable();
    const ByteView view(table);
    const auto upper = [&](uint32_t unit) { return view.Element<uint16_t>(unit); };
    struct Case {
        uint16_t small;
        uint16_t capital;
    };
    for (const Case c :
         {Case{u'a', u'A'}, Case{u'z', u'Z'}, Case{0x00E9, 0x00C9}, Case{0x00FF, 0x0178},
          Case{0x0101, 0x0100}, Case{0x017E, 0x017D}, Case{0x03B1, 0x0391}, Case{0x03C2, 0x03C2},
          Case{0x044F, 0x042F}, Case{0x0450, 0x0450}, Case{0x0451, 0x0401}, Case{0x0561, 0x0531},
          Case{0xFF41, 0xFF21}, Case{u'A', u'A'}, Case{u'$', u'$'}, Case{0x00F7, 0x00F7}}) {
        EXPECT_EQ(upper(c.small), c.capital) << std::hex << c.small;
    }
    uint32_t changed = 0;
    for (uint32_t unit = 0; unit < 0x10000; ++unit) {
        changed += upper(unit) != unit;
        EXPECT_EQ(upper(upper(unit)), upper(unit)) << std::hex << unit << " maps to a unit that maps on";
    }
    EXPECT_GT(changed, 500U);
}

TEST(NtfsRecordBuilderTest, EncodesARunInTheFewestSignedBytes) {
    EXPECT_THAT(EncodeSingleRun(0x80, 0x1000), ElementsAre(0x22, 0x00, 0x10, 0x80, 0x00, 0x00));
    EXPECT_THAT(EncodeSingleRun(0x7F, 0x7F), ElementsAre(0x11, 0x7F, 0x7F, 0x00));
    EXPECT_THAT(EncodeSingleRun(-1, 0x12345), ElementsAre(0x03, 0x45, 0x23, 0x01, 0x00)) << "sparse";
}

}  // namespace
}  // namespace lostpart::test
