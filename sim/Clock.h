// The machine's clock. Sleeping advances it instead of waiting.
#pragma once

#include <atomic>
#include <chrono>

namespace sim {

class Clock {
public:
    using Time = std::chrono::sys_time<std::chrono::milliseconds>;

    Time Now() const { return (m_running ? HostTime() : Time{}) + std::chrono::milliseconds(m_offset); }
    void Advance(std::chrono::milliseconds time) { m_offset += time.count(); }

    // From now on only Advance moves the clock, which makes every run of a test the same.
    void StopAt(Time time) {
        m_running = false;
        m_offset = time.time_since_epoch().count();
    }

private:
    static Time HostTime() {
        return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    }

    std::atomic<bool> m_running = true;
    std::atomic<int64_t> m_offset = 0;
};

}  // namespace sim
