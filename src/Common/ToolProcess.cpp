#include "Common/ToolProcess.h"

#include <vector>

#include "Common/Log.h"

namespace lostpart {
namespace {

WString FolderOf(WStringView path) { return WString(path.substr(0, path.find_last_of('\\') + 1)); }

}  // namespace

bool ChildPipes::Create() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    if (!CreatePipe(outputRead.Put(), outputWrite.Put(), &inherited, 0) ||
        !SetHandleInformation(outputRead.Get(), HANDLE_FLAG_INHERIT, 0))
        return Fail("%s: Stdout pipe creation failed");
    if (!CreatePipe(inputRead.Put(), inputWrite.Put(), &inherited, 0) ||
        !SetHandleInformation(inputWrite.Get(), HANDLE_FLAG_INHERIT, 0))
        return Fail("%s: Stdin pipe creation failed");
    return true;
}

void ChildPipes::CloseChildEnds() {
    for (UniqueHandle* end : {&outputWrite, &inputRead}) {
        if (!CloseHandle(end->Release())) Log("%s: Closing handle failed");
    }
}

WString SystemToolPath(WStringView name) {
    WCHAR folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return WString(WStringView(folder, length)) + TEXT("\\") + WString(name);
}

WString HostToolPath(WStringView name) {
    // Long paths reach 32767 characters.
    std::vector<WCHAR> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that is cut could name another folder.
    if (length == 0 || length >= path.size()) return {};
    const WString folder = FolderOf(WStringView(path.data(), length));
    return folder.empty() ? WString() : folder + WString(name);
}

bool ToolSlot::Stop() {
    const std::lock_guard lock(m_mutex);
    if (!m_running) return false;
    m_stopRequested = true;
    if (IsValidHandle(m_process) && TerminateProcess(m_process, kStoppedExitCode)) {
        m_terminated = true;
        WaitForSingleObject(m_process, INFINITE);
    }
    return true;
}

ToolRun::ToolRun(ToolSlot& slot) : m_slot(slot) {
    const std::lock_guard lock(slot.m_mutex);
    if (slot.m_running) return;
    slot.m_running = true;
    slot.m_stopRequested = false;
    slot.m_terminated = false;
    m_claimed = true;
}

ToolRun::~ToolRun() {
    if (!m_claimed) return;
    Finish(m_endWait);
    const std::lock_guard lock(m_slot.m_mutex);
    m_slot.m_running = false;
}

ToolStart ToolRun::Launch(const WString& image, WString commandLine, const ChildPipes* pipes) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    if (pipes) {
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdInput = pipes->inputRead.Get();
        startup.hStdOutput = pipes->outputWrite.Get();
        startup.hStdError = pipes->outputWrite.Get();
    }
    PROCESS_INFORMATION started{};
    // Without a whole path, CreateProcessW would look in the current directory.
    if (image.empty()) return ToolStart::kFailed;
    // Under the lock, so that a stop comes either before the start, or after it and finds the tool.
    const std::lock_guard lock(m_slot.m_mutex);
    if (m_slot.m_stopRequested) return ToolStart::kStopped;
    if (!CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, pipes != nullptr, 0, nullptr,
                        nullptr, &startup, &started))
        return ToolStart::kFailed;
    CloseHandle(started.hThread);
    m_slot.m_process = started.hProcess;
    m_slot.m_terminated = false;
    return ToolStart::kStarted;
}

DWORD ToolRun::Finish(DWORD milliseconds) {
    const HANDLE process = m_slot.m_process;
    if (!IsValidHandle(process)) return 0xFFFFFFFF;
    if (WaitForSingleObject(process, milliseconds) == WAIT_TIMEOUT)
        TerminateProcess(process, kStoppedExitCode);
    WaitForSingleObject(process, INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process, &exitCode)) exitCode = 0xFFFFFFFF;
    const std::lock_guard lock(m_slot.m_mutex);
    CloseHandle(process);
    m_slot.m_process = INVALID_HANDLE_VALUE;
    return exitCode;
}

bool ToolRun::StopRequested() const {
    const std::lock_guard lock(m_slot.m_mutex);
    return m_slot.m_stopRequested;
}

bool ToolRun::WasStopped() const {
    const std::lock_guard lock(m_slot.m_mutex);
    return m_slot.m_terminated;
}

}  // namespace lostpart
