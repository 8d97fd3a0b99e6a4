// The run set of a badly fragmented volume, 20,000 and 200,000 used runs with gaps too small for what
// is asked: taking free stretches one after another and freeing ranges between them costs per step what
// the set's size does not, since no search walks again over the runs that an earlier one passed.
#include <benchmark/benchmark.h>

#include <random>

#include "Engine/RunSet.h"

namespace lostpart {
namespace {

RunSet Fragmented(uint64_t runs) {
    RunSet set(runs * 10 + 1'000'000);
    for (uint64_t run = 0; run < runs; ++run) set.Add(run * 10, 7);  // gaps of 3
    return set;
}

void FirstFitAfterEachOther(benchmark::State& state) {
    RunSet set = Fragmented(static_cast<uint64_t>(state.range(0)));
    for (auto _ : state) {
        const auto first = set.FindFree(8);
        if (!first) {
            state.SkipWithError("the set is full");
            break;
        }
        set.Add(*first, 8);
    }
    state.counters["runs"] = static_cast<double>(set.RunCount());
}
BENCHMARK(FirstFitAfterEachOther)->Arg(20'000)->Arg(200'000)->Iterations(50'000);

void AlignedAfterEachOther(benchmark::State& state) {
    RunSet set = Fragmented(static_cast<uint64_t>(state.range(0)));
    for (auto _ : state) {
        const auto first = set.FindFree(16, 16, 2);
        if (!first) {
            state.SkipWithError("the set is full");
            break;
        }
        set.Add(*first, 16);
    }
}
BENCHMARK(AlignedAfterEachOther)->Arg(20'000)->Arg(200'000)->Iterations(50'000);

void RemoveAndAddRanges(benchmark::State& state) {
    RunSet set = Fragmented(static_cast<uint64_t>(state.range(0)));
    std::mt19937_64 random(3);
    for (auto _ : state) {
        const uint64_t first = random() % (static_cast<uint64_t>(state.range(0)) * 10);
        set.Remove(first, 5);
        set.Add(first, 5);
    }
}
BENCHMARK(RemoveAndAddRanges)->Arg(20'000)->Arg(200'000)->Iterations(200'000);

}  // namespace
}  // namespace lostpart
