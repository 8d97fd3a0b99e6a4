// The bit array of the largest NTFS volume that whole words of bits can describe, 2^32 - 64 clusters
// (16 TiB with 4 KiB clusters), over 512 KiB compressed pages, with 100,000 used runs: what it holds in
// memory, and that a scan opens each page once.
#include <benchmark/benchmark.h>

#include <random>

#include "Ntfs/ResizeMove/Buffers/BitArray.h"
#include "Ntfs/ResizeMove/Buffers/LzBuffer.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

constexpr uint32_t kClusters = UINT32_MAX - 63;
constexpr uint32_t kPageSize = 512 * 1024;
constexpr uint32_t kUsedRuns = 100'000;
constexpr double kMiB = 1024.0 * 1024.0;

struct Volume {
    CLzBuffer* buffer;
    CBitArray bits;
};

// Used runs of up to 16,384 clusters, spread over the whole volume.
Volume& LargestVolume() {
    static Volume volume = [] {
        auto buffer = std::make_unique<CLzBuffer>();
        CLzBuffer* raw = buffer.get();
        if (!buffer->Create(kPageSize, BitArrayBufferSize(kClusters)) ||
            !buffer->Fill(0, BitArrayBufferSize(kClusters), 0)) {
            std::abort();
        }
        CBitArray bits(std::move(buffer), kClusters);
        std::mt19937_64 random(1);
        const uint64_t stride = kClusters / kUsedRuns;
        for (uint64_t run = 0; run < kUsedRuns; ++run) {
            const auto start = static_cast<uint32_t>(run * stride + random() % (stride / 2));
            bits.SetBits(start, static_cast<uint32_t>(1 + random() % 16384));
        }
        return Volume{raw, std::move(bits)};
    }();
    return volume;
}

uint64_t FindEveryClearRun(CBitArray& bits) {
    uint64_t runs = 0;
    uint32_t start = 0;
    for (uint32_t from = 0; const uint32_t length = bits.FindNextClearRun(from, start);
         from = start + length) {
        ++runs;
    }
    return runs;
}

uint64_t CountClearBits(CBitArray& bits) { return bits.CountClearBits(); }

uint64_t FindLongestClearRun(CBitArray& bits) {
    uint32_t start = 0;
    return bits.FindLongestClearRun(start);
}

// One whole scan of the volume an iteration.
void BM_Scan(benchmark::State& state, uint64_t (*scan)(CBitArray&)) {
    Volume& volume = LargestVolume();
    const uint64_t loads = volume.buffer->PageLoads();
    uint64_t scans = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scan(volume.bits));
        ++scans;
    }
    const uint32_t pages = (BitArrayBufferSize(kClusters) + kPageSize - 1) / kPageSize;
    state.counters["pages"] = pages;
    state.counters["page_loads_per_scan"] =
        static_cast<double>(volume.buffer->PageLoads() - loads) / static_cast<double>(scans);
    state.counters["held_MiB"] = volume.buffer->GetMemorySize() / kMiB;
    state.counters["bitmap_MiB"] = BitArrayBufferSize(kClusters) / kMiB;
}
BENCHMARK_CAPTURE(BM_Scan, FindEveryClearRun, FindEveryClearRun)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan, CountClearBits, CountClearBits)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scan, FindLongestClearRun, FindLongestClearRun)->Unit(benchmark::kMillisecond);

// Setting bits far apart, as runs visited in record order do: each change stores one page and opens
// another.
void BM_SwitchPages(benchmark::State& state) {
    Volume& volume = LargestVolume();
    const uint64_t loads = volume.buffer->PageLoads();
    uint64_t switches = 0;
    for (auto _ : state) {
        const uint32_t bit =
            (switches % 2 ? 700'000'000U : 3'000'000'000U) + static_cast<uint32_t>(switches % 64);
        volume.bits.SetBit(bit);
        ++switches;
    }
    state.counters["page_loads_per_change"] =
        static_cast<double>(volume.buffer->PageLoads() - loads) / static_cast<double>(switches);
}
BENCHMARK(BM_SwitchPages)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
