// Runs every row once without a fault to count its reads, writes and polls, then once for each N with
// the Nth read failing, the Nth write failing, or a cancel from the Nth poll on.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "Common/Log.h"
#include "Sweep.h"
#include "sim/Drive.h"

namespace lostpart::test {
namespace {

using namespace std::chrono_literals;

enum class Fault { kNone, kRead, kWrite, kCancel };

const char* Name(Fault fault) {
    switch (fault) {
        case Fault::kNone: return "no fault";
        case Fault::kRead: return "failing read";
        case Fault::kWrite: return "failing write";
        case Fault::kCancel: return "cancel at poll";
    }
    return "?";
}

// Ends the process when a run takes longer than a run can: a hang is a fault like a crash.
class Watchdog {
public:
    Watchdog()
        : m_thread([this] {
              std::unique_lock lock(m_mutex);
              while (!m_stop) {
                  if (m_armed && !m_woken.wait_for(lock, kLimit, [this] { return !m_armed || m_stop; })) {
                      std::fprintf(stderr, "%s hangs\n", m_what.c_str());
                      std::abort();
                  }
                  m_woken.wait(lock, [this] { return m_armed || m_stop; });
              }
          }) {}
    Watchdog(const Watchdog&) = delete;
    ~Watchdog() {
        Set(false, "");
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_woken.notify_all();
        m_thread.join();
    }

    void Arm(const std::string& what) { Set(true, what); }
    void Disarm() { Set(false, ""); }

private:
    static constexpr auto kLimit = 120s;  // under both sanitizers on a loaded machine

    void Set(bool armed, const std::string& what) {
        {
            const std::lock_guard lock(m_mutex);
            m_armed = armed;
            m_what = what;
        }
        m_woken.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_armed = false;
    bool m_stop = false;
    std::string m_what;
    std::thread m_thread;
};

struct Outcome {
    int result = 0;
    RecordingProgress host;
    std::vector<sim::Transfer> writes;
    uint64_t reads = 0;
    std::optional<Extent> failedRead;
};

class Sweeper {
public:
    Sweeper(std::string row, sim::Machine& machine, Scene& scene, const Image& disk, sim::Drive& drive)
        : m_row(std::move(row)), m_machine(machine), m_scene(scene), m_disk(disk), m_drive(drive) {
        m_drive.beforeTransfer = [this](const sim::Transfer& transfer) {
            if (transfer.isWrite) m_outcome.writes.push_back(transfer);
            if (!transfer.isWrite && m_drive.reads == m_drive.faults.failingRead)
                m_outcome.failedRead =
                    Extent{transfer.sector * m_scene.SectorSize(), transfer.count * m_scene.SectorSize()};
        };
    }
    Sweeper(const Sweeper&) = delete;
    ~Sweeper() { m_drive.beforeTransfer = nullptr; }

    // Runs the operation once on a fresh copy of the disk, and judges what every run must keep to.
    const Outcome& Run(Fault fault, uint64_t n) {
        m_disk.Insert(0, m_scene.Disk());
        const size_t handles = m_machine.handles.OpenCount();
        m_scene.Prepare();
        m_outcome = Outcome{};
        m_drive.faults = sim::DriveFaults{};
        m_drive.reads = m_drive.writes = 0;
        if (fault == Fault::kRead) m_drive.faults.failingRead = n;
        if (fault == Fault::kWrite) m_drive.faults.failingWrite = n;
        if (fault == Fault::kCancel) m_outcome.host.cancelAtPoll = n;

        m_watchdog.Arm(m_row + " with a " + Name(fault) + " at " + std::to_string(n));
        m_outcome.result = m_scene.Run(m_outcome.host);
        m_watchdog.Disarm();
        m_outcome.reads = m_drive.reads;
        m_drive.faults = sim::DriveFaults{};

        GetLogFile()->Close();  // the log opens its file again at its next line
        EXPECT_EQ(m_machine.handles.OpenCount(), handles) << "handles left open";
        const std::vector<Extent> writable = m_scene.Writable();
        const uint32_t sectorSize = m_scene.SectorSize();
        for (const sim::Transfer& write : m_outcome.writes) {
            const uint64_t at = write.sector * sectorSize;
            const uint64_t count = write.count * sectorSize;
            EXPECT_TRUE(std::ranges::any_of(writable, [&](const Extent& e) { return e.Holds(at, count); }))
                << "a write of " << write.count << " sectors at sector " << write.sector
                << " lies outside the source and the target";
        }
        if (const auto source = m_scene.ReadOnlySource()) {
            EXPECT_EQ(m_disk.Digest(source->first, source->size),
                      m_scene.Disk().Digest(source->first, source->size))
                << "a copy to a place apart changed its source";
        }
        return m_outcome;
    }

    // The outcome of a run with a fault, beyond what every run keeps to.
    void Judge(Fault fault, const Outcome& outcome) const {
        if (fault == Fault::kWrite) {
            EXPECT_NE(outcome.result, 1) << "a failed write reported as success";
        }
        if (outcome.result == 1) {
            EXPECT_TRUE(m_scene.Done(m_disk, outcome.failedRead));
            return;
        }
        if (m_scene.Polls()) {
            EXPECT_NE(outcome.host.Status(), 0) << "a failure without its cause";
        }
        if (fault == Fault::kCancel) {
            // A cause found on the way out may stand after the cancel, but the cancel is passed.
            EXPECT_THAT(outcome.host.statuses, testing::Contains(kStatusCancelled))
                << "a failure without a fault";
            if (!m_scene.CancelMayChangeSource()) {
                EXPECT_TRUE(m_scene.SourceIntact(m_disk));
            }
        }
    }

private:
    std::string m_row;
    sim::Machine& m_machine;
    Scene& m_scene;
    const Image& m_disk;
    sim::Drive& m_drive;
    Outcome m_outcome;
    Watchdog m_watchdog;
};

TEST_P(SweepTest, NoFaultLosesData) {
    const std::unique_ptr<Scene> scene = GetParam().make();
    const Image disk = scene->Disk().Clone();
    sim::Drive& drive = Attach(disk, scene->SectorSize());
    Sweeper sweeper(GetParam().name, machine, *scene, disk, drive);

    const Outcome& clean = sweeper.Run(Fault::kNone, 0);
    ASSERT_EQ(clean.result, 1) << "status " << clean.host.Status();
    ASSERT_TRUE(scene->Done(disk, std::nullopt));
    const uint64_t counts[] = {clean.reads, clean.writes.size(), scene->Polls() ? clean.host.polls : 0};
    ASSERT_GT(counts[1], 0U) << "the operation wrote nothing";

    uint64_t succeeded[3] = {};
    for (const Fault fault : {Fault::kRead, Fault::kWrite, Fault::kCancel}) {
        const int kind = static_cast<int>(fault) - 1;
        // Every N: the scenes are small enough that the operations read and write in few pieces.
        for (uint64_t n = 1; n <= counts[kind]; ++n) {
            SCOPED_TRACE(std::string(Name(fault)) + " " + std::to_string(n) + " of " +
                         std::to_string(counts[kind]));
            const Outcome& outcome = sweeper.Run(fault, n);
            sweeper.Judge(fault, outcome);
            succeeded[kind] += outcome.result == 1;
            if (HasFailure()) return;
        }
    }
    const auto number = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    std::printf(
        "%s: runs with a failing read %llu (%llu succeeded), a failing write %llu, a cancel %llu "
        "(%llu went on to succeed)\n",
        GetParam().name, number(counts[0]), number(succeeded[0]), number(counts[1]), number(counts[2]),
        number(succeeded[2]));
}

}  // namespace
}  // namespace lostpart::test
