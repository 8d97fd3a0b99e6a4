/*
 * Checks the parts of the FAT interface that give an answer without changing a volume: the sectors
 * that a volume's own structures take up, the cluster sizes allowed for a volume size, and the
 * engine that a resize would use. Only the first test attaches disks, because its figures depend
 * on the sector size of the disk named by index. The other tests pass in everything they need.
 */
#include "Fat/FatStd.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

class FatStdTest : public MachineTest {};

TEST_F(FatStdTest, SizesTheStructuresOfAFreshVolume) {
    const Image disk512(kMiB);
    const Image disk4096(kMiB);
    Attach(disk512);
    Attach(disk4096, 4096);
    IFatStd& fat = *GetFatStd();
    // The sum is one cluster of 8 sectors, two FATs of 1022 sectors and 32 reserved sectors. The
    // FAT16 and FAT12 sums below end in 33 instead: one reserved sector and 32 for the root
    // directory.
    EXPECT_EQ(fat.GetSystemSectors(0, 1048576, 8, kFatType32), 8U + 2 * 1022 + 32);
    EXPECT_EQ(fat.GetSystemSectors(0, 131072, 4, kFatType16), 2U * 128 + 33);
    EXPECT_EQ(fat.GetSystemSectors(0, 8192, 4, kFatType12), 2U * 6 + 33);
    // With 4096-byte sectors, about 16384 two-byte entries take 32768 bytes, which is 8 sectors;
    // 512-byte sectors would need 64.
    EXPECT_EQ(fat.GetSystemSectors(1, 16384, 1, kFatType16), 2U * 8 + 33) << "the disk's sector size";
    EXPECT_EQ(fat.GetSystemSectors(0, 8192, 4, 1), 0U);
    EXPECT_EQ(CalcFatSectors(0, 0, 128, 1, kFatType16), 0U) << "no room";
}

struct ClusterCase {
    // Wider than 32 bits, since one row goes just past 4294967296 sectors.
    int64_t sectors;
    int type;
    int bytesPerSector;
    int minimum;
    int byDefault;
    int maximum;
};

TEST_F(FatStdTest, ChoosesClusterSizesByTheTables) {
    // Rows sit on both sides of a limit, such as 80261 and 80262 sectors for FAT32. At 512 bytes
    // per sector, a size outside the type's range gives the same 4, 8, 4 as the unknown type 7.
    // Sector sizes of 520 and 0 give three zeros.
    const ClusterCase cases[] = {
        {80262, kFatType32, 512, 1, 1, 1},
        {80261, kFatType32, 512, 4, 8, 4},  // below the smallest FAT32
        {16777216, kFatType32, 512, 1, 16, 128},
        {4294967296, kFatType32, 512, 32, 128, 128},
        {4294967297, kFatType32, 512, 4, 8, 4},  // beyond the largest
        {3000000000, kFatType32, 1024, 128, 128, 128},
        {1827, kFatType12, 512, 2, 2, 8},
        {16383, kFatType12, 512, 4, 4, 16},
        {32131, kFatType12, 512, 4, 8, 4},
        {5000, kFatType12, 2048, 2, 2, 16},
        {65515, kFatType16, 512, 1, 2, 8},
        {65536, kFatType16, 512, 2, 2, 8},
        {8385930, kFatType16, 512, 128, 128, 128},
        {4192965, kFatType16, 1024, 64, 64, 128},
        {100, kFatType16, 4096, 4, 0, 8},
        {100, 7, 512, 4, 8, 4},
        {100, 7, 4096, 4, 0, 8},
        {80262, kFatType32, 520, 0, 0, 0},
        {80262, kFatType32, 0, 0, 0, 0},
    };
    IFatStd& fat = *GetFatStd();
    for (const ClusterCase& c : cases) {
        SCOPED_TRACE(FormatText("%I64d sectors, type %d, %d bytes", c.sectors, c.type, c.bytesPerSector));
        EXPECT_EQ(fat.GetMinClusterSize(c.sectors, c.type, c.bytesPerSector), c.minimum);
        EXPECT_EQ(fat.GetDefaultClusterSize(c.sectors, c.type, c.bytesPerSector), c.byDefault);
        EXPECT_EQ(fat.GetMaxClusterSize(c.sectors, c.type, c.bytesPerSector), c.maximum);
    }
}

TEST_F(FatStdTest, ResizesACopyWheneverTheCopyFlagIsSet) {
    struct Case {
        uint64_t newTotal;
        uint32_t copy;
        uint32_t useShared;
        ResizeEngine engine;
    };
    // Equal sizes win over the copy flag, as the first row shows, and the copy flag wins over the
    // shared engine in the third. The last row shrinks the volume with neither flag set.
    const Case cases[] = {
        {1000, 1, 0, ResizeEngine::kNone},  {2000, 1, 0, ResizeEngine::kCopy},
        {2000, 1, 1, ResizeEngine::kCopy},  {2000, 0, 1, ResizeEngine::kSharedResize},
        {500, 0, 0, ResizeEngine::kResize},
    };
    for (const Case& c : cases) {
        FatResizeParam param{};
        param.oldTotalSectors = 1000;
        param.newTotalSectors = c.newTotal;
        param.copy = c.copy;
        EXPECT_EQ(ChooseResizeEngine(param, c.useShared), c.engine)
            << c.newTotal << " " << c.copy << c.useShared;
    }
}

TEST_F(FatStdTest, ResizingToTheSameSizeDoesNothing) {
    FatResizeParam param{};
    param.oldTotalSectors = param.newTotalSectors = 1000;
    RecordingProgress progress;
    EXPECT_EQ(GetFatStd()->Resize(&param, &progress, 1), 0);
    EXPECT_TRUE(progress.statuses.empty() && progress.percents.empty() && progress.cancelable.empty());
    const std::string log = LogText();
    EXPECT_THAT(log, testing::EndsWith("Fat32 Resize Operation Time: 0\r\n"));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "the timing line alone";
}

}  // namespace
}  // namespace lostpart::test
