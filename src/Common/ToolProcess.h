// What the runners of outside tools share: the process-wide slot of the running tool, which a stop
// request from any thread reaches, the pipes of a child's standard handles, and where tools live.
#pragma once

#include <mutex>

#include "Base/Handle.h"
#include "Base/Text.h"

namespace lostpart {

// The exit code of a tool that a stop request ended; never that of a success.
constexpr UINT kStoppedExitCode = ERROR_CANCELLED;

// The pipes of a child's standard input and output. The child's ends are inheritable, ours are not.
struct ChildPipes {
    // Logs which pipe could not be made.
    bool Create();
    // Once the child has started, its ends belong to it alone: its end then breaks the pipes.
    void CloseChildEnds();

    UniqueHandle outputRead;
    UniqueHandle outputWrite;
    UniqueHandle inputRead;
    UniqueHandle inputWrite;
};

// The full path of a tool of the system, so that no folder that a user controls is searched; empty
// when the system's folder cannot be read.
WString SystemToolPath(WStringView name);
// The full path of a tool shipped beside the host executable; empty when the host's path cannot be
// read whole.
WString HostToolPath(WStringView name);

// One runner's tool process at a time. Only the runner closes the process handle, so a stop never
// acts on a handle that is closed or given to another object; a stop before a tool has started keeps
// it from starting.
class ToolSlot {
public:
    // From any thread: terminates the running tool and waits for it to end, and keeps the run from
    // starting another. False when no run is going on.
    bool Stop();

private:
    friend class ToolRun;

    mutable std::mutex m_mutex;
    HANDLE m_process = INVALID_HANDLE_VALUE;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_terminated = false;  // the tool that the slot holds was ended by Stop
};

enum class ToolStart { kStarted, kStopped, kFailed };

// A runner's claim on a slot for the length of one run.
class ToolRun {
public:
    explicit ToolRun(ToolSlot& slot);
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;
    // Terminates a tool that is still held, after the end wait.
    ~ToolRun();

    // False when another run holds the slot.
    explicit operator bool() const { return m_claimed; }

    // Starts the tool hidden, with the pipes as its standard handles when they are given, unless the
    // run has been stopped. An empty image fails: no folder is searched for the tool.
    ToolStart Launch(const WString& image, WString commandLine, const ChildPipes* pipes);
    // How long a tool that is still held when the run ends is given to end before it is terminated;
    // at first 0.
    void SetEndWait(DWORD milliseconds) { m_endWait = milliseconds; }
    // The running tool's process; valid until Finish.
    HANDLE Process() const { return m_slot.m_process; }
    // Waits up to the time for the tool to end, terminates it when it has not, and closes it. Gives
    // its exit code, or 0xFFFFFFFF when that cannot be read.
    DWORD Finish(DWORD milliseconds);

    bool StopRequested() const;
    // Whether a stop request ended the last tool that was started.
    bool WasStopped() const;

private:
    ToolSlot& m_slot;
    DWORD m_endWait = 0;
    bool m_claimed = false;
};

}  // namespace lostpart
