// Simulated time for several threads. A thread that waits in the machine blocks until what it waits
// for has come or the clock has reached its deadline, and the clock moves on only when every thread
// of the machine waits: to the nearest deadline, so that a run with threads goes the same way each
// time and takes no real time. When every thread waits without a deadline nothing can ever happen
// again, and the process stops with a message instead of hanging.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

#include "sim/Clock.h"

namespace sim {

// Thrown out of every wait of a program whose process has been terminated, to unwind it.
struct ProcessEnded {};

class Scheduler {
public:
    using Lock = std::unique_lock<std::mutex>;

    explicit Scheduler(Clock& clock) : m_clock(clock) {}

    // The one lock of every waitable object's state.
    Lock Hold() { return Lock(m_mutex); }

    // With the lock held: whether ready() came true before the deadline. The thread that runs a
    // program whose process has been terminated gets ProcessEnded instead.
    bool Wait(Lock& lock, const std::function<bool()>& ready, std::optional<Clock::Time> deadline);
    // After a change that a waiting thread may be waiting for.
    void Notify() { m_changed.notify_all(); }

    void Sleep(std::chrono::milliseconds time);
    Clock::Time Deadline(uint32_t milliseconds) const;

    // Threads that the machine starts count from their start; the first thread always counts.
    void AddThread(Lock&) { ++m_threads; }
    void RemoveThread(Lock&);

    // Marks the calling thread as the one of a program, whose termination the flag tells.
    static void SetTerminationFlag(const bool* terminated);

private:
    struct Waiter {
        const std::function<bool()>* ready;
        std::optional<Clock::Time> deadline;
        const bool* terminated;
    };

    bool CanRun(const Waiter& waiter) const;
    void AdvanceWhenIdle();

    Clock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_threads = 1;
    std::list<const Waiter*> m_waiters;
};

}  // namespace sim
