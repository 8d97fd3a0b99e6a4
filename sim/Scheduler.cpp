#include "sim/Scheduler.h"

#include <cstdio>
#include <cstdlib>

namespace sim {
namespace {
thread_local const bool* t_terminated = nullptr;
}

void Scheduler::SetTerminationFlag(const bool* terminated) { t_terminated = terminated; }

Clock::Time Scheduler::Deadline(uint32_t milliseconds) const {
    return m_clock.Now() + std::chrono::milliseconds(milliseconds);
}

bool Scheduler::Wait(Lock& lock, const std::function<bool()>& ready, std::optional<Clock::Time> deadline) {
    const Waiter self{&ready, deadline, t_terminated};
    const auto place = m_waiters.insert(m_waiters.end(), &self);
    struct Leave {
        std::list<const Waiter*>& waiters;
        std::list<const Waiter*>::iterator place;
        ~Leave() { waiters.erase(place); }
    } leave{m_waiters, place};

    for (;;) {
        if (self.terminated && *self.terminated) throw ProcessEnded();
        if (ready()) return true;
        if (deadline && m_clock.Now() >= *deadline) return false;
        AdvanceWhenIdle();
        if (!CanRun(self)) m_changed.wait(lock);
    }
}

void Scheduler::Sleep(std::chrono::milliseconds time) {
    Lock lock = Hold();
    Wait(
        lock, [] { return false; }, m_clock.Now() + time);
}

void Scheduler::RemoveThread(Lock&) {
    --m_threads;
    AdvanceWhenIdle();
    m_changed.notify_all();
}

bool Scheduler::CanRun(const Waiter& waiter) const {
    return (waiter.terminated && *waiter.terminated) || (*waiter.ready)() ||
           (waiter.deadline && m_clock.Now() >= *waiter.deadline);
}

void Scheduler::AdvanceWhenIdle() {
    if (m_waiters.size() < m_threads) return;
    std::optional<Clock::Time> next;
    for (const Waiter* waiter : m_waiters) {
        if (CanRun(*waiter)) return;
        if (waiter->deadline && (!next || *waiter->deadline < *next)) next = waiter->deadline;
    }
    if (!next) {
        std::fputs("sim: every thread waits without a time limit: the machine hangs\n", stderr);
        std::abort();
    }
    m_clock.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(*next - m_clock.Now()));
    m_changed.notify_all();
}

}  // namespace sim
