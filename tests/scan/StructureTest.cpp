/*
 * Checks how PartStructure turns deleted partition records into an MBR layout, and which lists it
 * refuses. Records placed in sectors go as a linked list to PartStructure; its result is judged by
 * the statuses left in the records and, once WriteMBR has put it on the image, by outside
 * partition tools. TestStructure is also called directly on statuses set by hand. A drive has to
 * be attached before Disks is built, because the disk list is made at that moment.
 */
#include "scan/PartList.h"
#include "scan/TableTools.h"
#include "support/HostLists.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAreArray;

struct Placed {
    uint64_t start, sectors;
    FsKind kind = kFsNone;
};

struct StatusCase {
    const char* what;
    std::vector<Placed> records;
    std::vector<uint32_t> statuses;  // of the records after the choice, extended partitions left out
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.what; }

constexpr uint64_t M = 2048;  // sectors in a mebibyte
// One cylinder of 255 heads by 63 sectors is 16065 sectors, so a start of kCylinder + 63 is sector
// 16128, one track into the second cylinder.
constexpr uint64_t kCylinder = 255 * 63;

class StructureTest : public MachineTest {
protected:
    PartList* MakeRecords(Disk& disk, const std::vector<Placed>& placed) const {
        std::vector<Partition*> records;
        for (const Placed& p : placed)
            records.push_back(NewRecord(disk, p.start, p.sectors, 0x83, kPartDeleted, p.kind));
        return MakeList(records);
    }

    static std::vector<uint32_t> VolumeStatuses(const PartList* list) {
        std::vector<uint32_t> statuses;
        for (; list; list = list->next) {
            // The extended entry is added by PartStructure and has no counterpart among the
            // records placed, so it is left out to let the rest compare one for one.
            if (list->partition->status != kPartExtended) statuses.push_back(list->partition->status);
        }
        return statuses;
    }

    const Image image{512 * kMiB};
    sim::Drive& drive = Attach(image);
};

class StatusChoiceTest : public StructureTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusChoiceTest, MakesATableThatTheToolsAccept) {
    const StatusCase& c = GetParam();
    const Disks disks;
    const OwnedPartList table(PartStructure(disks[0], MakeRecords(*disks[0], c.records)));
    ASSERT_TRUE(table);
    EXPECT_THAT(VolumeStatuses(table.get()), ElementsAreArray(c.statuses));
    ASSERT_EQ(WriteMBR(disks[0], table.get()), 1);
    ExpectSoundTable(image, 512);
    // The tools list the extended partition as an entry of its own: five records with two logical
    // ones give 6 entries, four primary ones give 4.
    EXPECT_EQ(ListTable(image, 512).size(),
              c.records.size() + (std::ranges::count(c.statuses, kPartLogical) ? 1 : 0));
}

constexpr uint32_t P = kPartPrimary, B = kPartBootable, L = kPartLogical;

// A logical partition needs a free sector ahead of it for its boot record. In the third case the
// fourth record ends at 28 M + 8 M = 36 M, just where the fifth starts, so the fifth has to be
// primary while the three before it, with gaps of 1 M, can be logical.
const StatusCase kStatusCases[] = {
    {"aligned with gaps: three primary, the rest logical",
     {{M, 8 * M}, {10 * M, 8 * M}, {20 * M, 8 * M}, {30 * M, 8 * M}, {40 * M, 8 * M}},
     {B, P, P, L, L}},
    {"four adjacent, aligned: all primary",
     {{M, 8 * M}, {9 * M, 8 * M}, {17 * M, 8 * M}, {25 * M, 8 * M}},
     {B, P, P, P}},
    {"primary, three logical, adjacent primary",
     {{M, 8 * M}, {10 * M, 8 * M}, {19 * M, 8 * M}, {28 * M, 8 * M}, {36 * M, 8 * M}},
     {B, L, L, L, P}},
    {"cylinder layout: a run of two that may be logical",
     {{63, 10000}, {kCylinder + 63, 10000}, {2 * kCylinder + 63, 10000}},
     {B, L, L}},
    {"a swap area is not made bootable",
     {{63, 10000, kFsSwap1}, {kCylinder + 63, 10000}, {2 * kCylinder + 63, 10000}},
     {P, L, L}},
    {"one that may not be logical, one that may", {{63, 10000}, {20000, 999}}, {B, L}},
};
INSTANTIATE_TEST_SUITE_P(Layouts, StatusChoiceTest, testing::ValuesIn(kStatusCases));

TEST_F(StructureTest, RoundsSizesToTheUnitOfTheLayout) {
    const Disks disks;
    PartList* list = MakeRecords(*disks[0], {{63, 100 * M}, {200 * M, 8 * M}});
    Partition& first = *list->partition;
    Partition& second = *list->next->partition;
    first.size -= 1;
    // 8 MiB less 1000 bytes ends inside a sector; rounding up to a multiple of 512 gives 8 MiB
    // less 512.
    second.size -= 1000;
    const OwnedPartList table(PartStructure(disks[0], list));
    ASSERT_TRUE(table);
    EXPECT_EQ(first.size, 100 * kMiB) << "up to the end of the sector that holds its last byte";
    EXPECT_EQ(second.size, 8 * kMiB - 512);

    PartList* aligned = MakeRecords(*disks[0], {{M, 8 * M}, {10 * M, 8 * M}});
    const OwnedPartList same(PartStructure(disks[0], aligned));
    EXPECT_EQ(same->partition->size, 8 * kMiB);
}

TEST_F(StructureTest, RefusesWithoutTakingTheListAway) {
    const Disks disks;
    // Overlapping records keep their statuses and are refused.
    const OwnedPartList overlapping(MakeRecords(*disks[0], {{M, 8 * M}, {5 * M, 8 * M}}));
    overlapping->partition->status = kPartPrimary;
    overlapping->next->partition->status = kPartPrimary;
    EXPECT_EQ(PartStructure(disks[0], overlapping.get()), nullptr);
    EXPECT_EQ(TestStructure(disks[0], overlapping.get()), 1);
    EXPECT_EQ(overlapping->next->partition->status, kPartPrimary);

    // Six adjacent partitions fit no layout: every one is deleted, and nothing is freed.
    const OwnedPartList crowded(
        MakeRecords(*disks[0], {{M, M}, {2 * M, M}, {3 * M, M}, {4 * M, M}, {5 * M, M}, {6 * M, M}}));
    // Only the first has free sectors ahead of it, so the other five would all need primary
    // entries, and an MBR holds four.
    EXPECT_EQ(PartStructure(disks[0], crowded.get()), nullptr);
    EXPECT_THAT(VolumeStatuses(crowded.get()), testing::Each(kPartDeleted));
    EXPECT_EQ(Records(crowded.get()).size(), 6U);

    const OwnedPartList gpt(MakeRecords(*disks[0], {{M, 8 * M}, {5 * M, 8 * M}}));
    gpt->partition->status = gpt->next->partition->status = kPartPrimary;
    const Disks gptDisks(true);
    EXPECT_EQ(PartStructure(gptDisks[0], gpt.get()), nullptr);
}

TEST_F(StructureTest, ValidationCountsEntriesAndRoomForBootRecords) {
    const Disks disks;
    const auto valid = [&](std::vector<uint32_t> statuses, std::vector<Placed> placed) {
        const OwnedPartList list(MakeRecords(*disks[0], placed));
        size_t index = 0;
        for (PartList* node = list.get(); node; node = node->next)
            node->partition->status = statuses[index++];
        return TestStructure(disks[0], list.get()) == 0;
    };
    const std::vector<Placed> five = {{M, M}, {3 * M, M}, {5 * M, M}, {7 * M, M}, {9 * M, M}};
    EXPECT_FALSE(valid({P, P, P, P, P}, five));
    // Three primary entries and the extended one that holds both logical partitions fill the four
    // of an MBR.
    EXPECT_TRUE(valid({B, P, P, L, L}, five));
    EXPECT_FALSE(valid({B, B, P, L, L}, five)) << "two bootable";
    // One extended partition around both runs would also enclose the primary one at 3 M.
    EXPECT_FALSE(valid({L, P, L, P, P}, five)) << "two runs of logical partitions";
    EXPECT_FALSE(valid({P, L}, {{M, M}, {2 * M, M}})) << "no room for the boot record";
    // The first partition ends before sector 4096, which stays free when the second starts at
    // 4097.
    EXPECT_TRUE(valid({P, L}, {{M, M}, {2 * M + 1, M}}));
    EXPECT_TRUE(valid({}, {}));
}

TEST_F(StructureTest, KeepsTheExtendedPartitionAroundItsLogicalPartitionsAndOnTheDisk) {
    struct Case {
        const char* what;
        uint64_t diskSectors;
        std::vector<Placed> records;
    };
    // Cylinders have 16065 sectors. In the first case 130 whole ones end at 2088450, before the
    // last partition's end at 2095104. In the second the last partition ends at 1999001, within a
    // cylinder that runs to 2008125 on a disk of 2000000 sectors.
    const Case cases[] = {
        // Three primary partitions leave the wide rule, which would end at the last whole cylinder.
        {"a disk that ends within a cylinder",
         1024 * M,
         {{M, 8 * M}, {10 * M, 8 * M}, {20 * M, 8 * M}, {976 * M, 47 * M}}},
        // The tight rule would end with the last partition's cylinder, beyond the disk.
        {"a cylinder that the disk does not finish", 2'000'000, {{2048, 100000}, {1'990'000, 9001}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // disks[0] has to be the image of this case, so drives attached earlier go first.
        machine.drives.clear();
        const Image disk(c.diskSectors * 512);
        Attach(disk);
        const Disks disks;
        const OwnedPartList table(PartStructure(disks[0], MakeRecords(*disks[0], c.records)));
        ASSERT_TRUE(table);
        const Partition* extended = nullptr;
        for (const Partition* p : Records(table.get())) {
            if (p->status == kPartExtended) extended = p;
        }
        ASSERT_TRUE(extended);
        const Placed& last = c.records.back();
        EXPECT_GE(extended->offset + extended->size, (last.start + last.sectors) * 512);
        EXPECT_LE(extended->offset + extended->size, disk.Size());
        ASSERT_EQ(WriteMBR(disks[0], table.get()), 1);
        ExpectSoundTable(disk, 512);
    }
}

}  // namespace
}  // namespace lostpart::test
