// Formatting a sparse 32 GiB image with 4 KiB clusters, beside mkntfs's quick format of the same.
#include <benchmark/benchmark.h>

#include <optional>

#include "lostpart/ntfs.h"
#include "sim/Machine.h"
#include "support/Command.h"
#include "support/Image.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

constexpr uint64_t kVolumeBytes = 32 * kGiB;

// Only Format is timed: making the sparse image, attaching it as a drive and removing both happen
// while the clock is paused.
void FormatSparseVolume(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // The optional lets reset() destroy the image while the clock is paused; a plain local
        // would be destroyed at the end of the body, with the clock running again.
        std::optional<Image> image;
        image.emplace(kVolumeBytes);
        sim::Machine::Reset().AddDrive(image->Path(), 512);
        NtfsFormatParam param{};
        param.sectors = kVolumeBytes / 512;
        // 8 sectors of 512 bytes make the 4096-byte cluster that mkntfs gets below through -c.
        param.sectorsPerCluster = 8;
        RecordingProgress progress;
        state.ResumeTiming();
        if (GetNtfsStd()->Format(&param, &progress) != 1) state.SkipWithError("the format failed");
        state.PauseTiming();
        sim::Machine::Reset();
        image.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(FormatSparseVolume)->Unit(benchmark::kMillisecond)->UseRealTime();

void MkntfsQuickFormat(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Image> image;
        image.emplace(kVolumeBytes);
        state.ResumeTiming();
        MustRun({"mkntfs", "-Q", "-F", "-q", "-c", "4096", image->Path()});
        state.PauseTiming();
        image.reset();
        state.ResumeTiming();
    }
}
// Wall time, since mkntfs works in a process of its own, whose CPU time this one's clock does not
// count.
BENCHMARK(MkntfsQuickFormat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lostpart::test
