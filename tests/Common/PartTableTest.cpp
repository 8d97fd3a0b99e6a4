/*
 * Checks how the partition table of a simulated disk is walked: the primaries first, then the
 * chain of records inside the extended partition. A test writes entries into an image, attaches it
 * and opens the disk; Primaries and Logicals then call the table until it has no more to give.
 * Tests change the image between walks, and close and open the table again before the next one.
 */
#include "Common/PartTable.h"
#include "Common/Tables.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::HasSubstr;

struct Found {
    uint8_t type;
    uint64_t start;
    bool operator==(const Found&) const = default;
};

// GoogleTest calls this to show a value in a failure; the cast prints the type as a number instead
// of a character.
void PrintTo(const Found& found, std::ostream* out) { *out << int(found.type) << "@" << found.start; }

class PartTableTest : public MachineTest {
protected:
    // The table is made by CreatePartTable and given back through Release, not delete; it is
    // closed first, also when a test has closed it already.
    ~PartTableTest() override {
        table->Close();
        table->Release();
    }

    // Byte 4 of an MBR entry is the partition type. The start is taken from the entry as it
    // stands, since primaries count from the start of the disk.
    std::vector<Found> Primaries() {
        std::vector<Found> found;
        PartTableEntry entry{};
        while (table->QueryMainTableNextItem(&entry)) found.push_back({entry[4], EntryStart(entry)});
        return found;
    }

    // The start comes from the table and not from the entry, because a logical partition's entry
    // counts from the record that holds it.
    std::vector<Found> Logicals() {
        std::vector<Found> found;
        PartTableEntry entry{};
        uint64_t start = 0;
        while (table->QueryExtTableNextItem(&entry, &start)) found.push_back({entry[4], start});
        return found;
    }

    IPartTable* table = CreatePartTable();
};

TEST_F(PartTableTest, WalksThePrimariesAndThenTheChainOfLogicalPartitions) {
    const Image image(64 * kMiB);
    WriteSampleMbr(image);
    Attach(image);
    // The first round runs with the driver and the second without it; both must give the same
    // lists.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(table->Open(0));
        EXPECT_EQ(Primaries(), (std::vector<Found>{{0x07, 2048}, {0x83, 65536}}));
        EXPECT_EQ(Logicals(), (std::vector<Found>{{0x07, 10240}, {0x83, 14336}}));
        EXPECT_TRUE(table->Close());
        // Without the driver, and before Windows 6.0, the table is still read.
        machine.driverLoaded = false;
    }
    machine.version = {5, 1, 2600};
    ASSERT_TRUE(table->Open(0));
    EXPECT_EQ(Primaries().size(), 2U);
    EXPECT_EQ(LogText(), "");
}

TEST_F(PartTableTest, FollowsLinksPastEmptyRecordsAndStopsAtALoop) {
    const Image image(64 * kMiB);
    SetMbrEntry(image, 0, 2, 0x0F, 100000, 20000);
    // Links count from the start of the extended partition: 100000 + 5000 leads to the record at
    // 105000, whose entry at 63 gives 105063. This first record holds only a link and yields no
    // partition.
    SetMbrEntry(image, 100000 * 512, 1, 0x05, 5000, 100);
    SetMbrEntry(image, 105000 * 512, 0, 0x07, 63, 10);
    Attach(image);
    ASSERT_TRUE(table->Open(0));
    EXPECT_EQ(Primaries(), std::vector<Found>{});
    EXPECT_EQ(Logicals(), (std::vector<Found>{{0x07, 105063}}));

    // The last record links back to the first, and every record holds a partition: 101 are read
    // and given, and the 102nd read ends the walk.
    SetMbrEntry(image, 100000 * 512, 0, 0x07, 63, 10);
    // A link of 0 leads to 100000 + 0, the first record again.
    SetMbrEntry(image, 105000 * 512, 1, 0x05, 0, 100);
    table->Close();
    ASSERT_TRUE(table->Open(0));
    // The result is not needed, but the walk through the primaries has to come before the logical
    // ones.
    Primaries();
    EXPECT_EQ(Logicals().size(), 101U);
    EXPECT_THAT(LogText(), HasSubstr("PartTable.cpp("));
    EXPECT_THAT(LogText(), HasSubstr("): Partition table is a loop\r\n"));
}

TEST_F(PartTableTest, ASeekThatFailsIsLoggedOnce) {
    const Image image(kMiB);
    SetMbrEntry(image, 0, 0, 0x05, 10, 100);
    sim::Drive& drive = Attach(image);
    ASSERT_TRUE(table->Open(0));
    EXPECT_EQ(Primaries(), std::vector<Found>{});
    // Set after the primaries have been read, so the failure meets the walk of the chain.
    drive.faults.failsSeek = true;
    EXPECT_EQ(Logicals(), std::vector<Found>{});
    const std::string log = LogText();
    EXPECT_THAT(log, testing::StartsWith("[25      ][2024-03-09 14:05:06] PartTable.cpp("));
    EXPECT_THAT(log, testing::EndsWith("): Set file pointer to fail in QueryExtTableNextItem.\r\n"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// Entries count in sectors of 4096 bytes here: the record lies at byte 10 * 4096, and its entry at
// 2 gives sector 10 + 2 = 12.
TEST_F(PartTableTest, ReadsRecordsBySectorsOfTheDisk) {
    const Image image(4 * kMiB);
    SetMbrEntry(image, 0, 0, 0x05, 10, 100);
    SetMbrEntry(image, 10 * 4096, 0, 0x0C, 2, 50);
    Attach(image, 4096);
    ASSERT_TRUE(table->Open(0));
    EXPECT_EQ(Primaries(), std::vector<Found>{});
    EXPECT_EQ(Logicals(), (std::vector<Found>{{0x0C, 12}}));
}

TEST_F(PartTableTest, ADiskWithoutSignatureOrThatCannotBeReadHasNoPartitions) {
    const Image image(kMiB);
    Attach(image).faults.unreadable = {{0, 1}};
    // Only one disk is attached, so number 1 does not open. Disk 0 opens even though its first
    // sector cannot be read; the failure shows as an empty list and a log line.
    EXPECT_FALSE(table->Open(1));
    ASSERT_TRUE(table->Open(0));
    EXPECT_EQ(Primaries(), std::vector<Found>{});
    EXPECT_THAT(LogText(), HasSubstr("): Read MBR to fail."));

    machine.drives[0]->faults.unreadable.clear();
    SetMbrEntry(image, 0, 0, 0x05, 10, 100);
    // The entry is valid, so it is the missing signature alone that leaves both lists empty, and
    // this time nothing is logged.
    image.Set(MbrEntry::kSignature, uint16_t{0}, 0);
    table->Close();
    ASSERT_TRUE(table->Open(0));
    const std::string before = LogText();
    EXPECT_EQ(Primaries(), std::vector<Found>{});
    EXPECT_EQ(Logicals(), std::vector<Found>{});
    EXPECT_EQ(LogText(), before);
}

}  // namespace
}  // namespace lostpart::test
