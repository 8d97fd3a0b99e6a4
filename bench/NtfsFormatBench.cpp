// Formatting a sparse 32 GiB image with 4 KiB clusters, beside mkntfs's quick format of the same.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Ntfs/NtfsStd.h"
#include "sim/Machine.h"

namespace lostpart {
namespace {

constexpr uint64_t kVolumeBytes = uint64_t{32} << 30;

class QuietProgress final : public IProgressCallback {
public:
    void SetProgress(int) override {}
    void SetErrorCode(int) override {}
    void SetCancelable(int) override {}
    void ShowMessage(const WCHAR*) override {}
    void SetStatusText(const WCHAR*) override {}
    void SetShortStatus(const WCHAR*) override {}
    void BeginOperation() override {}
    int GetProgress() override { return 0; }
    int GetScale() override { return 100; }
    int IsCancelled() override { return 0; }
};

// A fresh sparse image of the volume's size.
std::string SparseImage() {
    const std::string path = std::filesystem::temp_directory_path() / "lostpart-format-bench.img";
    std::filesystem::remove(path);
    std::filesystem::resize_file((std::ofstream(path), path), kVolumeBytes);
    return path;
}

void FormatSparseVolume(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = SparseImage();
        sim::Machine::Reset().AddDrive(path, 512);
        NtfsFormatParam param{};
        param.sectors = kVolumeBytes / 512;
        param.sectorsPerCluster = 8;
        QuietProgress progress;
        state.ResumeTiming();
        if (GetNtfsStd()->Format(&param, &progress) != 1) state.SkipWithError("the format failed");
    }
    sim::Machine::Reset();
    std::filesystem::remove(SparseImage());
}
BENCHMARK(FormatSparseVolume)->Unit(benchmark::kMillisecond)->UseRealTime();

void MkntfsQuickFormat(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::string command = "mkntfs -Q -F -q -c 4096 " + SparseImage() + " >/dev/null 2>&1";
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("mkntfs failed");
    }
    std::filesystem::remove(SparseImage());
}
BENCHMARK(MkntfsQuickFormat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lostpart
