// The two process-wide flags by which a host ends the running search, from any thread.
#pragma once

#include <atomic>

namespace lostpart {

struct StopFlags {
    std::atomic<bool> cancel = false;
    std::atomic<bool> exit = false;

    bool AnySet() const { return cancel || exit; }
};

inline constinit StopFlags g_stopFlags;

}  // namespace lostpart
