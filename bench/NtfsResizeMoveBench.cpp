// Shrinking an aged 2 GiB NTFS volume to 60 %, by the resize-move engine and by ntfsresize, a tool that
// we did not write, on the same image: files in every part of it, many small ones and some removed, so
// that what lies past the new end has to move into the gaps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "sim/Machine.h"
#include "support/Command.h"
#include "support/Image.h"
#include "support/Ntfs3g.h"
#include "support/Ntfs3gTree.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {
namespace {

constexpr uint64_t kVolumeBytes = 2 * kGiB;
constexpr uint64_t kNewBytes = kVolumeBytes / 10 * 6;
constexpr uint32_t kDataFiles = 12;

// One aged volume for each count of files, made on first use.
const Image& AgedVolume(int64_t files) {
    static std::map<int64_t, std::unique_ptr<Image>> volumes;
    auto& volume = volumes[files];
    if (volume) return *volume;
    volume = std::make_unique<Image>(kVolumeBytes);
    ntfs3g::MakeVolume(volume->Path(), 512, 4096, 0);
    std::vector<std::string> names;
    for (int64_t index = 0; index < files; ++index) names.push_back("file " + std::to_string(index));
    ntfs3g::CreateEntries(volume->Path(), ntfs3g::kRootDirectory, names, false);
    std::vector<std::string> removed;
    for (uint32_t index = 0; index < kDataFiles; ++index) {
        const std::string name = "data " + std::to_string(index);
        ntfs3g::WriteFile(volume->Path(), name, RandomBytes(100 * kMiB, index));
        if (index % 2 == 1 && index < 8) removed.push_back(name);
    }
    ntfs3g::Remove(volume->Path(), ntfs3g::kRootDirectory, removed);
    // Every file has its record: a generator that stopped early would make the larger counts look fast.
    const uint64_t records = ntfs3g::RecordsInUse(volume->Path());
    if (records < static_cast<uint64_t>(files) + kDataFiles) {
        std::fprintf(stderr, "%llu records in use for %lld files\n", static_cast<unsigned long long>(records),
                     static_cast<long long>(files));
        std::abort();
    }
    return *volume;
}

// Both sides end with their writes on the host's disk: ntfsresize syncs its device when it closes it,
// the engine leaves that to the system, so each timed run ends with a sync of the image.
void SyncImage(const std::string& path) {
    const int file = open(path.c_str(), O_RDWR);
    if (file < 0 || fdatasync(file) != 0) std::abort();
    close(file);
}

// What the move takes: it runs in a child process, whose peak resident memory begins with what it
// shares with this one when it starts.
struct MoveResult {
    int status;
    double peakMiB;
    double startMiB;
    std::string type;  // as the log names it
};

struct ChildReport {
    int status;
    double peakMiB;
    double startMiB;
};

double ResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

MoveResult MoveInChild(const std::string& disk) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {-1, 0, 0, ""};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        sim::Machine& machine = sim::Machine::Reset();
        machine.AddDrive(disk, 512);
        RecordingProgress progress;
        ChildReport result{0, 0, ResidentMiB()};
        result.status =
            NTFSRESIZEMOVE::ResizeMovePartition(0, 0, 0, kNewBytes / 512, kVolumeBytes / 512, 0, &progress);
        result.peakMiB = ResidentMiB();
        const std::string log = machine.DebugOutput();
        const bool written = write(pipeEnds[1], &result, sizeof result) == sizeof result &&
                             write(pipeEnds[1], log.data(), log.size()) >= 0;
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    ChildReport report{-1, 0, 0};
    if (read(pipeEnds[0], &report, sizeof report) != sizeof report) report.status = -1;
    std::string log;
    char buffer[4096];
    for (ssize_t got = 0; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        log.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    MoveResult result{report.status, report.peakMiB, report.startMiB, ""};
    if (const size_t at = log.find(": rmt"); at != std::string::npos) {
        result.type = log.substr(at + 2, log.find_first_of("\r\n", at) - at - 2);
    }
    int exitStatus = 0;
    waitpid(child, &exitStatus, 0);
    return result;
}

void ResizeMoveShrink(benchmark::State& state) {
    const Image& volume = AgedVolume(state.range(0));
    state.counters["records"] = static_cast<double>(ntfs3g::RecordsInUse(volume.Path()));
    for (auto _ : state) {
        state.PauseTiming();
        const Image disk = volume.Clone();
        state.ResumeTiming();
        const MoveResult result = MoveInChild(disk.Path());
        SyncImage(disk.Path());
        state.PauseTiming();
        if (result.status != 0) state.SkipWithError(("status " + std::to_string(result.status)).c_str());
        state.counters["MiB at start"] = result.startMiB;
        state.counters["peak MiB"] = result.peakMiB;
        state.SetLabel(result.type);
        // The time counts only for a sound result.
        const Image moved = disk.Extract(0, kNewBytes);
        if (RunCommand({"ntfsresize", "--info", "--force", "--no-action", moved.Path()}).exitCode != 0) {
            state.SkipWithError("ntfsresize refuses the result");
        }
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

void NtfsresizeShrink(benchmark::State& state) {
    const Image& volume = AgedVolume(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const Image copy = volume.Clone();
        state.ResumeTiming();
        MustRun({"ntfsresize", "--force", "--force", "--size", std::to_string(kNewBytes), copy.Path()});
        SyncImage(copy.Path());
    }
    state.SetComplexityN(state.range(0));
}

// Each count of files ten times the one before: the time should grow with it, not faster.
void FileCounts(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(2'000)
        ->Arg(20'000)
        ->Arg(200'000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}
BENCHMARK(ResizeMoveShrink)->Apply(FileCounts);
BENCHMARK(NtfsresizeShrink)->Apply(FileCounts);

}  // namespace
}  // namespace lostpart::test
