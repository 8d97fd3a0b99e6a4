/*
 * Drives the MBR writer on attached images and judges the result by outside tools, by raw bytes
 * and by reading the table back. Records are made with start and size in sectors, get their places
 * from PartStructure or a slot set by hand, and go to WriteMBR, which returns 1 for success and 0
 * for a refusal or a failed write. The scheme's own WritePartTable, WriteBootCode and EraseTable
 * report failure the other way round, as 1. Faults set on the simulated drive, its count of writes
 * and digests of the image show how far a failing call went.
 */
#include "scan/PartList.h"
#include "scan/Schemes/BootProgram.h"
#include "scan/TableTools.h"
#include "support/Command.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::FieldsAre;

struct Wanted {
    uint64_t start, size;
    std::string type;
    bool bootable;
    bool operator==(const Wanted&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Wanted& w) {
    return out << "{" << w.start << ", " << w.size << ", " << w.type << (w.bootable ? ", bootable}" : "}");
}

// What the tools list, without the extended partition.
std::vector<Wanted> ListedVolumes(const Image& image, uint32_t sectorSize) {
    std::vector<Wanted> volumes;
    for (const ListedPartition& p : ListTable(image, sectorSize)) {
        // Types are compared as the tools' own text, upper-case hexadecimal without leading zeros:
        // 0x0C is "C" and 0x07 is "7".
        if (p.type != "5" && p.type != "F") volumes.push_back({p.start, p.size, p.type, p.bootable});
    }
    std::ranges::sort(volumes, {}, &Wanted::start);
    return volumes;
}

std::vector<uint32_t> Statuses(const PartList* list) {
    std::vector<uint32_t> statuses;
    for (; list; list = list->next) statuses.push_back(list->partition->status);
    return statuses;
}

class MbrWriterTest : public MachineTest, public testing::WithParamInterface<uint32_t> {
protected:
    uint32_t SectorSize() const { return GetParam(); }
    // Gives sectors and not bytes, the unit that NewRecord and the tools' listings use: MiB(1) is
    // 2048 or 256.
    uint64_t MiB(uint64_t count) const { return count * kMiB / SectorSize(); }

    const Image image{512 * kMiB};
    // The comma operator fills the first 4 MiB before the image is attached, so the writer meets
    // old content there. The image must stay declared above the drive, because members are
    // initialised in the order of their declaration.
    sim::Drive& drive = (image.FillWithPattern(0, 4 * kMiB), Attach(image, GetParam()));
};

TEST_P(MbrWriterTest, WritesWhatWasFoundAsATableThatTheToolsAccept) {
    const Disks disks;
    Disk* disk = disks[0];
    // Five volumes are more than the four entries of sector 0 can hold, so some must become
    // logical. The gaps between them, at least 1 MiB wide, leave room for boot records.
    PartList* list = MakeList({
        NewRecord(*disk, MiB(1), MiB(64), 0x0C, kPartDeleted, kFsFat32),
        NewRecord(*disk, MiB(66), MiB(32), 0x07, kPartDeleted, kFsNtfs),
        NewRecord(*disk, MiB(100), MiB(16), 0x83, kPartDeleted, kFsExt4),
        NewRecord(*disk, MiB(120), MiB(16), 0x82, kPartDeleted, kFsSwap2),
        NewRecord(*disk, MiB(140), MiB(300), 0x83, kPartDeleted, kFsExt4),
    });
    const OwnedPartList table(PartStructure(disk, list));
    ASSERT_TRUE(table);
    // TestStructure reports an overlap even for this proper table, as the extended partition
    // encloses its logical ones. Its result is thus no condition for writing, and WriteMBR goes by
    // checks of its own.
    EXPECT_EQ(TestStructure(disk, table.get()), 1)
        << "the extended partition overlaps its logical partitions";
    ASSERT_EQ(WriteMBR(disk, table.get()), 1);

    ExpectSoundTable(image, SectorSize());
    EXPECT_THAT(ListedVolumes(image, SectorSize()),
                ElementsAre(Wanted{MiB(1), MiB(64), "C", true}, Wanted{MiB(66), MiB(32), "7", false},
                            Wanted{MiB(100), MiB(16), "83", false}, Wanted{MiB(120), MiB(16), "82", false},
                            Wanted{MiB(140), MiB(300), "83", false}));
    const OwnedPartList read(GetDiskCurPartList(disk));
    // The list read back has one record more than the table shows as partitions: the link that
    // leads from the first logical partition to the second.
    EXPECT_THAT(Statuses(read.get()), ElementsAre(kPartBootable, kPartPrimary, kPartPrimary, kPartExtended,
                                                  kPartLogical, kPartExtendedLink, kPartLogical));
}

TEST_P(MbrWriterTest, KeepsTheBootProgramAndTheDisksIdentity) {
    const Disks disks;
    Disk* disk = disks[0];
    // The signature makes the pattern in front of it count as a boot program worth keeping;
    // without it the writer puts in its own, as the next part of the test shows.
    image.Set(Field<uint16_t>{510}, 0xAA55);
    const Bytes before = image.Read(0, 446);
    const OwnedPartList list(MakeList({NewRecord(*disk, MiB(1), MiB(8), 0x83, kPartPrimary)}));
    // The writer needs a slot from 1 to 4 for a primary partition and refuses the list without
    // one.
    list->partition->slotNumber = 1;
    ASSERT_EQ(WriteMBR(disk, list.get()), 1);
    EXPECT_EQ(image.Read(0, 446), before) << "an old signature keeps what comes before the entries";
    EXPECT_EQ(image.Get(Field<uint16_t>{510}), 0xAA55);

    const ByteView er(reinterpret_cast<const uint8_t*>("ER"), 2);
    // Clearing the whole sector also removes the signature at 510, so nothing in it is kept and a
    // new boot program is due.
    image.Zero(0, SectorSize());
    image.Write(0, er);
    ASSERT_EQ(WriteMBR(disk, list.get()), 1);
    const Bytes fresh = image.Read(0, 446);
    Bytes program(512, 0);
    FillBootProgram(program);
    EXPECT_TRUE(std::ranges::equal(ByteView(fresh).Sub(0, 440), ByteView(program).Sub(0, 440)))
        << "the boot program, with nothing of the old sector";
    // The disk's identity lies between the program and the entries, in bytes 440 to 445, and must
    // not be filled from the program's 512-byte buffer.
    EXPECT_TRUE(ByteView(fresh).Sub(440, 6).IsZero());
    ExpectSoundTable(image, SectorSize());

    // A kept sector that begins with another scheme's signature loses it.
    image.Write(0, er);
    ASSERT_EQ(WriteMBR(disk, list.get()), 1);
    EXPECT_EQ(image.Read(0, 2), (Bytes{0, 'R'}));
}

TEST_P(MbrWriterTest, RefusesListsThatWouldDestroyDataBeforeWritingAnything) {
    const Disks disks;
    Disk* disk = disks[0];
    const auto record = [&](uint64_t start, uint64_t size, uint32_t status, uint32_t slot,
                            std::optional<uint32_t> type = {}) {
        const bool extended = status == kPartExtended || status == kPartExtendedLink;
        Partition* p = NewRecord(*disk, MiB(start), MiB(size), type.value_or(extended ? 0x05 : 0x83), status);
        p->slotNumber = slot;
        return p;
    };
    Partition* tiny = record(1, 0, kPartPrimary, 1);
    // A record's size is in bytes, so this is one byte short of a sector and would round down to
    // an entry of 0 sectors.
    tiny->size = SectorSize() - 1;
    struct Case {
        const char* what;
        std::vector<Partition*> records;
    };
    // Each record belongs to one case, since the loop hands it to an owning list. In the link case
    // the first logical partition covers 3 to 11 MiB and the second begins at 11, which leaves no
    // sector between them for its boot record. In the case of a boot record inside a primary
    // partition, the chain begins at 2 MiB while that partition runs from 1 to 9. Type 0x100
    // counts as type 0 because only its low byte would reach the table.
    const Case cases[] = {
        {"a partition over sector 0", {record(0, 8, kPartPrimary, 1)}},
        {"a chain that begins in sector 0", {record(0, 64, kPartExtended, 1), record(1, 8, kPartLogical, 5)}},
        {"a boot record inside a primary partition",
         {record(1, 8, kPartPrimary, 1), record(2, 64, kPartExtended, 2), record(16, 8, kPartLogical, 5)}},
        {"a link inside the logical partition before it",
         {record(2, 64, kPartExtended, 1), record(3, 8, kPartLogical, 5), record(11, 8, kPartLogical, 6)}},
        {"logical partitions without an extended one",
         {record(1, 8, kPartPrimary, 1), record(16, 8, kPartLogical, 5)}},
        {"a logical partition outside the extended one",
         {record(2, 8, kPartExtended, 1), record(16, 8, kPartLogical, 5)}},
        {"a primary partition in slot 5", {record(1, 8, kPartPrimary, 5)}},
        {"a primary partition without a slot", {record(1, 8, kPartPrimary, 255)}},
        {"two primary partitions in one slot",
         {record(1, 8, kPartPrimary, 1), record(16, 8, kPartPrimary, 1)}},
        // What every system would take for an unused entry, or what the writer would leave out.
        {"a primary partition of type 0", {record(1, 8, kPartPrimary, 1, 0)}},
        {"a logical partition of type 0",
         {record(2, 64, kPartExtended, 1), record(3, 8, kPartLogical, 5, 0x100)}},
        {"a partition of less than a sector", {tiny}},
        {"a partition with the status of a link", {record(1, 8, kPartExtendedLink, 1, 0x83)}},
        {"a status beyond the link's", {record(1, 8, kPartExtendedLink + 1, 1)}},
        {"logical partitions in a partition of a data type",
         {record(2, 64, kPartExtended, 1, 0x83), record(3, 8, kPartLogical, 5)}},
    };
    // Taken once for all cases: neither the digest nor the count of writes may move, so each
    // refusal has to come before the first write.
    const uint64_t digest = image.Digest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OwnedPartList list(MakeList(c.records));
        EXPECT_EQ(disk->scheme->WritePartTable(disk, list.get(), 1), 1) << "a dry run finds it too";
        EXPECT_EQ(WriteMBR(disk, list.get()), 0);
    }
    EXPECT_EQ(drive.writes, 0U);
    EXPECT_EQ(image.Digest(), digest);
}

TEST_P(MbrWriterTest, ReportsEveryWriteThatFailed) {
    const Disks disks;
    Disk* disk = disks[0];
    const OwnedPartList list(PartStructure(disk, MakeList({
                                                     NewRecord(*disk, MiB(1), MiB(8), 0x83),
                                                     NewRecord(*disk, MiB(10), MiB(8), 0x83),
                                                     NewRecord(*disk, MiB(20), MiB(8), 0x83),
                                                     NewRecord(*disk, MiB(30), MiB(8), 0x83),
                                                 })));
    ASSERT_TRUE(list);
    // PartStructure makes an extended partition even for four volumes: three stay primary and the
    // fourth becomes logical. The two assertions hold this layout fast, as the fault below is
    // aimed at the first boot record of the chain.
    const Partition& extended = *list->next->next->next->partition;
    ASSERT_EQ(extended.status, kPartExtended);
    ASSERT_EQ(list->next->next->next->next->partition->status, kPartLogical);

    drive.faults.unwritable = {{0, 1}};
    EXPECT_EQ(WriteMBR(disk, list.get()), 0) << "sector 0";
    drive.faults.unwritable = {{extended.offset / SectorSize(), 1}};
    const uint64_t writes = drive.writes;
    EXPECT_EQ(WriteMBR(disk, list.get()), 0) << "a boot record of the chain";
    // The failed attempt is counted as a write, hence one more. There is no second one, which
    // shows that the chain is written before sector 0.
    EXPECT_EQ(drive.writes, writes + 1) << "sector 0 is not made to point to a chain that is not there";
    drive.faults.unwritable.clear();
    drive.faults.failsFlush = true;
    EXPECT_EQ(WriteMBR(disk, list.get()), 0) << "the flush";
    drive.faults.failsFlush = false;
    EXPECT_EQ(WriteMBR(disk, list.get()), 1);
    ExpectSoundTable(image, SectorSize());
}

TEST_P(MbrWriterTest, BootCodeAndErasingLeaveAnUnreadableSector0Alone) {
    const Disks disks;
    Disk* disk = disks[0];
    MakeTable(
        image, SectorSize(),
        "label: dos\nstart=" + std::to_string(MiB(1)) + ", size=" + std::to_string(MiB(8)) + ", type=83\n");
    const std::vector<ListedPartition> listed = ListTable(image, SectorSize());
    ASSERT_EQ(disk->scheme->WriteBootCode(disk), 0);
    EXPECT_EQ(ListTable(image, SectorSize()), listed);
    Bytes program(512, 0);
    FillBootProgram(program);
    const Bytes start(program.begin(), program.begin() + 2);
    EXPECT_EQ(image.Read(0, 2), start);

    // With sector 0 unreadable, neither call could keep the part it must not touch, the table in
    // one case and the boot program in the other. Both fail without trying a write.
    drive.faults.unreadable = {{0, 1}};
    const uint64_t writes = drive.writes;
    EXPECT_EQ(disk->scheme->WriteBootCode(disk), 1);
    EXPECT_EQ(disk->scheme->EraseTable(disk), 1);
    EXPECT_EQ(drive.writes, writes);
    drive.faults.unreadable.clear();
    EXPECT_EQ(disk->scheme->EraseTable(disk), 0);
    EXPECT_TRUE(ListTable(image, SectorSize()).empty());
    // Erasing removes the entries but not the boot program that WriteBootCode put before them.
    EXPECT_EQ(image.Read(0, 2), start);

    // A GPT loses its primary header's signature too, and a failure to erase it counts.
    MakeTable(image, SectorSize(),
              "label: gpt\nstart=" + std::to_string(MiB(1)) + ", size=" + std::to_string(MiB(8)) + "\n");
    // Sector 1 holds the primary GPT header. After the failure a second call still finds and
    // clears it, so an erase can be repeated.
    drive.faults.unwritable = {{1, 1}};
    EXPECT_EQ(disk->scheme->EraseTable(disk), 1);
    drive.faults.unwritable.clear();
    EXPECT_EQ(disk->scheme->EraseTable(disk), 0);
    // The signature of a GPT header is its first 8 bytes.
    EXPECT_TRUE(image.Read(SectorSize(), 8) == Bytes(8, 0));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, MbrWriterTest, testing::Values(512, 4096));

using ChainTest = MachineTest;

TEST_F(ChainTest, PutsEachLinkAtTheTrackBeforeTheNextLogicalPartition) {
    const Image image(64 * kMiB);
    Attach(image);
    const Disks disks;
    Partition* extended = NewRecord(*disks[0], 500, 1500, 0x05, kPartExtended);
    extended->slotNumber = 1;
    // Only the extended partition gets a slot by hand; the tools number the logical ones 5 and 6
    // by their place in the chain.
    const OwnedPartList list(MakeList({extended, NewRecord(*disks[0], 600, 400, 0x83, kPartLogical),
                                       NewRecord(*disks[0], 1080, 420, 0x83, kPartLogical)}));
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    ExpectSoundTable(image, 512);
    // The first sector of the track before the one that holds sector 1079.
    EXPECT_EQ(image.Get(Field<uint32_t>{462 + 8}, 500 * 512), 1008U - 500);
    EXPECT_EQ(image.Get(Field<uint32_t>{446 + 8}, 1008 * 512), 1080U - 1008);
    EXPECT_THAT(ListTable(image, 512), ElementsAre(FieldsAre(1, 500, 1500, "5", "", "", false),
                                                   FieldsAre(5, 600, 400, "83", "", "", false),
                                                   FieldsAre(6, 1080, 420, "83", "", "", false)));
}

using GptRetiringTest = MachineTest;

TEST_F(GptRetiringTest, LeavesNoGptBesideTheNewTable) {
    const Image image(256 * kMiB);
    image.FillWithPattern();
    sim::Drive& drive = Attach(image);
    // The backup GPT header lies in the last sector of the disk, here 524287.
    const uint64_t lastSector = image.Size() / 512 - 1;
    const Disks disks;
    Partition* volume = NewRecord(*disks[0], 2048, 16 * 2048, 0x83, kPartPrimary);
    volume->slotNumber = 1;
    const OwnedPartList list(MakeList({volume}));

    // Without a GPT, nothing but sector 0 changes.
    const uint64_t beyond = image.Digest(512, image.Size() - 512);
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    EXPECT_EQ(image.Digest(512, image.Size() - 512), beyond);

    // A table that protects a GPT keeps it.
    image.Zero(0, 512);
    MustRun({"sgdisk", "-n", "1:1M:+16M", "-t", "1:8300", image.Path()});
    // Type 0xEE from sector 1 to the end of the disk marks the table as one that protects a GPT.
    // By this entry the writer tells that the headers must stay.
    Partition* protective = NewRecord(*disks[0], 1, lastSector, 0xEE, kPartPrimary);
    protective->slotNumber = 1;
    const OwnedPartList hybrid(MakeList({protective}));
    ASSERT_EQ(WriteMBR(disks[0], hybrid.get()), 1);
    EXPECT_THAT(
        MustRun({"sgdisk", "-v", image.Path()}),
        testing::AllOf(testing::HasSubstr("No problems found"), testing::Not(testing::HasSubstr("MBR"))));

    // Each header that could not be retired counts as a failed write.
    for (const uint64_t header : {uint64_t{1}, lastSector}) {
        SCOPED_TRACE(header);
        drive.faults.unwritable = {{header, 1}};
        EXPECT_EQ(WriteMBR(disks[0], list.get()), 0);
    }
    drive.faults.unwritable.clear();
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    EXPECT_THAT(RunCommand({"sgdisk", "-v", image.Path()}).output,
                testing::HasSubstr("Found invalid GPT and valid MBR"));
    EXPECT_THAT(MustRun({"fdisk", "-l", image.Path()}), testing::HasSubstr("Disklabel type: dos"));
    ExpectSoundTable(image, 512);
    EXPECT_THAT(ListTable(image, 512), ElementsAre(FieldsAre(1, 2048, 16 * 2048, "83", "", "", false)));
}

using LargeDiskTest = MachineTest;

TEST_F(LargeDiskTest, SaturatesTheSectorCountAndRefusesAStartBeyond32Bits) {
    const Image image(3 * kTiB);
    sim::Drive& drive = Attach(image);
    const Disks disks;
    Partition* large = NewRecord(*disks[0], 2048, uint64_t{5} << 31, 0x07, kPartPrimary);
    large->slotNumber = 1;
    const OwnedPartList list(MakeList({large}));
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    // The sector count has 32 bits and is written as its maximum when the size needs more. Keeping
    // just the low bits would give 0x80000000, a much smaller partition that looks plausible.
    EXPECT_EQ(image.Get(Field<uint32_t>{446 + 12}), 0xFFFFFFFFU);
    EXPECT_EQ(image.Get(Field<uint8_t>{446 + 7}), 0xFFU) << "its end lies beyond cylinder 1023";

    const uint64_t writes = drive.writes;
    // A start of 2^32 sectors, 2 TiB, is one more than the field can hold. Unlike a size it cannot
    // be saturated, since the entry would then point at other data, so the list is refused before
    // any write.
    large->offset = (uint64_t{1} << 32) * 512;
    EXPECT_EQ(WriteMBR(disks[0], list.get()), 0);
    EXPECT_EQ(drive.writes, writes);
}

}  // namespace
}  // namespace lostpart::test
