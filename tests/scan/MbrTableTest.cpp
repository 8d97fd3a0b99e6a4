/*
 * Checks how a DOS partition table is read, against what outside tools report for the same image.
 * The parameterised tests put a table on an image, attach it and only then make Disks, from which
 * they take the disk under test. GetDiskCurPartList and ListTable are both reduced to Row, counted
 * in sectors, so that two independent readings meet in one comparison. The table is read anew at
 * each GetDiskCurPartList, which lets a test patch the image and ask again. Further tests call the
 * scheme's methods on loose records and contradict an entry's cylinder, head and sector address.
 */
#include "scan/PartList.h"
#include "scan/TableTools.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAreArray;

// A host's view of one record, to compare with what the tools list.
struct Row {
    uint64_t start, size;
    uint32_t type, status, slot;
    bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{" << r.start << ", " << r.size << ", 0x" << std::hex << r.type << std::dec << ", status "
               << r.status << ", slot " << r.slot << "}";
}

// Whole division turns byte offsets and sizes into sectors: 1 MiB gives 2048 at 512-byte sectors
// and 256 at 4096. A null list gives no rows.
std::vector<Row> Rows(const PartList* list, uint32_t sectorSize) {
    std::vector<Row> rows;
    for (; list; list = list->next) {
        const Partition& p = *list->partition;
        rows.push_back({p.offset / sectorSize, p.size / sectorSize, p.mbrType, p.status, p.slotNumber});
    }
    return rows;
}

// The records of the tools' listing that a table holds, without the links between boot records.
std::vector<Row> ListedRows(const Image& image, uint32_t sectorSize) {
    std::vector<Row> rows;
    for (const ListedPartition& p : ListTable(image, sectorSize)) {
        const uint32_t slot = p.number;
        // The type arrives as hexadecimal text, so "83" becomes 0x83; stoul throws on text that it
        // cannot read as a number.
        const auto type = static_cast<uint32_t>(std::stoul(p.type, nullptr, 16));
        const bool extended = type == 0x05 || type == 0x0F || type == 0x85;
        // The listing has no status, so one is derived, and the order of the choices decides: an
        // extended type wins over the slot, and a slot above 4 wins over the boot flag. Type 7 in
        // slot 2 without the flag becomes kPartPrimary.
        const uint32_t status = extended     ? kPartExtended
                                : slot > 4   ? kPartLogical
                                : p.bootable ? kPartBootable
                                             : kPartPrimary;
        rows.push_back({p.start, p.size, type, status, slot});
    }
    // The test compares row by row, so these must stand in the order of the list that was read: by
    // start, then by size.
    std::ranges::sort(rows, {}, [](const Row& r) { return std::tie(r.start, r.size); });
    return rows;
}

// Works on a copy, so the caller keeps the full rows and can count the links as the difference
// between the two sizes.
std::vector<Row> WithoutLinks(std::vector<Row> rows) {
    std::erase_if(rows, [](const Row& r) { return r.status == kPartExtendedLink; });
    return rows;
}

class MbrTableTest : public MachineTest, public testing::WithParamInterface<uint32_t> {
protected:
    uint32_t SectorSize() const { return GetParam(); }
    uint64_t Sectors(uint64_t bytes) const { return bytes / SectorSize(); }
};

TEST_P(MbrTableTest, ReadsWhatSfdiskWrote) {
    const Image image(512 * kMiB);
    const uint64_t mib = Sectors(kMiB);
    // Two primary partitions, then an extended one over the rest with three logical partitions
    // inside. Three logical partitions need three boot records, and so two links.
    MakeTable(image, SectorSize(),
              "label: dos\n"
              "start=" +
                  std::to_string(mib) + ", size=" + std::to_string(64 * mib) +
                  ", type=c, bootable\n"
                  "size=" +
                  std::to_string(32 * mib) +
                  ", type=7\n"
                  "type=5\n"
                  "size=" +
                  std::to_string(16 * mib) +
                  ", type=83\n"
                  "size=" +
                  std::to_string(16 * mib) +
                  ", type=82\n"
                  "type=b\n");
    Attach(image, SectorSize());
    const Disks disks;
    const OwnedPartList list(GetDiskCurPartList(disks[0]));
    const std::vector<Row> rows = Rows(list.get(), SectorSize());
    EXPECT_THAT(WithoutLinks(rows), ElementsAreArray(ListedRows(image, SectorSize())));
    EXPECT_EQ(rows.size() - WithoutLinks(rows).size(), 2U) << "a link in each boot record but the last";

    // Written back as it was read, the table lists the same partitions.
    const std::vector<ListedPartition> listed = ListTable(image, SectorSize());
    // Clears the four entries and the signature at 510, so that what the tools list from sector 0
    // afterwards can only come from WriteMBR.
    image.Zero(0, 512);
    ASSERT_EQ(WriteMBR(disks[0], list.get()), 1);
    ExpectSoundTable(image, SectorSize());
    std::vector<ListedPartition> rewritten = ListTable(image, SectorSize());
    EXPECT_EQ(rewritten, listed);
}

TEST_P(MbrTableTest, EndsAChainThatLeadsBackAndOneThatRunsLong) {
    const Image image(64 * kMiB);
    MakeTable(image, SectorSize(), "label: dos\nstart=" + std::to_string(Sectors(kMiB)) + ", type=5\n");
    // Thirty boot records, each with a logical partition and a link to the next; the last leads back.
    const uint64_t base = kMiB;
    for (uint32_t index = 0; index < 30; ++index) {
        Bytes record(512);
        const MutableByteView view(record);
        const uint64_t here = index * kMiB;
        view.Set(Field<uint8_t>{446 + 4}, 0x83);
        // The start of a logical partition counts from its own boot record, so it is the same 512
        // KiB in all thirty.
        view.Set(Field<uint32_t>{446 + 8}, static_cast<uint32_t>(Sectors(512 * kKiB)));
        view.Set(Field<uint32_t>{446 + 12}, static_cast<uint32_t>(Sectors(256 * kKiB)));
        view.Set(Field<uint8_t>{462 + 4}, 0x05);
        // A link counts from the start of the extended partition, not from this record. Record 0
        // therefore stores 1 MiB, or 2048 sectors of 512 bytes, and a 0 in record 29 names the
        // first record again.
        view.Set(Field<uint32_t>{462 + 8}, static_cast<uint32_t>(Sectors(index == 29 ? 0 : here + kMiB)));
        view.Set(Field<uint32_t>{462 + 12}, static_cast<uint32_t>(Sectors(kMiB)));
        view.Set(Field<uint16_t>{510}, 0xAA55);
        image.Write(base + here, record);
    }
    Attach(image, SectorSize());
    const Disks disks;
    const OwnedPartList list(GetDiskCurPartList(disks[0]));
    const auto rows = Rows(list.get(), SectorSize());
    const auto logicals = std::ranges::count_if(rows, [](const Row& r) { return r.status == kPartLogical; });
    // Thirty logical partitions are on the disk but 25 are listed, so length ends this chain; the
    // loop of two records below is ended by its repetition.
    EXPECT_EQ(logicals, 25) << "numbered 5 to 29";
    EXPECT_EQ(WithoutLinks(rows).back().slot, 29U);

    // A chain of two records that point to each other.
    image.Set(Field<uint32_t>{462 + 8}, 0, base + kMiB);
    const OwnedPartList looped(GetDiskCurPartList(disks[0]));
    EXPECT_EQ(std::ranges::count_if(Rows(looped.get(), SectorSize()),
                                    [](const Row& r) { return r.status == kPartLogical; }),
              2);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, MbrTableTest, testing::Values(512, 4096));

}  // namespace
}  // namespace lostpart::test

namespace lostpart::test {
namespace {

using MbrOperationsTest = MachineTest;

TEST_F(MbrOperationsTest, CyclesStatusesAndTypes) {
    const Image image(64 * kMiB);
    Attach(image);
    const Disks disks;
    Disk* disk = disks[0];
    const PartScheme& mbr = *disk->scheme;
    Partition record = BlankPartition(disk->scheme);
    record.offset = 255 * 63 * 512;  // head 0 of cylinder 1: no room for a boot record before it
    record.status = kPartBootable;
    // Bootable leads straight to deleted here, as logical is passed over for want of a boot
    // record's place.
    mbr.StatusUp(disk, &record);
    EXPECT_EQ(record.status, kPartDeleted);
    mbr.StatusDown(disk, &record);
    EXPECT_EQ(record.status, kPartBootable);
    // One track further on, at head 1, a boot record fits before the partition, and logical
    // appears between bootable and deleted.
    record.offset += 63 * 512;
    mbr.StatusUp(disk, &record);
    EXPECT_EQ(record.status, kPartLogical);
    mbr.StatusUp(disk, &record);
    EXPECT_EQ(record.status, kPartDeleted);

    // SetTypeByte returns 1 for a refusal and 0 for success. It refuses an extended type, and
    // 0x100, which does not fit in one byte.
    EXPECT_EQ(mbr.SetTypeByte(&record, 0x85), 1);
    EXPECT_EQ(mbr.SetTypeByte(&record, 0x100), 1);
    EXPECT_EQ(mbr.SetTypeByte(&record, 0x83), 0);
    EXPECT_EQ(mbr.GetTypeByte(&record), 0x83U);
    EXPECT_STREQ(mbr.GetTypeName(&record), "Linux");
    // A type can count as known and still have no name, so a caller must be ready for null from
    // GetTypeName.
    record.mbrType = 0x08;
    EXPECT_EQ(mbr.GetTypeName(&record), nullptr);
    EXPECT_EQ(mbr.HasKnownType(&record), 1);
    record.mbrType = 0xFF;
    EXPECT_EQ(mbr.HasKnownType(&record), 0);

    const Disks gpt(true);
    Partition entry = BlankPartition(gpt[0]->scheme);
    // The reverse of type 0x08 above: the blank entry gets a text for its name although its type
    // is unknown.
    EXPECT_STREQ(gpt[0]->scheme->GetTypeName(&entry), "xxx");
    EXPECT_EQ(gpt[0]->scheme->HasKnownType(&entry), 0);
    gpt[0]->scheme->StatusUp(gpt[0], &entry);
    EXPECT_EQ(entry.status, kPartPrimary);
}

TEST_F(MbrOperationsTest, FindsWhereAnEntrysAddressesContradictIt) {
    const Image image(16 * kGiB);
    Attach(image);
    const Disks disks;
    MakeTable(image, 512,
              "label: dos\nstart=2048, size=20480, type=83\nstart=20000000, size=20480, type=83\n");
    const OwnedPartList list(GetDiskCurPartList(disks[0]));
    ASSERT_EQ(Records(list.get()).size(), 2U);
    // With 255 heads and 63 sectors a track, sector 2048 is cylinder 0, head 32, sector 33. Sector
    // 20000000 falls on cylinder 1244, more than the ten bits of a cylinder field can hold.
    EXPECT_EQ(list->partition->chsError, 0U);
    EXPECT_EQ(list->next->partition->chsError, 0U) << "beyond cylinder 1023 the largest address agrees";

    // This address means sector 1 of the disk, while the entry's 32-bit start still says 2048.
    image.Write(446 + 1, Bytes{0x00, 0x02, 0x00});  // start head 0, sector 2, cylinder 0
    const OwnedPartList wrong(GetDiskCurPartList(disks[0]));
    EXPECT_EQ(wrong->partition->chsError, 6U);
    // Only the sector byte changes. Sectors in such an address count from 1, so 0 is no address at
    // all and gets another code than a mere mismatch.
    image.Write(446 + 2, Bytes{0x00});  // sector 0
    const OwnedPartList worse(GetDiskCurPartList(disks[0]));
    EXPECT_EQ(worse->partition->chsError, 1U);
}

}  // namespace
}  // namespace lostpart::test
