/*
 * Checks CNtfsBit, a bitmap in the bit order of NTFS, by setting and clearing ranges and comparing
 * the raw bytes. A range outside the array must change nothing, and a failed allocation must leave
 * the object empty.
 */
#include "Ntfs/Records/NtfsBit.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

class NtfsBitTest : public MachineTest {
protected:
    ~NtfsBitTest() override { bits.Free(); }

    std::vector<uint8_t> Contents() const {
        return {bits.GetBuffer(), bits.GetBuffer() + bits.GetByteCount()};
    }

    CNtfsBit bits;
};

TEST_F(NtfsBitTest, KeepsTheBitsInTheOrderOfTheDisk) {
    // 13 bits round up to two bytes.
    ASSERT_TRUE(bits.Create(13));
    EXPECT_EQ(bits.GetBitCount(), 13);
    EXPECT_THAT(Contents(), ElementsAre(0x00, 0x00));
    // Bit 0 is a byte's lowest, so bits 8 to 12 fill the low five bits of the second byte: 0x1F.
    bits.SetRange(8, 5);
    EXPECT_THAT(Contents(), ElementsAre(0x00, 0x1F));
    bits.SetRange(3, 2);
    // Clearing bits 9 and 10 takes 0x06 from 0x1F and leaves 0x19; bits 3 and 4 make the 0x18.
    bits.ClearRange(9, 2);
    EXPECT_THAT(Contents(), ElementsAre(0x18, 0x19));
    EXPECT_TRUE(bits.IsRangeSet(3, 2));
    EXPECT_FALSE(bits.IsRangeSet(2, 2));
    EXPECT_FALSE(bits.IsRangeSet(8, 3));
    EXPECT_TRUE(bits.IsRangeSet(0, 0)) << "an empty range";
}

TEST_F(NtfsBitTest, RefusesRangesThatLeaveTheArray) {
    ASSERT_TRUE(bits.Create(64));
    bits.SetRange(0, 0);
    EXPECT_THAT(Contents(), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_THAT(LogText(), Not(HasSubstr("Set Bitmap failed.")));

    bits.SetRange(60, 4);
    EXPECT_TRUE(bits.IsRangeSet(60, 4)) << "a range that ends at the last bit";
    EXPECT_THAT(LogText(), Not(HasSubstr("Set Bitmap failed.")));

    struct Case {
        int64_t start;
        int64_t count;
    };
    // 61 + 4 ends at 65, one past the last bit; a start of 65 is refused even for an empty range.
    for (const Case c : {Case{61, 4}, Case{-1, 2}, Case{65, 0}, Case{0, INT64_MAX}}) {
        bits.SetRange(c.start, c.count);
        bits.ClearRange(c.start, c.count);
    }
    EXPECT_THAT(Contents(), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0xF0)) << "nothing changed";
    EXPECT_THAT(LogText(), HasSubstr("Set Bitmap failed."));
}

TEST_F(NtfsBitTest, RecreatesZeroedAndReportsMissingMemory) {
    ASSERT_TRUE(bits.Create(16));
    bits.SetRange(0, 16);
    ASSERT_TRUE(bits.Create(24));
    EXPECT_THAT(Contents(), ElementsAre(0, 0, 0));

    // The fault is chosen by the allocation's running number, so this picks the next one.
    machine.memory.failingAllocation = machine.memory.allocations + 1;
    EXPECT_FALSE(bits.Create(8));
    // The 24 bits from the earlier Create must be gone too.
    EXPECT_EQ(bits.GetBuffer(), nullptr);
    EXPECT_EQ(bits.GetBitCount(), 0);
    EXPECT_EQ(bits.GetByteCount(), 0);
    EXPECT_THAT(LogText(), HasSubstr("Failed to allocate memory in CNtfsBit::Create."));
}

}  // namespace
}  // namespace lostpart::test
