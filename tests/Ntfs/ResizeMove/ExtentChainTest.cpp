#include <random>

#include <gmock/gmock.h>

#include "Ntfs/ResizeMove/Buffers/ExtentChain.h"
#include "support/FailingAllocation.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

TEST(ExtentChainTest, PacksPositionsAsThePlainSumOfGapsDoes) {
    std::mt19937_64 random(11);
    struct Extent {
        uint32_t start, length;
    };
    std::vector<Extent> model;
    CExtentChain chain;
    uint64_t next = random() % 50;
    // More than one block of 8192 extents, the last ones near the top of the cluster numbers.
    while (model.size() < 20000) {
        const auto length = static_cast<uint32_t>(random() % 4 ? 1 + random() % 30 : random() % 3);
        const auto start = static_cast<uint32_t>(model.size() == 19999 ? UINT32_MAX - length : next);
        ASSERT_EQ(chain.Append(start, length), kStatusSuccess);
        model.push_back({start, length});
        next = uint64_t{start} + length + 1 + random() % 40;
    }
    for (int probe = 0; probe < 1500; ++probe) {
        const Extent& holder = model[random() % model.size()];
        const auto position = static_cast<uint32_t>(holder.start + random() % (holder.length + 30));
        int64_t expected = -1;
        uint64_t gaps = 0;
        for (size_t i = 0; i < model.size(); ++i) {
            if (i > 0) gaps += model[i].start - (uint64_t{model[i - 1].start} + model[i - 1].length);
            if (position < uint64_t{model[i].start} + model[i].length) {
                expected = int64_t{position} - static_cast<int64_t>(gaps);
                break;
            }
        }
        ASSERT_EQ(chain.CompactIndex(position), expected) << position;
    }
}

TEST(ExtentChainTest, MapsIntoPlacesAndRefusesStartsThatDoNotAscend) {
    CExtentChain chain;
    EXPECT_EQ(chain.CompactIndex(0), -1) << "empty";
    ASSERT_EQ(chain.Append(100, 10), kStatusSuccess);
    ASSERT_EQ(chain.Append(200, 5), kStatusSuccess);
    EXPECT_EQ(chain.CompactIndex(105), 105);
    EXPECT_EQ(chain.CompactIndex(202), 112);
    EXPECT_EQ(chain.CompactIndex(150), 60) << "a gap maps below the next extent's place";
    EXPECT_EQ(chain.CompactIndex(205), -1) << "past the last extent";
    EXPECT_EQ(chain.Append(200, 1), kStatusInvalidParameter);
    EXPECT_EQ(chain.Append(150, 1), kStatusInvalidParameter);
    EXPECT_EQ(chain.Append(204, 3), kStatusInvalidParameter) << "overlaps the last extent";
    {
        const test::FailingAllocation failing(1);
        EXPECT_EQ(chain.Append(300, 1), kStatusOutOfMemory);
    }
    EXPECT_EQ(chain.CompactIndex(300), -1);
    chain.Free();
    EXPECT_TRUE(chain.IsEmpty());
    EXPECT_EQ(chain.Append(5, 1), kStatusSuccess);
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
