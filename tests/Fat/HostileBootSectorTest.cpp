#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "FatVolume.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

class HostileBootSectorTest : public MachineTest, public testing::WithParamInterface<int> {};

// Boot sectors that keep their type text and signature but whose parameter block is random: the
// counts stay inside the volume they state, and nothing reads outside a buffer or leaks a handle.
TEST_P(HostileBootSectorTest, RandomParameterBlocks) {
    const FatVolume volume({"", GetParam(), 512, 16 * kMiB});
    const Image disk = volume.MakeDisk();
    Attach(disk);
    const uint64_t start = volume.StartSector();
    const Bytes made = volume.File().Read(0, 512);
    const size_t blockEnd = GetParam() == 32 ? 48 : 36;

    for (uint64_t seed = 0; seed < 300; ++seed) {
        Bytes sector = made;
        const Bytes noise = RandomBytes(blockEnd, seed);
        std::copy(noise.begin() + 11, noise.end(), sector.begin() + 11);
        if (seed % 2) {  // half of them pass the checks of the record, and only their sizes are wild
            const MutableByteView view(sector);
            view.Set(FatBoot::kBytesPerSector, uint16_t{512});
            view.Set(FatBoot::kSectorsPerCluster, static_cast<uint8_t>(1U << (seed % 8)));
            view.Set(FatBoot::kFatCount, static_cast<uint8_t>(1 + seed % 2));
            view.Set(FatBoot::kRootEntries,
                     static_cast<uint16_t>(view.Get(FatBoot::kRootEntries) % 128 * 16));
            view.Set(FatBoot::kReservedSectors,
                     static_cast<uint16_t>(view.Get(FatBoot::kReservedSectors) % 64));
            view.Set(FatBoot::kFatSize16, static_cast<uint16_t>(1 + view.Get(FatBoot::kFatSize16) % 256));
            view.Set(FatBoot::kFatSize32, 1 + view.Get(FatBoot::kFatSize32) % 4096);
            if (seed % 4 == 1) view.Set(FatBoot::kTotalSectors32, view.Get(FatBoot::kTotalSectors32) % 65536);
        }
        disk.Write(FatVolume::kStartBytes, sector);

        uint32_t consistent = 0;
        const uint64_t used = GetFatStd()->GetUsedSectors(0, start, &consistent, 1);
        if (used != 0) {
            const auto info = ParseFatVolume(sector, 512);
            ASSERT_TRUE(info) << seed;
            EXPECT_LE(used, info->totalSectors) << seed;
        }
        const int confirmed = GetFatStd()->CheckFatTable(0, start, sector.data());
        EXPECT_EQ(GetFatStd()->CheckFatTable(0, start, nullptr), confirmed) << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, HostileBootSectorTest, testing::Values(12, 16, 32));

}  // namespace
}  // namespace lostpart::test
