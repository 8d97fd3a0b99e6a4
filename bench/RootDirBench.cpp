// Listing NTFS roots of 12,500 to 50,000 files, made by mkntfs and ntfs-3g: the time per entry stays
// the same, as the records are read in their order on the disk whatever the order of the names.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "lostpart/ntfs.h"
#include "sim/Machine.h"
#include "support/Command.h"
#include "support/Image.h"
#include "support/Ntfs3g.h"
#include "support/Ntfs3gTree.h"

namespace lostpart::test {
namespace {

constexpr uint64_t kVolumeBytes = 512 * kMiB;

// One volume for each count, made on first use.
const Image& RootOf(int64_t files) {
    static std::map<int64_t, std::unique_ptr<Image>> volumes;
    auto& volume = volumes[files];
    if (!volume) {
        volume = std::make_unique<Image>(kVolumeBytes);
        ntfs3g::MakeVolume(volume->Path(), 512, 4096, 0);
        std::vector<std::string> names;
        for (int64_t index = 0; index < files; ++index) {
            // Names in an order other than that of the records.
            names.push_back("entry " + std::to_string((index * 7919) % files) + " of the listing");
        }
        ntfs3g::CreateEntries(volume->Path(), ntfs3g::kRootDirectory, names, false);
    }
    return *volume;
}

void ListRoot(benchmark::State& state) {
    const Image& volume = RootOf(state.range(0));
    sim::Machine& machine = sim::Machine::Reset();
    machine.AddDrive(volume.Path(), 512);
    for (auto _ : state) {
        std::vector<RootDirItem*> items;
        if (GetNtfsStd()->GetRootDir(0, 0, &items, nullptr) != 1 ||
            items.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("the listing failed");
        for (RootDirItem* item : items) delete item;
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(ListRoot)->Arg(12'500)->Arg(25'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace lostpart::test
