// The label, the dirty flag and the version of volumes made by mkntfs, judged by ntfs-3g's tools.
#include <regex>

#include "Ntfs/NtfsLabel.h"
#include "Ntfs/Records/NtfsDbr.h"
#include "Ntfs/Records/VolumeRecord.h"
#include "NtfsDisk.h"
#include "support/Command.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

INtfsStd& Ntfs() { return *GetNtfsStd(); }

class VolumeRecordTest : public MachineTest, public testing::WithParamInterface<NtfsGeometry> {
protected:
    // The body runs before the members are destroyed, so each case also checks, with its disk
    // still attached, that its calls left no runs in the cache.
    ~VolumeRecordTest() override { EXPECT_TRUE(GetMftRunCache().empty()); }

    // The volume as it now lies on the disk, for the outside tools.
    Image Volume() const { return ntfs.disk.Extract(kMiB, ntfs.volume.Size()); }

    // Record 3 as it lies on the disk, in $MFT or in $MFTMirr.
    uint64_t RecordByte(bool mirror) const {
        // Cluster times sectors per cluster gives a sector of the volume, which ntfs.Byte turns
        // into a byte of the disk. Both tables start at record 0, so one offset serves both: with
        // records of 1024 bytes, record 3 begins 3072 bytes in.
        const NtfsDbrInfo info = CNtfsDBR::Parse(ntfs.BootSector());
        const uint64_t cluster = mirror ? info.mftMirrCluster : info.mftCluster;
        return ntfs.Byte(cluster * info.sectorsPerCluster) + kVolumeRecord * info.fileRecordSize;
    }
    Bytes Record(bool mirror) const {
        // These are the raw bytes, with the update sequence still at the sector ends, so a changed
        // record must go through CMftFile::Fixup before it is written back.
        return ntfs.disk.Read(RecordByte(mirror), CNtfsDBR::Parse(ntfs.BootSector()).fileRecordSize);
    }

    std::string Ntfs3gLabel() const { return MustRun({"ntfslabel", Volume().Path()}); }
    // Returns the first value that ntfsinfo prints after the given words, up to a space or line
    // end: "Volume Version: 3.1" gives "3.1". The words go into the pattern unescaped. A line that
    // is not found gives a text that no expectation matches, so the test fails legibly.
    std::string Info(const std::string& line) const {
        const std::string text = MustRun({"ntfsinfo", "-f", "-m", Volume().Path()});
        std::smatch match;
        const std::regex pattern(line + ": ([^ \n]*)");
        return std::regex_search(text, match, pattern) ? match[1].str() : "(missing)";
    }

    // ntfsfix finds $MFTMirr and the boot sectors as it wants them.
    void ExpectSound() const {
        const Image volume = Volume();
        const auto fix = RunCommand({"ntfsfix", "-n", volume.Path()});
        EXPECT_EQ(fix.exitCode, 0) << fix.output;
        EXPECT_EQ(Record(false), Record(true)) << "$MFTMirr differs";
    }

    // Must stay above drive: members are initialised in the order of their declaration, and Attach
    // takes ntfs.disk.
    const NtfsDisk ntfs{GetParam()};
    sim::Drive& drive = Attach(ntfs.disk, GetParam().sectorSize);
};

INSTANTIATE_TEST_SUITE_P(Geometries, VolumeRecordTest, testing::ValuesIn(kNtfsGeometries));

TEST_P(VolumeRecordTest, LabelsAreWrittenAsNtfs3gReadsThem) {
    WCHAR buffer[64];
    // The size is passed in bytes, not characters. An empty label is a success with an empty
    // string, unlike a missing $VOLUME_NAME, which fails.
    ASSERT_EQ(Ntfs().GetLabel(0, ntfs.start, buffer, sizeof buffer), 1);
    EXPECT_EQ(WStringView(buffer), WStringView(TEXT("")));

    // Growing and shrinking the attribute moves $VOLUME_INFORMATION and $DATA after it.
    struct Case {
        const WCHAR* label;
        const char* utf8;
    };
    // The names take 8, 22, 12 and 0 bytes. With a resident header of 24 bytes and alignment to 8,
    // the attribute goes from 24 bytes to 32, 48, 40 and back to 24, so what follows it moves each
    // time, in both directions.
    for (const Case c :
         {Case{TEXT("Data"), "Data"}, Case{TEXT("Holiday2025"), "Holiday2025"},
          Case{TEXT("\u00c9t\u00e9 \u6587\u66f8"), "\u00c9t\u00e9 \u6587\u66f8"}, Case{TEXT(""), ""}}) {
        ASSERT_EQ(Ntfs().SetLabel(0, ntfs.start, c.label), 1);
        ASSERT_EQ(Ntfs().GetLabel(0, ntfs.start, buffer, sizeof buffer), 1);
        EXPECT_EQ(WStringView(buffer), WStringView(c.label));
        // ntfslabel ends its output with a line feed, so the empty label reads as a lone "\n".
        EXPECT_EQ(Ntfs3gLabel(), std::string(c.utf8) + "\n");
        EXPECT_EQ(Info("Volume Version"), "3.1") << "$VOLUME_INFORMATION moved whole";
        ExpectSound();
    }
}

TEST_P(VolumeRecordTest, GetLabelNeedsRoomForTheTerminator) {
    ASSERT_EQ(Ntfs().SetLabel(0, ntfs.start, TEXT("Backup")), 1);
    WCHAR buffer[16];
    // The filler makes the zeroing visible: an untouched buffer would still hold x.
    std::fill(std::begin(buffer), std::end(buffer), TEXT('x'));
    // "Backup" needs 6 characters and a terminator, 14 bytes in all; 13 is one byte short.
    EXPECT_EQ(Ntfs().GetLabel(0, ntfs.start, buffer, 13), 0);
    // Both views carry an explicit length, because a view made from the pointer alone would end at
    // the first NUL and compare nothing.
    EXPECT_EQ(WStringView(buffer, 6), WStringView(TEXT("\0\0\0\0\0\0"), 6)) << "zeroed";
    EXPECT_THAT(LogText(), HasSubstr("Don't enough buffer to hold label."));
    EXPECT_EQ(Ntfs().GetLabel(0, ntfs.start, buffer, 14), 1);
    EXPECT_EQ(WStringView(buffer), WStringView(TEXT("Backup")));
}

TEST_P(VolumeRecordTest, RefusesLabelsThatDoNotFit) {
    // One character over the limit of 255. The null label below must be refused as well, not taken
    // for an empty one.
    const WString tooLong(256, TEXT('L'));
    EXPECT_EQ(Ntfs().SetLabel(0, ntfs.start, tooLong.c_str()), 0);
    EXPECT_EQ(Ntfs().SetLabel(0, ntfs.start, nullptr), 0);
    EXPECT_THAT(LogText(), HasSubstr("The label is too long."));

    // The longest label that may be written is longer than the longest that is read back.
    const WString longest(255, TEXT('L'));
    ASSERT_EQ(Ntfs().SetLabel(0, ntfs.start, longest.c_str()), 1);
    EXPECT_EQ(Ntfs3gLabel(), std::string(255, 'L') + "\n");
    ExpectSound();
    // 300 characters leave ample room for 255 and the terminator, so the refusal comes from the
    // limit on reading and not from the buffer's size.
    WCHAR buffer[300];
    EXPECT_EQ(Ntfs().GetLabel(0, ntfs.start, buffer, sizeof buffer), 0);
    EXPECT_THAT(LogText(), HasSubstr("The label is too long to be read."));
}

TEST_P(VolumeRecordTest, ARecordWithoutALabelIsReplacedByAFreshOne) {
    // Record 3 without its $VOLUME_NAME, in both copies.
    CMftFile record;
    ASSERT_TRUE(record.Init(Record(false), kVolumeRecord));
    Bytes image(record.GetBuffer().begin(), record.GetBuffer().end());
    const ByteView name = FindFirstOfType(image, VolumeAttribute::kName);
    ASSERT_FALSE(name.empty());
    // The offset, the length and the bytes in use are taken before the erase, since name points
    // into image and its bytes shift there.
    const uint64_t at = name.data() - image.data();
    const uint64_t length = name.size();
    const uint32_t inUse = ByteView(image).Get(FileRecordHeader::kBytesInUse);
    image.erase(image.begin() + at, image.begin() + at + length);
    // Zeros at the end make up for the bytes cut out, so the record keeps its full size while its
    // bytes in use shrink by the attribute's length.
    image.insert(image.end(), length, 0);
    MutableByteView(image).Set(FileRecordHeader::kBytesInUse, static_cast<uint32_t>(inUse - length));
    // Comes after the last edit, because it puts the update sequence into the sector ends, which
    // the edits above would shift or overwrite.
    ASSERT_TRUE(CMftFile::Fixup(image));
    ntfs.disk.Write(RecordByte(false), image);
    ntfs.disk.Write(RecordByte(true), image);
    WCHAR buffer[64];
    EXPECT_EQ(Ntfs().GetLabel(0, ntfs.start, buffer, sizeof buffer), 0);

    // The same record that GetLabel has just refused does not stop SetLabel. The version read
    // below shows that the replacement carries $VOLUME_INFORMATION too.
    ASSERT_EQ(Ntfs().SetLabel(0, ntfs.start, TEXT("Rescued")), 1);
    EXPECT_EQ(Ntfs3gLabel(), "Rescued\n");
    EXPECT_EQ(Info("Volume Version"), "3.1");
    ExpectSound();
}

TEST(VolumeRecordTemplateTest, AreValidRecordsOfTheirSizes) {
    for (const uint32_t size : {1024u, 4096u}) {
        const Bytes record = MakeVolumeRecordTemplate(size);
        ASSERT_EQ(record.size(), size);
        EXPECT_TRUE(CMftFile::IsValidRecord(record));
        const ByteView label = ResidentValue(FindFirstOfType(record, VolumeAttribute::kName));
        // The two templates differ in content, not just in size: the small one has an empty label,
        // the large one a label of 20 bytes, which is ten UTF-16 units.
        EXPECT_EQ(label.size(), size == 1024 ? 0U : 20U);
        const ByteView information = ResidentValue(FindFirstOfType(record, VolumeAttribute::kInformation));
        EXPECT_EQ(information.Get(VolumeInformation::kFlags), size == 1024 ? 0 : 0x80);
        EXPECT_EQ(information.Get(VolumeInformation::kMajorVersion), 3);
        EXPECT_FALSE(FindFirstOfType(record, AttributeType::kData).empty());
    }
    // A size without a template gives an empty result, even between the two that exist; neither is
    // stretched or cut to fit.
    EXPECT_TRUE(MakeVolumeRecordTemplate(2048).empty());
}

TEST_P(VolumeRecordTest, DirtyFlagReplacesTheFlagsWord) {
    // Starting at 9 shows that the call fills in both values, as neither expected number is 9.
    uint8_t major = 9, minor = 9;
    ASSERT_EQ(Ntfs().GetNtfsVersion(0, ntfs.start, &major, &minor), 1);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 1);

    // Any value but zero means dirty: 5 is stored as 0x0001, not as its own bits.
    ASSERT_EQ(Ntfs().SetDirtyFlag(0, ntfs.start, 5), 1);
    EXPECT_EQ(Info("Volume Flags"), "0x0001");
    EXPECT_EQ(Info("Volume Version"), "3.1");
    EXPECT_EQ(Record(false), Record(true));

    // A flag of ntfs-3g's own goes along with the dirty bit.
    MustRun({"ntfsfix", "-d", ntfs.volume.Path()});
    MustRun({"ntfslabel", ntfs.volume.Path(), "Kept"});
    // The tools changed the volume's own image, while Ntfs() works on the disk's; the refresh must
    // come before the next call for that call to meet their label and flags.
    ntfs.Refresh();
    ASSERT_EQ(Ntfs().SetDirtyFlag(0, ntfs.start, 0), 1);
    EXPECT_EQ(Info("Volume Flags"), "0x0000");
    EXPECT_EQ(Ntfs3gLabel(), "Kept\n");
    ExpectSound();
}

TEST_P(VolumeRecordTest, AFailedWriteFails) {
    // Faults are given in sectors while RecordByte counts bytes, hence the divisions: a record of
    // 1024 bytes covers two sectors of 512.
    const uint32_t recordSectors = CNtfsDBR::Parse(ntfs.BootSector()).fileRecordSize / ntfs.sectorSize;
    const Bytes original = Record(false);
    drive.faults.unwritable = {{(RecordByte(false) / ntfs.sectorSize), recordSectors}};
    EXPECT_EQ(Ntfs().SetLabel(0, ntfs.start, TEXT("Lost")), 0);
    EXPECT_EQ(Ntfs().SetDirtyFlag(0, ntfs.start, 1), 0);
    EXPECT_EQ(Record(false), original);
    // The copy in $MFTMirr could have been written here, so its being unchanged shows that a
    // failure on $MFT ends the operation.
    EXPECT_EQ(Record(true), original);
    EXPECT_THAT(LogText(), HasSubstr("Write NTFS label failed."));
    EXPECT_THAT(LogText(), HasSubstr("Write NTFS Dirty Flag failed."));

    // $MFT is written first and stays so: there is no earlier state that would be safer to go back to.
    drive.faults.unwritable = {{(RecordByte(true) / ntfs.sectorSize), recordSectors}};
    EXPECT_EQ(Ntfs().SetDirtyFlag(0, ntfs.start, 1), 0);
    EXPECT_THAT(LogText(), HasSubstr("Write NTFS Dirty Flag to MftMirr failed."));
    EXPECT_EQ(Record(true), original);
    EXPECT_NE(Record(false), original);
    EXPECT_EQ(Ntfs().SetLabel(0, ntfs.start, TEXT("Lost")), 0);
    EXPECT_THAT(LogText(), HasSubstr("Write NTFS label to MftMirr failed."));
}

TEST_P(VolumeRecordTest, ARecordThatIsNoFileRecordIsRefused) {
    // Overwrites just the four bytes of the signature. The good copy in $MFTMirr stays, and the
    // refusals below show that it is not used in place of the damaged one.
    ntfs.disk.Write(RecordByte(false), Bytes{'B', 'A', 'A', 'D'});
    // Taken after the damage is done, so that an equal digest later means the refused calls wrote
    // nothing.
    const uint64_t before = ntfs.disk.Digest();
    uint8_t major = 9, minor = 9;
    EXPECT_EQ(Ntfs().GetNtfsVersion(0, ntfs.start, &major, &minor), 0);
    EXPECT_EQ(Ntfs().SetDirtyFlag(0, ntfs.start, 1), 0);
    EXPECT_EQ(ntfs.disk.Digest(), before);
    EXPECT_THAT(LogText(), HasSubstr("Initialize MftFile failed.\r\n"));
    EXPECT_THAT(LogText(), HasSubstr("Failed to read $Volume file record.\r\n"));
}

TEST_P(VolumeRecordTest, ANonNtfsVolumeIsRefused) {
    uint8_t major = 9, minor = 9;
    WCHAR buffer[64];
    const uint64_t before = ntfs.disk.Digest();
    // One sector past the volume's start there is no NTFS boot sector, though the volume itself is
    // intact.
    EXPECT_EQ(Ntfs().GetNtfsVersion(0, ntfs.start + 1, &major, &minor), 0);
    // The sum is computed as int and cannot wrap, so zero means that both outputs were cleared
    // from 9 although the call failed.
    EXPECT_EQ(major + minor, 0);
    EXPECT_EQ(Ntfs().GetLabel(0, ntfs.start + 1, buffer, sizeof buffer), 0);
    EXPECT_EQ(Ntfs().SetLabel(0, ntfs.start + 1, TEXT("X")), 0);
    EXPECT_EQ(Ntfs().SetDirtyFlag(0, ntfs.start + 1, 1), 0);
    EXPECT_EQ(ntfs.disk.Digest(), before);
}

}  // namespace
}  // namespace lostpart::test
