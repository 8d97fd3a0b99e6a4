/*
 * Compares the searches of CBitArray with a slow model that looks at one bit at a time, and then
 * pins down edge cases with short patterns. Random changes go to the array and the model alike,
 * and after each batch every search must give the same answer from both. The same checks run over
 * plain and paged buffers, because a search must not depend on how the bits are stored. The
 * remaining tests cover the largest bit count and how often a scan loads a page.
 */
#include <random>

#include <gmock/gmock.h>

#include "Ntfs/ResizeMove/Buffers/BitArray.h"
#include "Ntfs/ResizeMove/Buffers/LzBuffer.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using testing::ElementsAre;

// Clear bits where the text has '.', set ones elsewhere.
CBitArray FromText(const std::string& text, uint32_t pageSize = 0) {
    const auto bits = static_cast<uint32_t>(text.size());
    BufferPtr buffer = pageSize ? NewLzBitArray(bits, pageSize) : NewByteBitArray(bits);
    // The fill covers whole bytes, so the unused bits of the last byte start out clear too. It
    // must come before the buffer is moved into the array.
    EXPECT_TRUE(buffer->Fill(0, BitArrayBufferSize(bits), 0));
    CBitArray array(std::move(buffer), bits);
    for (uint32_t i = 0; i < bits; ++i) {
        if (text[i] != '.') array.SetBit(i);
    }
    return array;
}

// The plain model: what every search should find, worked out bit by bit.
class Model {
public:
    explicit Model(uint32_t bits) : m_bits(bits, false) {}

    void Set(uint32_t start, uint32_t count, bool value) {
        // The end is summed in 64 bits and cut to the size, so a range may start or reach past the
        // last bit, as the random changes below do.
        for (uint64_t i = start; i < std::min<uint64_t>(uint64_t{start} + count, m_bits.size()); ++i)
            m_bits[i] = value;
    }
    // Positions past the end do not count as clear, which is what stops the inner loop of Runs at
    // the last bit.
    bool Clear(uint64_t bit) const { return bit < m_bits.size() && !m_bits[bit]; }
    uint32_t Size() const { return static_cast<uint32_t>(m_bits.size()); }

    std::vector<ClearRun> Runs() const {
        std::vector<ClearRun> runs;
        for (uint32_t i = 0; i < Size();) {
            if (!Clear(i)) {
                ++i;
                continue;
            }
            uint32_t end = i;
            while (Clear(end)) ++end;
            runs.push_back({end - i, i});
            i = end;
        }
        return runs;
    }

    bool AllClear(uint64_t start, uint64_t count) const {
        if (count == 0 || start + count > Size()) return false;
        for (uint64_t i = start; i < start + count; ++i) {
            if (!Clear(i)) return false;
        }
        return true;
    }

    // Searches from the hint to the end first, then from 0. A streak that begins before the hint
    // can end no later than hint + count - 2, so the second pass needs to go little further than
    // the hint. With hint 10 and count 4 it stops at 16, which is 13 rounded up to a whole byte. A
    // hint past the end counts as 0, and then one pass is enough.
    uint32_t FindClearBits(uint32_t count, uint32_t hint) const {
        if (count == 0) return CBitArray::kNotFound;
        if (hint >= Size()) hint = 0;
        const uint32_t found = FirstClearStreak(hint, Size(), count);
        if (found != CBitArray::kNotFound || hint == 0) return found;
        return FirstClearStreak(0, std::min<uint64_t>((uint64_t{hint} + count - 1 + 7) / 8 * 8, Size()),
                                count);
    }

private:
    // The first place in [first, limit) where `count` clear bits in a row end.
    uint32_t FirstClearStreak(uint64_t first, uint64_t limit, uint32_t count) const {
        uint64_t streak = 0;
        for (uint64_t bit = first; bit < limit; ++bit) {
            streak = Clear(bit) ? streak + 1 : 0;
            if (streak == count) return static_cast<uint32_t>(bit + 1 - count);
        }
        return CBitArray::kNotFound;
    }

    std::vector<bool> m_bits;
};

void ExpectSearchesAgree(CBitArray& array, const Model& model, std::mt19937_64& random) {
    const std::vector<ClearRun> runs = model.Runs();
    uint64_t clear = 0;
    ClearRun longest{0, 0};
    for (const ClearRun& run : runs) {
        clear += run.length;
        // The strict comparison keeps the first of equally long runs, as the array must. With
        // nothing clear, length and start both stay 0.
        if (run.length > longest.length) longest = run;
    }
    EXPECT_EQ(array.CountClearBits(), clear);
    // A value that the search has to overwrite, even when it finds nothing.
    uint32_t start = 12345;
    EXPECT_EQ(array.FindLongestClearRun(start), longest.length);
    EXPECT_EQ(start, longest.start);

    std::vector<ClearRun> longestFirst = runs;
    std::stable_sort(longestFirst.begin(), longestFirst.end(),
                     [](const ClearRun& a, const ClearRun& b) { return a.length > b.length; });
    // The prefilled places show whether the search resets those it has no run for: their length
    // must become 0.
    std::vector<ClearRun> places(1 + random() % 6, ClearRun{99, 99});
    // Runs of equal length keep their order: the places hold the head of a stable sort.
    const size_t filled = std::min(places.size(), longestFirst.size());
    ASSERT_EQ(array.FindClearRuns(places), filled);
    for (size_t i = 0; i < filled; ++i) EXPECT_EQ(places[i], longestFirst[i]) << i;
    for (size_t i = filled; i < places.size(); ++i) EXPECT_EQ(places[i].length, 0U);

    for (int probe = 0; probe < 20; ++probe) {
        const auto from = static_cast<uint32_t>(random() % (model.Size() + 2));
        // Finds the first run that ends after the probe. If the probe lies inside it, only the
        // rest counts: for a run of 10 bits at 4, a probe at 6 expects 8 bits at 6.
        const auto next = std::find_if(runs.begin(), runs.end(), [&](const ClearRun& run) {
            return uint64_t{run.start} + run.length > from;
        });
        uint32_t found = 777;
        const uint32_t length = array.FindNextClearRun(from, found);
        if (next == runs.end()) {
            EXPECT_EQ(length, 0U) << from;
        } else {
            const uint32_t first = std::max(from, next->start);
            EXPECT_EQ(found, first) << from;
            EXPECT_EQ(length, next->start + next->length - first) << from;
        }

        // One probe in four asks for a count of up to nearly the whole array, the others for fewer
        // than 24 bits. Both can produce 0, for which the search must report nothing found.
        const auto count = static_cast<uint32_t>(random() % 4 == 0 ? random() % model.Size() : random() % 24);
        const auto hint = static_cast<uint32_t>(random() % (model.Size() + 2));
        EXPECT_EQ(array.FindClearBits(count, hint), model.FindClearBits(count, hint))
            << count << " from " << hint;

        const auto span = static_cast<uint32_t>(random() % 40);
        EXPECT_EQ(array.AreBitsClear(from, span), model.AllClear(from, span)) << from << "+" << span;
        // An empty span counts neither as clear nor as set, and a span past the end fails both
        // questions.
        bool allSet = span != 0 && uint64_t{from} + span <= model.Size();
        for (uint64_t i = from; allSet && i < uint64_t{from} + span; ++i) allSet = !model.Clear(i);
        EXPECT_EQ(array.AreBitsSet(from, span), allSet) << from << "+" << span;
    }
}

TEST(BitArrayTest, SearchesAgreeWithAPlainModel) {
    for (const uint32_t pageSize : {0U, 16U, 64U}) {
        // 64 bits end on a byte boundary, while 1, 13 and 4103 leave pad bits in the last byte.
        // The two longest arrays spread over several pages at both page sizes.
        for (const uint32_t bits : {1U, 13U, 64U, 2000U, 4103U}) {
            for (uint64_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "page " << pageSize << ", bits " << bits << ", seed " << seed);
                std::mt19937_64 random(seed * bits);
                CBitArray array = FromText(std::string(bits, '.'), pageSize);
                Model model(bits);
                // Stops after the first round with a failure, since later rounds would only repeat
                // the same disagreement.
                for (int round = 0; round < 30 && !testing::Test::HasFailure(); ++round) {
                    for (int change = 0; change < 8; ++change) {
                        // Starts and counts may pass the end, so clipping is exercised along with
                        // the ordinary changes.
                        const auto start = static_cast<uint32_t>(random() % (bits + 4));
                        const auto count =
                            static_cast<uint32_t>(random() % 3 ? random() % 70 : random() % (bits + 50));
                        const bool set = random() % 2;
                        switch (random() % 4) {
                            case 0:
                                set ? array.SetBit(start) : array.ClearBit(start);
                                model.Set(start, 1, set);
                                break;
                            default:
                                set ? array.SetBits(start, count) : array.ClearBits(start, count);
                                model.Set(start, count, set);
                                break;
                        }
                    }
                    ExpectSearchesAgree(array, model, random);
                }
            }
        }
    }
}

// 13 bits take two bytes, and bits 5 to 7 of the second are padding. Counting sets them, which
// turns 0x00 into 0xE0, so the result is 13 and not 16. FindNextClearRun leaves them alone and
// stops at the bit count by itself.
TEST(BitArrayTest, PadBitsAreSetByTheFirstSearchAndNeverClear) {
    CBitArray array = FromText(std::string(13, '.'));
    EXPECT_EQ(array.Buffer()->GetByte(1), 0x00);
    uint32_t start = 99;
    EXPECT_EQ(array.FindNextClearRun(3, start), 10U) << "up to the bit count, not into the pad bits";
    EXPECT_EQ(start, 3U);
    EXPECT_EQ(array.Buffer()->GetByte(1), 0x00) << "untouched by FindNextClearRun";
    EXPECT_EQ(array.CountClearBits(), 13U);
    EXPECT_EQ(array.Buffer()->GetByte(1), 0xE0);
    EXPECT_EQ(array.FindClearBits(13, 0), 0U);
    // The buffer has room for 16 bits, yet 14 must not fit.
    EXPECT_EQ(array.FindClearBits(14, 0), CBitArray::kNotFound);
}

TEST(BitArrayTest, SearchesPickTheFirstOfEqualsAndStayInside) {
    CBitArray twoSevens = FromText("x.......xx.......x");
    uint32_t start = 0;
    EXPECT_EQ(twoSevens.FindLongestClearRun(start), 7U);
    EXPECT_EQ(start, 1U);

    CBitArray four = FromText("...x.....x.....x....x");
    ClearRun places[2];
    EXPECT_EQ(four.FindClearRuns(places), 2U);
    EXPECT_THAT(places, ElementsAre(ClearRun{5, 4}, ClearRun{5, 10}));

    CBitArray array = FromText("....xxxxxxxx..xxxx...");
    EXPECT_EQ(array.FindClearBits(4, 10), 0U) << "no fit after the hint, one before it";
    EXPECT_EQ(array.FindClearBits(3, 10), 18U);
    // Bits 19 and 20 together with bits 0 to 2 would make five, but a run does not continue from
    // the last bit to the first.
    EXPECT_EQ(array.FindClearBits(5, 19), CBitArray::kNotFound) << "no run across the end";
    EXPECT_FALSE(array.AreBitsClear(0, 0));
    EXPECT_FALSE(array.AreBitsSet(4, 0));
    EXPECT_FALSE(array.AreBitsClear(18, 4)) << "past the bit count";

    CBitArray empty;
    EXPECT_EQ(empty.CountClearBits(), 0U);
    EXPECT_EQ(empty.FindLongestClearRun(start), 0U);
    EXPECT_EQ(empty.FindClearBits(1, 0), CBitArray::kNotFound);
}

// The largest bit count: positions near 2^32 must not wrap.
TEST(BitArrayTest, WorksUpToTheLastBitOfTheLargestArray) {
    constexpr uint32_t kBits = UINT32_MAX;
    BufferPtr buffer = NewLzBitArray(kBits, 512 * 1024);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(buffer->Fill(0, BitArrayBufferSize(kBits), 0xFF));
    CBitArray array(std::move(buffer), kBits);
    // In 32 bits this start plus 1000 would wrap to 699. The range has to be cut at the end, which
    // leaves exactly the last 300 bits clear.
    array.ClearBits(kBits - 300, 1000);
    EXPECT_TRUE(array.AreBitsClear(kBits - 300, 300));
    EXPECT_TRUE(array.AreBitsSet(kBits - 400, 100));
    uint32_t start = 0;
    EXPECT_EQ(array.FindNextClearRun(kBits - 1000, start), 300U);
    EXPECT_EQ(start, kBits - 300);
    EXPECT_EQ(array.FindClearBits(300, kBits - 2000), kBits - 300);
    // Cut to the last 10 bits in the same way, so 300 - 10 = 290 remain for the final search.
    array.SetBits(kBits - 10, 100);
    EXPECT_TRUE(array.AreBitsSet(kBits - 10, 10));
    EXPECT_EQ(array.FindLongestClearRun(start), 290U);
}

// A scan opens each page once, the one open before it included, since opening the first closes it.
TEST(BitArrayTest, AScanOpensEachPageOnce) {
    constexpr uint32_t kPage = 64 * 1024;
    constexpr uint32_t kPages = 16;
    auto owned = std::make_unique<CLzBuffer>();
    // The array takes over the buffer below, so this reference is what still gives access to the
    // load counter. It is valid as long as the array lives.
    CLzBuffer& buffer = *owned;
    ASSERT_TRUE(buffer.Create(kPage, kPages * kPage));
    ASSERT_TRUE(buffer.Fill(0, kPages * kPage, 0));
    CBitArray array(std::move(owned), kPages * kPage * 8);
    // The set runs are at most 500 bits long and start 2099 apart, so clear runs lie between them.
    // All of them fall into the first two pages, and the rest stays clear.
    for (uint32_t run = 0; run < 500; ++run) array.SetBits(run * 2099, 1 + run % 700);
    // The plus sign turns each lambda into a plain function pointer, which gives the list a single
    // type.
    for (const auto& scan : {+[](CBitArray& a) { return a.CountClearBits(); },
                             +[](CBitArray& a) {
                                 uint32_t start = 0;
                                 return a.FindLongestClearRun(start);
                             },
                             +[](CBitArray& a) { return a.FindClearBits(a.Bits() - 1, 0); }}) {
        const uint64_t loads = buffer.PageLoads();
        scan(array);
        // Bit 0 is set, so the request for all but one bit cannot be met and has to read to the
        // end. Its hint of 0 leaves no second pass that would load pages again.
        EXPECT_EQ(buffer.PageLoads() - loads, kPages);
    }
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
