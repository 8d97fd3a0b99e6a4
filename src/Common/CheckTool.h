// The runner of the disk-check tool brelto.exe, which checks one partition and publishes each step
// of its check through a named file mapping and two named events.
#pragma once

#include "lostpart/system.h"
#include "lostpart/volumes.h"

namespace lostpart {

class ToolRun;

class CBrelto {
public:
    // The argument goes to the tool as it is, the flag as 1 or 0.
    CBrelto(uint32_t disk, uint64_t startSector, uint32_t argument, uint32_t flag, IVol& vol);

    // Runs the check and hands each record to the callback until the check has ended, the callback
    // returns 0, or the tool ends. A check that has ended waits for its tool to finish; after a
    // failure or a 0 from the callback, a tool that is still running is terminated.
    int StartCheck(CheckCallback callback, void* context);
    // Ends the running check, from its callback or from another thread.
    static int StopCheck();

private:
    enum class Relayed { kFailed, kCancelled, kEnded };
    Relayed Relay(ToolRun& tool, CheckCallback callback, void* context);

    uint32_t m_disk;
    uint64_t m_startSector;
    uint32_t m_argument;
    uint32_t m_flag;
    IVol& m_vol;
};

}  // namespace lostpart
