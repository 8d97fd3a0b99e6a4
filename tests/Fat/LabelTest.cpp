/*
 * Reads and writes the volume label of FAT volumes through GetLabel and SetLabel, and checks the
 * result at the level of bytes. The fixture puts a volume on a disk image, attaches the image to
 * the simulated machine and parses the boot sector, from which the helpers work out where the root
 * directory lies. Tests change directory entries or FAT entries on the image directly, call the
 * library, then compare its answer with the raw entry, with mtools or with fsck.fat. A derived
 * fixture holds the cases that need a cluster chain for the root and so run on FAT32 shapes.
 */
#include "Fat/DirEntry.h"
#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "FatChecker.h"
#include "FatVolume.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

// Volumes made by mkfs.fat with the label LOSTPART, and their root directories.
class LabelTest : public MachineTest, public testing::WithParamInterface<FatVolumeShape> {
protected:
    // The disk is built from the volume, so volume has to be declared before disk. The clock
    // stands at 13:05:59 on 14 March 2026, and the time stamps expected of a new label entry are
    // worked out from that moment.
    LabelTest() : volume(GetParam()), disk(volume.MakeDisk()) {
        machine.clock.StopAt(sim::Clock::Time{std::chrono::sys_days{std::chrono::year{2026} / 3 / 14}} +
                             std::chrono::hours{13} + std::chrono::minutes{5} + std::chrono::seconds{59});
        Attach(disk, GetParam().sectorSize);
        info = ParseFatBootRecord(Partition().Read(0, 512));
    }

    // Taken from the disk and not from the volume's own file, because SetLabel writes to the disk;
    // the tools have to see that state.
    Image Partition() const { return disk.Extract(FatVolume::kStartBytes, GetParam().size); }

    // The buffer starts full of '#', so the text ends at the right place only if GetLabel wrote
    // the closing NUL itself. A failed call gives nullopt, which keeps it apart from an empty
    // label.
    std::optional<std::u16string> Label(uint32_t characters = 64) {
        std::u16string buffer(characters, u'#');
        if (!GetFatStd()->GetLabel(0, volume.StartSector(), buffer.data(), characters)) return {};
        return std::u16string(UpToNul(std::u16string_view(buffer)));
    }

    int SetLabel(const char16_t* label) { return GetFatStd()->SetLabel(0, volume.StartSector(), label); }

    // The first sector of the root directory, from the partition's start.
    uint64_t RootSector() const {
        // On FAT12 and FAT16 the root directory follows the FATs at once. On FAT32 it is a cluster
        // chain, and cluster numbers start at 2, so root cluster 2 adds nothing and root cluster 3
        // adds one cluster.
        const uint64_t area = info.reservedSectors + uint64_t{info.fatCount} * info.fatSectors;
        return area + (info.fatType == kFatType32 ? (info.rootCluster - 2) * info.sectorsPerCluster : 0);
    }

    // Entries are 32 bytes long. The index counts on from the root's first sector without
    // following the chain, so on FAT32 it holds good within the first cluster.
    Bytes RootEntry(int index) const {
        return disk.Read(FatVolume::kStartBytes + RootSector() * info.bytesPerSector + index * 32, 32);
    }

    void SetRootEntry(int index, ByteView entry) const {
        disk.Write(FatVolume::kStartBytes + RootSector() * info.bytesPerSector + index * 32, entry);
    }

    // What mtools takes for the label.
    std::string ToolLabel() const {
        const std::string shown = volume.Tool({"mlabel", "-s", "-i", Partition().Path(), "::"});
        return std::string(Trim(shown, " \n"));
    }

    FatVolume volume;
    Image disk;
    FatDbrInfo info;
};

TEST_P(LabelTest, ReadsAndWritesTheRootDirectorysLabel) {
    EXPECT_EQ(Label(), u"LOSTPART");
    ASSERT_EQ(SetLabel(u"MY DISK"), 1);
    EXPECT_EQ(Label(), u"MY DISK") << "a space inside the label belongs to it";
    EXPECT_EQ(ToolLabel(), "Volume label is MY DISK");
    EXPECT_TRUE(FsckAccepts(Partition()));

    ASSERT_EQ(SetLabel(u"A LABEL THAT IS TOO LONG"), 1);
    EXPECT_EQ(Label(), u"A LABEL THA") << "cut at eleven bytes";
    // An empty label keeps its entry, with eleven spaces for a name, and reading it succeeds with
    // an empty text.
    ASSERT_EQ(SetLabel(u""), 1);
    EXPECT_EQ(ByteView(RootEntry(0)).Text(DirEntry::kName), "           ");
    EXPECT_EQ(Label(), u"");

    // 0xE5 in front would mark the entry deleted; the text comes back in decomposed form.
    ASSERT_EQ(SetLabel(u"\u00E5SA"), 1);
    // FAT stores a leading 0xE5 as 0x05, and the reader has to turn it back, or the letter would
    // be lost in the next check.
    EXPECT_EQ(RootEntry(0)[0], 0x05);
    EXPECT_EQ(Label(), u"a\u030ASA");
}

TEST_P(LabelTest, MakesALabelEntryWhereThereIsNone) {
    // The file's entry stays behind the label's, so marking entry 0 as deleted leaves a gap in
    // front of a live entry. The new label is expected in that gap.
    volume.Put("FIRST.BIN", 100, 1);
    Bytes entry = RootEntry(0);
    entry[0] = DirEntry::kDeleted;
    SetRootEntry(0, entry);
    EXPECT_EQ(Label(), std::nullopt);

    ASSERT_EQ(SetLabel(u"DATA"), 1);
    const Bytes made = RootEntry(0);
    EXPECT_EQ(ByteView(made).Text(DirEntry::kName), "DATA       ");
    EXPECT_EQ(ByteView(made).Get(DirEntry::kAttributes), DirEntry::kVolumeLabel);
    // FAT keeps the hour from bit 11, the minute from bit 5 and the seconds in steps of two. 59
    // seconds become 29 steps, which makes 13:05:58 and the value 26813.
    const uint16_t time = 13 * 2048 + 5 * 32 + 29;
    // The year counts from 1980 in the bits from 9 up, the month from bit 5: 46 * 512 + 96 + 14 =
    // 23662.
    const uint16_t date = (2026 - 1980) * 512 + 3 * 32 + 14;
    EXPECT_EQ(ByteView(made).Get(DirEntry::kCreationTime), time);
    EXPECT_EQ(ByteView(made).Get(DirEntry::kWriteTime), time);
    EXPECT_EQ(ByteView(made).Get(DirEntry::kCreationDate), date);
    EXPECT_EQ(ByteView(made).Get(DirEntry::kAccessDate), date);
    EXPECT_EQ(ByteView(made).Get(DirEntry::kWriteDate), date);
    EXPECT_EQ(ByteView(made).Get(DirEntry::kFileSize), 0U);

    ASSERT_EQ(SetLabel(u"X"), 1);
    EXPECT_EQ(Label(), u"X");
    // Putting the old four letters over "X" and its padding must give back the first entry byte
    // for byte.
    Bytes renamed = RootEntry(0);
    renamed[0] = 'D';
    renamed[1] = 'A';
    renamed[2] = 'T';
    renamed[3] = 'A';
    EXPECT_EQ(renamed, made) << "a second label changes the name only";
    EXPECT_TRUE(TakesFiles(Partition(), 1, 100));
}

TEST_P(LabelTest, TakesOnlyAnEntryOfTheLabelAttributeAlone) {
    Bytes entry = RootEntry(0);
    ASSERT_EQ(ByteView(entry).Get(DirEntry::kAttributes), DirEntry::kVolumeLabel);
    // Byte 11 holds the attributes; 0x28 is the label bit 0x08 together with the archive bit 0x20.
    entry[11] = 0x28;
    SetRootEntry(0, entry);
    EXPECT_EQ(Label(), std::nullopt);
    EXPECT_THAT(LogText(), testing::HasSubstr("Failed to get label for FAT"));
}

TEST_P(LabelTest, WantsABufferThatHoldsTheLabel) {
    // LOSTPART has eight characters, so nine with the NUL are enough on FAT12 and FAT16. FAT32
    // goes by a fixed least size, whatever the length of the label.
    if (info.fatType == kFatType32) {
        EXPECT_EQ(Label(13), u"LOSTPART");
        EXPECT_EQ(Label(12), std::nullopt) << "FAT32 wants 13 at least";
        return;
    }
    EXPECT_EQ(Label(9), u"LOSTPART");
    EXPECT_EQ(Label(8), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Volumes, LabelTest, testing::ValuesIn(kToolVolumes),
                         testing::PrintToStringParamName());

// A type of its own lets these tests be instantiated with FAT32 shapes alone, while the helpers
// are shared.
class Fat32LabelTest : public LabelTest {};

// The chain of the root directory comes from the FAT, which is the disk's and may be broken.
TEST_P(Fat32LabelTest, RefusesABrokenRootChain) {
    const uint64_t fat = FatVolume::kStartBytes + uint64_t{info.reservedSectors} * info.bytesPerSector;
    // A FAT32 entry takes four bytes, so the root's entry lies at four times its cluster number
    // from the start of the first FAT.
    const Field<uint32_t> rootEntry{info.rootCluster * 4ULL};
    // In turn: a chain that loops onto itself, a free entry, the reserved number 1, the mark of a
    // bad cluster, and a number past the last cluster, since a volume has fewer clusters than
    // sectors.
    const uint32_t cases[] = {info.rootCluster, 0, 1, 0x0FFFFFF7, info.totalSectors};
    for (const uint32_t next : cases) {
        SCOPED_TRACE(next);
        disk.Set(rootEntry, next, fat);
        EXPECT_EQ(Label(), std::nullopt);
        EXPECT_EQ(SetLabel(u"NEW"), 0);
    }
    EXPECT_THAT(LogText(), testing::HasSubstr("InitClusterList failed in GetClusterCount."));
    // The lower 28 bits are an end-of-chain mark, so the root is a sound chain of one cluster.
    disk.Set(rootEntry, 0xF0000000 | 0x0FFFFFFF, fat);
    EXPECT_EQ(Label(), u"LOSTPART") << "the high four bits are no part of the entry";
}

// The label may lie in any cluster of the root.
TEST_P(Fat32LabelTest, FindsTheLabelFurtherOnInTheChain) {
    const uint64_t clusterBytes = uint64_t{info.sectorsPerCluster} * info.bytesPerSector;
    // The label takes one entry and each of these short names another, so this many files push one
    // entry into a second cluster. With 512-byte clusters that is 16 files for 17 entries.
    const uint64_t perCluster = clusterBytes / 32;
    for (uint64_t file = 0; file < perCluster; ++file) volume.Put(FormatText("F%d.BIN", file), 10, file);
    // The constructor made the disk before these files were put in, so the volume has to be copied
    // to it again.
    disk.Insert(FatVolume::kStartBytes, volume.File());
    const uint64_t fat = FatVolume::kStartBytes + uint64_t{info.reservedSectors} * info.bytesPerSector;
    const uint32_t second = disk.Get(Field<uint32_t>{info.rootCluster * 4ULL}, fat) & 0x0FFFFFFF;
    ASSERT_GE(second, 3U) << "the root spans two clusters";
    const uint64_t secondEntry =
        FatVolume::kStartBytes +
        (RootSector() + uint64_t{second - info.rootCluster} * info.sectorsPerCluster) * info.bytesPerSector;
    // The label and the first entry of the second cluster change places.
    const Bytes label = RootEntry(0);
    SetRootEntry(0, disk.Read(secondEntry, 32));
    disk.Write(secondEntry, label);

    EXPECT_EQ(Label(), u"LOSTPART");
    ASSERT_EQ(SetLabel(u"FURTHER"), 1);
    EXPECT_EQ(ByteView(disk.Read(secondEntry, 32)).Text(DirEntry::kName), "FURTHER    ");
    EXPECT_TRUE(FsckAccepts(Partition()));
}

// Picked by position: if the order of kToolVolumes changes, these indices must still lead to FAT32
// shapes.
const FatVolumeShape kFat32Volumes[] = {kToolVolumes[2], kToolVolumes[5]};
INSTANTIATE_TEST_SUITE_P(Volumes, Fat32LabelTest, testing::ValuesIn(kFat32Volumes),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace lostpart::test
