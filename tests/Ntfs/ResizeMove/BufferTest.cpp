/*
 * Checks the plain buffer and the paged, compressing buffer through the base interface they share,
 * with a byte vector as the reference in the random test. The other tests each pin down a narrower
 * rule: page changes, bounds, memory use, the shared scratch or failed allocations. A paged buffer
 * keeps one page open, and touching another page stores the open one first. Several tests
 * therefore access a different page on purpose, since that is what puts a page into its stored
 * form.
 */
#include <random>

#include <gmock/gmock.h>

#include "Ntfs/ResizeMove/Buffers/ByteBuffer.h"
#include "Ntfs/ResizeMove/Buffers/LzBuffer.h"
#include "support/FailingAllocation.h"
#include "support/Image.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using testing::ElementsAreArray;

// A buffer and a plain vector that must always hold the same bytes.
class Modelled {
public:
    Modelled(BufferPtr buffer, uint32_t pageSize, uint32_t size) : m_buffer(std::move(buffer)) {
        EXPECT_TRUE(m_buffer->Create(pageSize, size));
        EXPECT_TRUE(m_buffer->Fill(0, size, 0));
        m_model.assign(size, 0);
    }

    CBufferBase& Buffer() { return *m_buffer; }
    uint32_t Size() const { return static_cast<uint32_t>(m_model.size()); }

    // Picks an operation at random and does it on both.
    void Step(std::mt19937_64& random) {
        const uint32_t size = Size();
        // Offsets run up to seven bytes past the end, so some operations must be refused. About a
        // third of the counts may reach the full size and span many pages; the others stay below
        // 40.
        const uint32_t offset = static_cast<uint32_t>(random() % (size + 8));
        const uint32_t count =
            static_cast<uint32_t>(random() % 3 == 0 ? random() % (size + 1) : random() % 40);
        // An operation is refused when it starts outside or has no bytes; a count that runs past
        // the end is cut and still succeeds. With size 37, offset 35 and count 10, inside is true
        // and clipped is 2.
        const bool inside = offset < size && count > 0;
        const uint32_t clipped = inside ? std::min(count, size - offset) : 0;
        switch (random() % 9) {
            case 0: {
                const Bytes bytes = Pattern(random, count);
                EXPECT_EQ(m_buffer->Write(offset, count, bytes.data()), inside);
                std::copy_n(bytes.begin(), clipped, m_model.begin() + offset);
                break;
            }
            case 1: {
                const auto value = static_cast<uint8_t>(random() % 2 ? 0xFF : random());
                EXPECT_EQ(m_buffer->Fill(offset, count, value), inside);
                std::fill_n(m_model.begin() + offset, clipped, value);
                break;
            }
            case 2: {
                Bytes read(count, 0xEE);
                EXPECT_EQ(m_buffer->Read(offset, count, read.data()), inside);
                for (uint32_t i = 0; i < clipped; ++i) ASSERT_EQ(read[i], m_model[offset + i]) << offset + i;
                break;
            }
            case 3: {
                const auto value = static_cast<uint8_t>(random());
                m_buffer->SetByte(offset, value);
                if (offset < size) m_model[offset] = value;
                break;
            }
            case 4: {
                // Rounds down to a multiple of four, as 38 becomes 36. With size 37 only byte 36
                // takes part in that word: the lowest byte of the value is kept, and the upper
                // three read back as zeros.
                const uint32_t word = offset & ~3U;
                const auto value = static_cast<uint32_t>(random());
                m_buffer->SetDword(word, value);
                for (uint32_t i = 0; i < 4 && word + i < size; ++i)
                    m_model[word + i] = static_cast<uint8_t>(value >> 8 * i);
                EXPECT_EQ(m_buffer->GetDword(word), ModelDword(word));
                break;
            }
            case 5: EXPECT_EQ(m_buffer->GetDword(offset & ~3U), ModelDword(offset & ~3U)); break;
            case 6:
                if (random() % 8 == 0) {
                    const uint32_t extra = static_cast<uint32_t>(random() % 300);
                    ASSERT_TRUE(m_buffer->Grow(extra));
                    m_model.resize(size + extra, 0);
                }
                break;
            case 7:
                if (random() % 8 == 0) {
                    BufferPtr clone = m_buffer->Clone();
                    ASSERT_TRUE(clone);
                    EXPECT_EQ(clone->GetMemorySize(), m_buffer->GetMemorySize());
                    // The original is destroyed here and the remaining steps run on the clone, so
                    // the clone must not depend on the original's pages.
                    m_buffer = std::move(clone);
                }
                break;
            default: EXPECT_EQ(m_buffer->GetByte(offset), offset < size ? m_model[offset] : 0); break;
        }
    }

    void ExpectSame() {
        Bytes read(Size());
        ASSERT_TRUE(m_buffer->Read(0, Size(), read.data()));
        EXPECT_THAT(read, ElementsAreArray(m_model));
    }

private:
    static Bytes Pattern(std::mt19937_64& random, uint32_t count) {
        // Half of the patterns repeat one byte and half are random, so pages change between
        // content that compresses well and content that does not.
        if (random() % 2) return Bytes(count, random() % 2 ? 0x00 : 0xFF);
        return test::RandomBytes(count, random());
    }

    uint32_t ModelDword(uint32_t offset) const {
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4 && offset + i < Size(); ++i)
            value |= uint32_t{m_model[offset + i]} << 8 * i;
        return value;
    }

    BufferPtr m_buffer;
    Bytes m_model;
};

struct Geometry {
    bool paged;
    uint32_t pageSize;
    uint32_t size;
};

BufferPtr NewBuffer(bool paged) {
    return paged ? BufferPtr(std::make_unique<CLzBuffer>()) : BufferPtr(std::make_unique<CByteBuffer>());
}

TEST(BufferTest, HoldsWhatAPlainVectorHolds) {
    // The sizes cover a last page partly used (37 bytes in pages of 4 leave one byte), pages that
    // fit exactly (4096 in 64), a single full page and a single page not quite full (999 of 1024).
    const Geometry geometries[] = {{false, 0, 1000}, {true, 4, 37},    {true, 16, 1000},
                                   {true, 64, 4096}, {true, 256, 256}, {true, 1024, 999}};
    for (const auto& [paged, pageSize, size] : geometries) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "page " << pageSize << ", size " << size << ", seed " << seed);
            std::mt19937_64 random(seed);
            Modelled modelled(NewBuffer(paged), pageSize, size);
            // A failed ASSERT only leaves Step, so the loop has to look for it; otherwise the
            // remaining steps would run on sides that already differ.
            for (int step = 0; step < 3000 && !testing::Test::HasFatalFailure(); ++step)
                modelled.Step(random);
            modelled.ExpectSame();
        }
    }
}

// A page is stored with the bytes written to it, however they came there.
TEST(BufferTest, KeepsEveryByteWrittenBeyondWhatThePageHeld) {
    struct Case {
        const char* what;
        void (*write)(CBufferBase&);
        uint32_t offset;
        Bytes expected;
    };
    // Page 1 covers offsets 16 to 31. Four bytes at 30 put two in page 1 and two in page 2, so the
    // window from 28 shows them at positions 2 to 5.
    const Case cases[] = {
        {"a byte", [](CBufferBase& b) { b.SetByte(21, 0x5A); }, 16, {0, 0, 0, 0, 0, 0x5A, 0, 0}},
        {"a word", [](CBufferBase& b) { b.SetDword(20, 0x04030201); }, 16, {0, 0, 0, 0, 1, 2, 3, 4}},
        {"bytes running into the next page",
         [](CBufferBase& b) {
             const uint8_t bytes[] = {7, 7, 7, 7};
             ASSERT_TRUE(b.Write(30, 4, bytes));
         },
         28,
         {0, 0, 7, 7, 7, 7, 0, 0}},
        {"a fill running into the next page",
         [](CBufferBase& b) { ASSERT_TRUE(b.Fill(30, 4, 9)); },
         28,
         {0, 0, 9, 9, 9, 9, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLzBuffer buffer;
        ASSERT_TRUE(buffer.Create(16, 64));
        const uint8_t head = 1;
        ASSERT_TRUE(buffer.Write(16, 1, &head));  // page 1 holds one byte so far
        c.write(buffer);
        // Offset 63 lies in page 3. Without this access the read below could be answered from the
        // open page and would say nothing about the stored one.
        EXPECT_EQ(buffer.GetByte(63), 0) << "opens another page, which stores page 1";
        Bytes expected = c.expected;
        if (c.offset == 16) expected[0] = head;
        Bytes read(8);
        ASSERT_TRUE(buffer.Read(c.offset, 8, read.data()));
        EXPECT_THAT(read, ElementsAreArray(expected));
    }
}

TEST(BufferTest, RefusesOffsetsOutsideAndCutsCountsAtTheEnd) {
    for (const bool paged : {false, true}) {
        SCOPED_TRACE(paged ? "paged" : "plain");
        const BufferPtr buffer = NewBuffer(paged);
        ASSERT_TRUE(buffer->Create(16, 40));
        ASSERT_TRUE(buffer->Fill(0, 40, 0x11));
        const Bytes bytes(10, 0x22);
        EXPECT_FALSE(buffer->Write(40, 1, bytes.data()));
        EXPECT_FALSE(buffer->Fill(41, 1, 0));
        Bytes read(10, 0xEE);
        EXPECT_FALSE(buffer->Read(40, 1, read.data()));
        // Only 35 to 39 exist, so five of the ten bytes are written and read. Both calls still
        // report success, and the rest of the caller's array must keep its 0xEE.
        EXPECT_TRUE(buffer->Write(35, 10, bytes.data()));
        EXPECT_TRUE(buffer->Read(35, 10, read.data()));
        EXPECT_THAT(read, ElementsAreArray({0x22, 0x22, 0x22, 0x22, 0x22, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
        buffer->SetByte(40, 1);
        buffer->SetDword(40, 1);
        EXPECT_EQ(buffer->GetByte(40), 0);
        EXPECT_EQ(buffer->GetDword(40), 0U);
        // In 32 bits the new size would wrap: 40 + 4294967295 gives 39, which would look like a
        // valid size.
        EXPECT_FALSE(buffer->Grow(UINT32_MAX)) << "a size past 4 GiB";
    }
    CLzBuffer lz;
    EXPECT_FALSE(lz.Write(0, 0, nullptr)) << "empty after construction";
    EXPECT_FALSE(lz.Create(24, 100)) << "a page size that is no power of two";
}

TEST(BufferTest, StoresPagesCompressedOnlyWhenThatIsSmaller) {
    constexpr uint32_t kPage = 4096;
    constexpr uint32_t kPages = 16;
    CLzBuffer buffer;
    ASSERT_TRUE(buffer.Create(kPage, kPages * kPage));
    EXPECT_EQ(buffer.GetMemorySize(), kPage);
    const Bytes noise = test::RandomBytes(kPages * kPage, 1);
    ASSERT_TRUE(buffer.Write(0, kPages * kPage, noise.data()));
    // The byte written is the one already there, so the contents stay noise while page 1 is
    // opened. The total is then 4096 + 65536 = 69632 bytes.
    buffer.SetByte(kPage, noise[kPage]);  // stores page 0, which was open
    EXPECT_EQ(buffer.GetMemorySize(), kPage + kPages * kPage) << "every page plain, as it is";

    ASSERT_TRUE(buffer.Fill(0, kPages * kPage, 0));
    EXPECT_EQ(buffer.GetByte(0), 0);  // stores page 1, which was open
    // The bound is 4096 + 1600 = 5696 bytes: the open page at full size and under 100 bytes on
    // average for each page of 4096 zeros.
    EXPECT_LT(buffer.GetMemorySize(), kPage + kPages * 100) << "zeros compressed";

    // A scan in whole pages decodes them without opening any.
    const uint64_t loads = buffer.PageLoads();
    Bytes read(kPages * kPage, 0xEE);
    ASSERT_TRUE(buffer.Read(0, kPages * kPage, read.data()));
    EXPECT_THAT(read, testing::Each(0));
    EXPECT_EQ(buffer.PageLoads(), loads);
}

TEST(BufferTest, ExactPagesHaveAnEmptyLastEntryThatReadsAsZeros) {
    CLzBuffer buffer;
    ASSERT_TRUE(buffer.Create(16, 64));
    // The 64 bytes fill four pages exactly. Growing by 3 makes 67, so offsets 64 to 66 fall in a
    // fifth page that has not been written.
    ASSERT_TRUE(buffer.Grow(3));
    EXPECT_EQ(buffer.GetByte(64), 0);
    buffer.SetByte(66, 5);
    EXPECT_EQ(buffer.GetByte(66), 5);
    EXPECT_EQ(buffer.GetByte(67), 0);
}

TEST(BufferTest, ShareOneScratchAndKeepItWhenALargerOneCannotBeHad) {
    auto small = std::make_unique<CLzBuffer>();
    ASSERT_TRUE(small->Create(0x10000, 0x40000));
    ASSERT_TRUE(small->Fill(0, 0x40000, 0xFF));
    {
        // Pages of 512 KiB need a larger scratch than the small buffer's 64 KiB. Happened confirms
        // that an allocation really failed during Create.
        const test::FailingAllocation failing(1);
        CLzBuffer large;
        EXPECT_FALSE(large.Create(0x80000, 0x100000));
        EXPECT_TRUE(failing.Happened());
    }
    // The small buffer still compresses its pages into the scratch it had.
    small->SetByte(5, 0);
    // Offset 0x30000 is in page 3, so page 0 with its changed byte is compressed and stored here,
    // and the next line has to load it back.
    EXPECT_EQ(small->GetByte(0x30000), 0xFF);
    EXPECT_EQ(small->GetByte(5), 0);
    EXPECT_LT(small->GetMemorySize(), 0x10000 + 4 * 1024);
}

// Whatever allocation fails, the operation says so, and the buffer keeps every byte that it held;
// doing the operation again then succeeds.
TEST(BufferTest, OutOfMemoryLosesNothing) {
    constexpr uint32_t kPage = 64;
    constexpr uint32_t kSize = 16 * kPage;
    const Bytes original = test::RandomBytes(kSize, 7);
    const Bytes update = test::RandomBytes(3 * kPage, 8);
    Bytes expected = original;
    // The update covers offsets 32 to 223: the second half of page 0, pages 1 and 2 whole, and the
    // first half of page 3.
    std::copy(update.begin(), update.end(), expected.begin() + kPage / 2);

    CLzBuffer buffer;
    ASSERT_TRUE(buffer.Create(kPage, kSize));
    ASSERT_TRUE(buffer.Write(0, kSize, original.data()));
    const uint64_t failures =
        test::FailEachAllocation([&] { return buffer.Write(kPage / 2, 3 * kPage, update.data()); },
                                 [&](bool written) {
                                     EXPECT_FALSE(written);
                                     Bytes read(kSize);
                                     ASSERT_TRUE(buffer.Read(0, kSize, read.data()));
                                     for (uint32_t i = 0; i < kSize; ++i) {
                                         // A write that fails midway may have finished some pages,
                                         // so bytes in its range can be old or new; those outside
                                         // it must be unchanged.
                                         const bool updated = i >= kPage / 2 && i < kPage / 2 + 3 * kPage;
                                         if (!updated) {
                                             ASSERT_EQ(read[i], original[i]) << i;
                                         }
                                     }
                                 });
    EXPECT_GT(failures, 0U);
    Bytes read(kSize);
    ASSERT_TRUE(buffer.Read(0, kSize, read.data()));
    EXPECT_THAT(read, ElementsAreArray(expected));

    EXPECT_GT(test::FailEachAllocation([&] { return buffer.Clone() != nullptr; },
                                       [](bool cloned) { EXPECT_FALSE(cloned); }),
              0U);
    // From offset 3 the count runs past the end and is cut to 1021 bytes, which is why the check
    // below skips the first three.
    EXPECT_GT(test::FailEachAllocation([&] { return buffer.Fill(3, kSize, 0xA5); },
                                       [](bool filled) { EXPECT_FALSE(filled); }),
              0U);
    ASSERT_TRUE(buffer.Read(0, kSize, read.data()));
    EXPECT_THAT(ByteView(read).subspan(3), testing::Each(0xA5));
}

TEST(BufferTest, BitArrayBuffersHoldWholeWordsForEveryBitCount) {
    // Bits are rounded up to 32-bit words and counted in bytes, so 33 bits take two words, or 8
    // bytes. For UINT32_MAX, adding 31 in 32 bits would wrap to 30 and give no words at all.
    const std::pair<uint32_t, uint32_t> sizes[] = {{0, 0},  {1, 4},  {32, 4},
                                                   {33, 8}, {13, 4}, {UINT32_MAX, 1U << 29}};
    for (const auto& [bits, bytes] : sizes) EXPECT_EQ(BitArrayBufferSize(bits), bytes) << bits;
    const BufferPtr plain = NewByteBitArray(100);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetMemorySize(), 16U);
    EXPECT_FALSE(NewLzBitArray(100, 3)) << "a page size that is no power of two";
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
