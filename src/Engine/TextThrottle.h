#pragma once

#include "Base/Win32.h"

namespace lostpart {

// Lets a loop change its status texts once a second, which is as fast as anybody reads them.
class TextThrottle {
public:
    bool IsDue() {
        const DWORD now = GetTickCount();
        if (now - m_lastTick < kIntervalMs) return false;
        m_lastTick = now;
        return true;
    }

private:
    static constexpr DWORD kIntervalMs = 1000;

    DWORD m_lastTick = GetTickCount();
};

}  // namespace lostpart
