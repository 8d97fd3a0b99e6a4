#include "Common/CheckTool.h"

#include <cstring>

#include "Base/Format.h"
#include "Common/Log.h"
#include "Common/ToolProcess.h"

namespace lostpart {
namespace {

// The tool creates these; the first event says that a record is ready, the second that it is taken.
constexpr const WCHAR* kMappingName = TEXT("Corvin_Brelto_File_Mapping");
constexpr const WCHAR* kReadyName = TEXT("Corvin_Brelto_Event");
constexpr const WCHAR* kTakenName = TEXT("Corvin_Brelto_Event1");
constexpr SIZE_T kViewSize = 2096;

// The tool needs a moment to create its objects.
constexpr DWORD kStartPause = 1000;
constexpr int kMappingTries = 13;
constexpr DWORD kMappingPause = 500;

ToolSlot& CheckSlot() {
    static ToolSlot slot;
    return slot;
}

// Process-wide, so that the callback's pointer stays valid after the check, as hosts may expect.
CheckProgressInfo g_record;

}  // namespace

CBrelto::CBrelto(uint32_t disk, uint64_t startSector, uint32_t argument, uint32_t flag, IVol& vol)
    : m_disk(disk), m_startSector(startSector), m_argument(argument), m_flag(flag), m_vol(vol) {}

int CBrelto::StopCheck() { return CheckSlot().Stop(); }

int CBrelto::StartCheck(CheckCallback callback, void* context) {
    // The tool does not take the GUID; a partition without one is no volume to check.
    WCHAR guid[256] = {};
    if (!m_vol.GetVolumeGuid(guid, 256, m_disk, m_startSector)) {
        Log("%s: Failed to get volume GUID in CBrelto::StartCheck.");
        if (callback) {
            g_record = {};
            g_record.ended = 1;
            callback(&g_record, context);
        }
        return FALSE;
    }

    ToolRun tool(CheckSlot());
    if (!tool) return Fail("%s: A disk check is already running.");
    const WString commandLine =
        FormatText(TEXT("brelto.exe %d %I64d %d %d"), m_disk, m_startSector, m_argument, m_flag ? 1 : 0);
    const ToolStart started = tool.Launch(HostToolPath(TEXT("brelto.exe")), commandLine, nullptr);
    if (started == ToolStart::kStopped) return FALSE;
    // The pause comes whether the start succeeded or not, so a failed start returns no sooner.
    Sleep(kStartPause);
    if (started == ToolStart::kFailed) return Fail("%s: CreateProcess failed");

    const Relayed relayed = Relay(tool, callback, context);
    // After its last record the tool finishes by itself, and may still be writing to the disk: it is
    // left to end, which a stop can still hasten. Only a failed or cancelled check ends it here.
    tool.Finish(relayed == Relayed::kEnded ? INFINITE : 0);
    return relayed != Relayed::kFailed;
}

CBrelto::Relayed CBrelto::Relay(ToolRun& tool, CheckCallback callback, void* context) {
    UniqueHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, kMappingName));
    for (int attempt = 1; !mapping && attempt < kMappingTries; ++attempt) {
        // A tool that has ended, or has been stopped, creates nothing any more.
        if (WaitForSingleObject(tool.Process(), kMappingPause) != WAIT_TIMEOUT) break;
        mapping = UniqueHandle(OpenFileMappingW(FILE_MAP_READ, FALSE, kMappingName));
    }
    if (!mapping) {
        Log("%s: Failed to OpenFileMapping.");
        return Relayed::kFailed;
    }
    const UniqueHandle ready(OpenEventW(EVENT_ALL_ACCESS, FALSE, kReadyName));
    const UniqueHandle taken(ready ? OpenEventW(EVENT_ALL_ACCESS, FALSE, kTakenName) : nullptr);
    if (!taken) {
        Log("%s: Failed to OpenEvent.");
        return Relayed::kFailed;
    }
    const MappedView view(mapping.Get(), FILE_MAP_READ, kViewSize);
    if (!view) {
        Log("%s: Failed to MapViewOfFile.");
        return Relayed::kFailed;
    }

    g_record = {};
    for (;;) {
        // The tool's end also ends the wait: a tool that dies, or is stopped, sends no more records.
        const HANDLE waits[] = {ready.Get(), tool.Process()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            Log("%s: The disk-check tool ended before its check.");
            return Relayed::kFailed;
        }
        std::memcpy(&g_record, view.Get(), sizeof g_record);
        if (callback && !callback(&g_record, context)) return Relayed::kCancelled;
        // Without the acknowledgement the tool would wait for ever: the check has failed.
        if (!SetEvent(taken.Get())) {
            Log("%s: Failed to SetEvent.");
            return Relayed::kFailed;
        }
        if (g_record.ended != 0 || g_record.phase == kCheckPhaseEnded) return Relayed::kEnded;
    }
}

}  // namespace lostpart
