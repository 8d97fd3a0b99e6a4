#include <random>

#include <gmock/gmock.h>

#include "Ntfs/ResizeMove/Buffers/FreeExtentIndex.h"
#include "support/FailingAllocation.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

CBitArray ClearArray(uint32_t bits) {
    BufferPtr buffer = NewByteBitArray(bits);
    EXPECT_TRUE(buffer->Fill(0, BitArrayBufferSize(bits), 0));
    return CBitArray(std::move(buffer), bits);
}

// The index of a volume's clear runs, as the partial copies build it.
CFreeExtentIndex IndexOf(const CBitArray& bits) {
    CFreeExtentIndex index;
    uint32_t start = 0;
    for (uint32_t from = 0; const uint32_t length = bits.FindNextClearRun(from, start);
         from = start + length) {
        EXPECT_EQ(index.Insert(start, length), kStatusSuccess);
    }
    return index;
}

CFreeExtentIndex IndexOf(std::initializer_list<FreeExtent> extents) {
    CFreeExtentIndex index;
    for (const FreeExtent& extent : extents)
        EXPECT_EQ(index.Insert(extent.start, extent.length), kStatusSuccess);
    return index;
}

std::vector<FreeExtent> ClearRunsOf(const CBitArray& bits) {
    std::vector<FreeExtent> runs;
    uint32_t start = 0;
    for (uint32_t from = 0; const uint32_t length = bits.FindNextClearRun(from, start);
         from = start + length) {
        runs.push_back({start, length});
    }
    return runs;
}

MATCHER_P2(Piece, start, length, "") {
    return arg.start == static_cast<uint32_t>(start) && arg.length == static_cast<uint32_t>(length);
}

// Seeded volumes of random fragmentation; every allocation must cover the count exactly with
// clusters that are free, succeed exactly when there is room, and leave the index alone until it is
// committed, after which the index holds exactly the clear runs of the bit array.
TEST(FreeExtentIndexTest, AllocationsAgreeWithTheVolumesBits) {
    constexpr uint32_t kClusters = 60000;
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        CBitArray bits = ClearArray(kClusters);
        for (uint32_t at = 0; at < kClusters;) {
            const auto used = static_cast<uint32_t>(random() % (seed % 2 ? 40 : 400));
            bits.SetBits(at, used);
            at += used + static_cast<uint32_t>(1 + random() % (random() % 5 ? 8 : 300));
        }
        CFreeExtentIndex index = IndexOf(bits);
        for (int round = 0; round < 150 && !HasFailure(); ++round) {
            const std::vector<FreeExtent> before = index.Extents();
            ASSERT_EQ(before, ClearRunsOf(bits));
            uint64_t free = 0;
            for (const FreeExtent& extent : before) free += extent.length;

            const auto count = static_cast<uint32_t>(random() % 3 ? random() % 2000 : random() % 40000);
            const auto maxPieces = static_cast<uint32_t>(1 + random() % 20);
            const auto hint = static_cast<uint32_t>(random() % kClusters);
            FreeExtentPieces pieces;
            bool beyondLongest = false;
            const EngineStatus status = index.Allocate(count, hint, maxPieces, pieces, beyondLongest);
            EXPECT_EQ(index.Extents(), before) << "an allocation only proposes";
            if (free < count) {
                EXPECT_NE(status, kStatusSuccess);
                EXPECT_THAT(pieces, IsEmpty());
                continue;
            }
            ASSERT_EQ(status, kStatusSuccess) << count << " of " << free;
            uint64_t covered = 0;
            for (size_t i = 0; i < pieces.size(); ++i) {
                const FreeExtentPiece& piece = pieces[i];
                EXPECT_TRUE(std::find(before.begin(), before.end(),
                                      FreeExtent{piece.start, piece.extentLength}) != before.end());
                EXPECT_GT(piece.length, 0U);
                EXPECT_LE(piece.length, piece.extentLength);
                if (i > 0) {
                    EXPECT_LT(pieces[i - 1].start, piece.start);
                }
                covered += piece.length;
            }
            EXPECT_EQ(covered, count);
            if (random() % 2) {
                ASSERT_EQ(index.Commit(pieces, bits), kStatusSuccess);
                for (const FreeExtentPiece& piece : pieces)
                    EXPECT_TRUE(bits.AreBitsSet(piece.start, piece.length));
            }
        }
    }
}

TEST(FreeExtentIndexTest, TakesTheFittingExtentAndPutsBackWhatRemains) {
    CFreeExtentIndex index = IndexOf({{200, 5}, {50, 3}, {400, 9}, {100, 5}});
    EXPECT_THAT(index.Extents(),
                ElementsAre(FreeExtent{50, 3}, FreeExtent{100, 5}, FreeExtent{200, 5}, FreeExtent{400, 9}));

    CBitArray bits = ClearArray(1000);
    CFreeExtentIndex three = IndexOf({{10, 4}, {100, 10}, {300, 30}});
    FreeExtentPieces pieces;
    bool beyondLongest = true;
    ASSERT_EQ(three.Allocate(10, 500, 1, pieces, beyondLongest), kStatusSuccess);
    EXPECT_THAT(pieces, ElementsAre(Piece(100, 10)));
    EXPECT_FALSE(beyondLongest);
    ASSERT_EQ(three.Commit(pieces, bits), kStatusSuccess);
    EXPECT_THAT(three.Extents(), ElementsAre(FreeExtent{10, 4}, FreeExtent{300, 30}));

    CFreeExtentIndex one = IndexOf({{40, 20}});
    ASSERT_EQ(one.Allocate(8, 0, 1, pieces, beyondLongest), kStatusSuccess);
    ASSERT_EQ(one.Commit(pieces, bits), kStatusSuccess);
    EXPECT_THAT(one.Extents(), ElementsAre(FreeExtent{48, 12}));
    EXPECT_TRUE(bits.AreBitsSet(40, 8));
    EXPECT_TRUE(bits.AreBitsClear(48, 12));
    EXPECT_EQ(bits.CountClearBits(), 1000U - 10 - 8);
}

TEST(FreeExtentIndexTest, PrefersExtentsNearTheHintAndThePiecesTaken) {
    CFreeExtentIndex index = IndexOf({{100, 10}, {500, 10}, {900, 10}, {2000, 3}, {2100, 3}, {5000, 3}});
    FreeExtentPieces pieces;
    bool beyondLongest = false;
    ASSERT_EQ(index.Allocate(10, 880, 1, pieces, beyondLongest), kStatusSuccess);
    EXPECT_THAT(pieces, ElementsAre(Piece(900, 10)));
    ASSERT_EQ(index.Allocate(10, 0, 1, pieces, beyondLongest), kStatusSuccess);
    EXPECT_THAT(pieces, ElementsAre(Piece(100, 10)));
    // A bucket that is taken whole goes in ascending start, the last extent in part.
    ASSERT_EQ(index.Allocate(26, 4000, 3, pieces, beyondLongest), kStatusSuccess);
    EXPECT_THAT(pieces, ElementsAre(Piece(100, 10), Piece(500, 10), Piece(900, 6)));

    // After the 10 at 900, the 3s nearest to it, not to the hint.
    CFreeExtentIndex near = IndexOf({{900, 10}, {100, 3}, {1000, 3}, {5000, 3}});
    ASSERT_EQ(near.Allocate(16, 4900, 3, pieces, beyondLongest), kStatusSuccess);
    EXPECT_THAT(pieces, ElementsAre(Piece(100, 3), Piece(900, 10), Piece(1000, 3)));
}

TEST(FreeExtentIndexTest, FailsWithTheCauseAndChangesNothing) {
    CFreeExtentIndex empty;
    FreeExtentPieces pieces;
    bool beyondLongest = false;
    EXPECT_EQ(empty.Allocate(1, 0, 1, pieces, beyondLongest), kStatusNotEnoughSpace);

    CFreeExtentIndex index = IndexOf({{0, 4}, {10, 4}, {20, 6}});
    EXPECT_EQ(index.Allocate(15, 0, 10, pieces, beyondLongest), kStatusNotEnoughSpace)
        << "the smallest first";
    EXPECT_EQ(index.Allocate(15, 0, 1, pieces, beyondLongest), kStatusTooFragmented);
    EXPECT_TRUE(beyondLongest);
    EXPECT_EQ(index.Allocate(14, 0, 0, pieces, beyondLongest), kStatusInvalidParameter);
    ASSERT_EQ(index.Allocate(14, 0, 1, pieces, beyondLongest), kStatusSuccess);
    EXPECT_EQ(pieces.size(), 3U) << "the longest extent is taken in any case";
    EXPECT_TRUE(beyondLongest);

    EXPECT_EQ(index.Insert(5, 0), kStatusInvalidParameter);
    EXPECT_EQ(index.Insert(UINT32_MAX, 2), kStatusInvalidParameter);
    EXPECT_EQ(index.Insert(10, 4), kStatusInvalidParameter) << "held already";
    {
        const test::FailingAllocation failing(1);
        EXPECT_EQ(index.Insert(100, 77), kStatusOutOfMemory);
    }
    EXPECT_THAT(index.Extents(), ElementsAre(FreeExtent{0, 4}, FreeExtent{10, 4}, FreeExtent{20, 6}));

    CBitArray bits = ClearArray(100);
    const FreeExtentPieces unknown = {{0, 4, 4}, {12, 2, 4}, {20, 6, 6}};
    EXPECT_EQ(index.Commit(unknown, bits), kStatusMetadataStepFailed);
    EXPECT_THAT(index.Extents(), ElementsAre(FreeExtent{10, 4}, FreeExtent{20, 6}))
        << "the first stays committed";
    EXPECT_TRUE(bits.AreBitsSet(0, 4));
    EXPECT_EQ(bits.CountClearBits(), 96U);
}

TEST(FreeExtentIndexTest, DefaultPieceCountsGrowWithTheCount) {
    const CFreeExtentIndex index = IndexOf({{0, 10000}});
    FreeExtentPieces pieces;
    bool beyondLongest = false;
    for (const auto& [count, expected] :
         {std::pair{5000U, 4U}, {4096U, 4U}, {2048U, 2U}, {1024U, 1U}, {100U, 1U}}) {
        uint32_t maxPieces = 0;
        ASSERT_EQ(index.AllocateDefault(count, maxPieces, pieces, beyondLongest), kStatusSuccess);
        EXPECT_EQ(maxPieces, expected) << count;
    }
    uint32_t given = 7;
    ASSERT_EQ(index.AllocateDefault(100, given, pieces, beyondLongest), kStatusSuccess);
    EXPECT_EQ(given, 7U);
}

TEST(FreeExtentIndexTest, PiecesBecomeRunsFromVcnZero) {
    const FreeExtentPieces pieces = {{10, 2, 2}, {50, 8, 8}, {90, 3, 5}};
    std::vector<DataRun> runs;
    ASSERT_TRUE(PiecesToRuns(pieces, runs));
    EXPECT_THAT(runs, ElementsAre(DataRun{10, 0, 2}, DataRun{50, 2, 8}, DataRun{90, 10, 3}));
    ASSERT_TRUE(PiecesToRunsLongFirst(pieces, runs, 3));
    EXPECT_THAT(runs, ElementsAre(DataRun{50, 0, 8}, DataRun{10, 8, 2}, DataRun{90, 10, 3}));
    EXPECT_FALSE(PiecesToRunsLongFirst(pieces, runs, 9));
}

// A file of runs kept in place and two fragmented groups that move; delta 100 moves the volume's
// start up by 100 clusters.
TEST(FreeExtentIndexTest, RelocatesGroupsBetweenTheKeptRuns) {
    CBitArray bits = ClearArray(10000);
    bits.SetBits(0, 10000);
    bits.ClearBits(3000, 20);
    bits.ClearBits(4000, 7);
    bits.ClearBits(4100, 5);
    CFreeExtentIndex index = IndexOf(bits);

    std::vector<DataRun> kept = {{1100, 0, 10}, {kSparseLcn, 30, 5}, {2100, 47, 3}};
    const std::vector<FreeExtentGroup> groups = {
        {1, 3050, 20, std::vector<DataRun>(6, DataRun{6000, 0, 1})},
        {2, 0, 12, std::vector<DataRun>(3, DataRun{7000, 0, 1})},
    };
    std::vector<size_t> placed;
    std::vector<DataRun> runs;
    ASSERT_EQ(index.RelocateGroups(100, groups, kept, runs, bits,
                                   [&](const FreeExtentGroup& group, const FreeExtentPieces& pieces) {
                                       placed.push_back(pieces.size());
                                       EXPECT_TRUE(bits.AreBitsClear(pieces[0].start, pieces[0].length))
                                           << "not yet committed";
                                       return group.clusters == 0 ? kStatusCancelled : kStatusSuccess;
                                   }),
              kStatusSuccess);
    // The first group's average piece is shorter than any extent: it takes the shortest ones first.
    EXPECT_THAT(placed, ElementsAre(3U, 1U));
    EXPECT_THAT(runs, ElementsAre(DataRun{1000, 0, 10}, DataRun{3000, 10, 8}, DataRun{4000, 18, 7},
                                  DataRun{4100, 25, 5}, DataRun{kSparseLcn, 30, 5}, DataRun{3008, 35, 12},
                                  DataRun{2000, 47, 3}));
    EXPECT_EQ(kept[0].lcn, 1000) << "the kept runs move in place too";
    EXPECT_EQ(bits.CountClearBits(), 0U);
}

TEST(FreeExtentIndexTest, RelocationNeedsFewerPiecesThanOldRuns) {
    CBitArray bits = ClearArray(100);
    bits.SetBits(0, 100);
    for (uint32_t start = 0; start < 60; start += 10) bits.ClearBits(start, 4);
    CFreeExtentIndex index = IndexOf(bits);
    std::vector<DataRun> kept;
    std::vector<DataRun> runs;
    const std::vector<FreeExtentGroup> sixRuns = {{0, 0, 21, std::vector<DataRun>(6, DataRun{500, 0, 1})}};
    EXPECT_EQ(index.RelocateGroups(0, sixRuns, kept, runs, bits, nullptr), kStatusTooFragmented);
    EXPECT_EQ(bits.CountClearBits(), 24U);

    const std::vector<FreeExtentGroup> sevenRuns = {{0, 0, 20, std::vector<DataRun>(7, DataRun{500, 0, 1})}};
    const auto refuse = [](const FreeExtentGroup&, const FreeExtentPieces&) { return kStatusCancelled; };
    EXPECT_EQ(index.RelocateGroups(0, sevenRuns, kept, runs, bits, refuse), kStatusCancelled);
    EXPECT_EQ(bits.CountClearBits(), 24U) << "nothing committed";
    EXPECT_EQ(index.RelocateGroups(0, sevenRuns, kept, runs, bits, nullptr), kStatusSuccess);
    EXPECT_EQ(runs.size(), 5U);
    EXPECT_EQ(bits.CountClearBits(), 4U);
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
