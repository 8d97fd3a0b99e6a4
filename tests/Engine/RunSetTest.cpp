/*
 * Checks RunSet, a set of numbers below a bound kept as sorted runs of first and count, and
 * MergeClusRuns, which joins runs in list order. Small hand-made sets pin down merging, splitting,
 * clipping and aligned searches. A long random sequence then compares the set with a plain array
 * of flags, and its searches with those of a newly built set.
 */
#include <random>

#include <gmock/gmock.h>

#include "Engine/RunSet.h"

namespace lostpart {

// This operator and PrintTo stand outside the test namespaces so that argument-dependent lookup
// finds them from inside gmock's matchers.
bool operator==(const ClusRun& a, const ClusRun& b) { return a.first == b.first && a.count == b.count; }
void PrintTo(const ClusRun& run, std::ostream* out) { *out << "{" << run.first << ", " << run.count << "}"; }

namespace test {
namespace {

using testing::ElementsAre;

RunSet Made(std::initializer_list<ClusRun> runs, uint64_t bound = 1000) {
    RunSet set(bound);
    for (const ClusRun& run : runs) set.Add(run.first, run.count);
    return set;
}

TEST(RunSetTest, MergesAddsAndSplitsRemoves) {
    RunSet set = Made({{0, 10}, {15, 3}, {30, 2}});
    // 10 to 14 exactly fills the gap between 0-9 and 15-17, so touching runs must join on both
    // sides.
    set.Add(10, 5);
    EXPECT_THAT(set.Runs(), ElementsAre(ClusRun{0, 18}, ClusRun{30, 2}));
    // 17 to 30 overlaps the last number of one run and the first of the other, and the union is 0
    // to 31.
    set.Add(17, 14);
    EXPECT_THAT(set.Runs(), ElementsAre(ClusRun{0, 32}));
    set.Remove(12, 2);
    EXPECT_THAT(set.Runs(), ElementsAre(ClusRun{0, 12}, ClusRun{14, 18}));
    set.Remove(10, 6);  // the back of one run and the front of the next
    EXPECT_THAT(set.Runs(), ElementsAre(ClusRun{0, 10}, ClusRun{16, 16}));
    set.Remove(0, 100);
    EXPECT_TRUE(set.Runs().empty());
    EXPECT_EQ(set.Total(), 0U);
}

TEST(RunSetTest, KeepsBelowItsBound) {
    // The first run is cut to 90-99 and the second, wholly past the bound, is dropped. That leaves
    // 0-89 free: room for 90 but not for 91.
    RunSet set = Made({{90, 20}, {200, 5}}, 100);
    EXPECT_THAT(set.Runs(), ElementsAre(ClusRun{90, 10}));
    EXPECT_EQ(set.FindFree(91), std::nullopt);
    EXPECT_EQ(set.FindFree(90), 0U);
}

TEST(RunSetTest, FindsAlignedStretchesWithoutTakingUsedOnes) {
    // With alignment 8 and origin 2 the candidates are 2, 10, 18 and so on; 2 is used, and 10 to
    // 17 is free.
    EXPECT_EQ(Made({{0, 3}, {5, 1}}).FindFree(8, 8, 2), 10U);
    // Aligning past the start of the next run leaves no gap there, rather than a huge one.
    EXPECT_EQ(Made({{0, 3}, {9, 4}}).FindFree(8, 8, 2), 18U);
    // 18 is still the first free candidate, but 18 + 8 passes the bound of 20.
    EXPECT_EQ(Made({{0, 3}, {9, 4}}, 20).FindFree(8, 8, 2), std::nullopt);
}

TEST(RunSetTest, HandsOutFreePiecesInOrder) {
    // The gaps are 2-5, 10-13 and 114-119, 14 numbers in all. No gap holds 10 in a row, yet pieces
    // can supply 10 by cutting the last to two; a request for 100 gets just the 14 there are.
    const RunSet set = Made({{0, 2}, {6, 4}, {14, 100}}, 120);
    EXPECT_EQ(Made({{0, 2}, {6, 4}, {14, 100}}, 120).FindFree(10), std::nullopt);
    EXPECT_THAT(set.FreePieces(10), ElementsAre(ClusRun{2, 4}, ClusRun{10, 4}, ClusRun{114, 2}));
    EXPECT_THAT(set.FreePieces(100), ElementsAre(ClusRun{2, 4}, ClusRun{10, 4}, ClusRun{114, 6}));
}

// What the searches find must not depend on what they remember from earlier ones.
TEST(RunSetTest, FindsWhatAFreshWalkFinds) {
    // The fixed seed makes a failing step number repeatable.
    std::mt19937_64 random(7);
    constexpr uint64_t kBound = 4000;
    RunSet set(kBound);
    std::vector<bool> used(kBound);
    const auto freshWalk = [&](uint64_t count, uint64_t alignment,
                               uint64_t origin) -> std::optional<uint64_t> {
        RunSet fresh(kBound);
        for (const ClusRun& run : set.Runs()) fresh.Add(run.first, run.count);
        return fresh.FindFree(count, alignment, origin);
    };
    for (int step = 0; step < 3000; ++step) {
        const uint64_t first = random() % kBound;
        const uint64_t count = 1 + random() % 40;
        switch (random() % 4) {
            case 0:
                set.Remove(first, count);
                // A stretch may start just below the bound and run past it; the set clips it, so
                // the flags must stop there too.
                for (uint64_t c = first; c < std::min(kBound, first + count); ++c) used[c] = false;
                break;
            case 1: {
                // Aligned searches use the count itself as the alignment, with an origin of 2 to
                // 4, like clusters numbered from 2.
                const uint64_t alignment = random() % 2 ? count : 1;
                const uint64_t origin = alignment == 1 ? 0 : 2 + random() % 3;
                const auto expected = freshWalk(count, alignment, origin);
                const auto found = set.FindFree(count, alignment, origin);
                ASSERT_EQ(found, expected) << "step " << step;
                // A full set is a valid outcome as long as both searches agree, and then nothing
                // is marked.
                if (!found) break;
                for (uint64_t c = *found; c < *found + count; ++c) ASSERT_FALSE(used[c]) << "step " << step;
                set.Add(*found, count);
                for (uint64_t c = *found; c < *found + count; ++c) used[c] = true;
                break;
            }
            // Two of the four draws land here, so adds come twice as often as removes.
            default:
                set.Add(first, count);
                for (uint64_t c = first; c < std::min(kBound, first + count); ++c) used[c] = true;
        }
    }
    uint64_t total = 0;
    for (uint64_t c = 0; c < kBound; ++c) {
        ASSERT_EQ(set.Contains(c), used[c]) << c;
        total += used[c];
    }
    EXPECT_EQ(set.Total(), total);
}

TEST(RunSetTest, MergesTheRunsOfAChain) {
    // The order is that of a chain, so 3 stays last and is not sorted to the front; a run joins
    // just the one listed before it when it continues it.
    std::vector<ClusRun> runs = {{5, 1}, {6, 1}, {9, 1}, {10, 2}, {3, 1}};
    MergeClusRuns(runs);
    EXPECT_THAT(runs, ElementsAre(ClusRun{5, 2}, ClusRun{9, 3}, ClusRun{3, 1}));
}

}  // namespace
}  // namespace test
}  // namespace lostpart
