// The calls of win32/processes.h and process.h that start and end processes and threads.
#include <process.h>

#include <atomic>
#include <cerrno>

#include "sim/Machine.h"

using sim::Finish;
using sim::Machine;

namespace {

// The first word of a command line, without its quotes.
std::string ProgramName(std::string_view commandLine) {
    if (commandLine.starts_with('"')) return std::string(commandLine.substr(1, commandLine.find('"', 1) - 1));
    return std::string(commandLine.substr(0, commandLine.find(' ')));
}

// The object behind a handle that the child inherits, or null.
std::shared_ptr<sim::Object> Inherited(HANDLE handle, const std::vector<HANDLE>& inheritable) {
    if (std::find(inheritable.begin(), inheritable.end(), handle) == inheritable.end()) return nullptr;
    const DWORD error = GetLastError();
    auto object = Machine::Get().handles.Find(handle);
    SetLastError(error);
    return object;
}

}  // namespace

namespace {

BOOL StartProcess(const WCHAR* applicationName, WCHAR* commandLine, BOOL inheritHandles,
                  STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    Machine& machine = Machine::Get();
    if (!commandLine && !applicationName) return Finish(ERROR_INVALID_PARAMETER);
    const std::string line = sim::NarrowText(commandLine);
    const std::string image = applicationName
                                  ? machine.processes.ApplicationImage(sim::NarrowText(applicationName))
                                  : machine.processes.SearchImage(ProgramName(line), machine.nt);

    std::vector<HANDLE> inheritable;
    if (inheritHandles) inheritable = machine.processes.Inheritable();
    std::shared_ptr<sim::Object> input, output;
    if (startupInfo->dwFlags & STARTF_USESTDHANDLES) {
        input = Inherited(startupInfo->hStdInput, inheritable);
        output = Inherited(startupInfo->hStdOutput, inheritable);
    }
    // The standard handles are among the inherited ones; the program holds them as such.
    std::vector<std::shared_ptr<sim::Object>> inherited;
    for (const HANDLE handle : inheritable) {
        auto object = Inherited(handle, inheritable);
        if (object && object != input && object != output) inherited.push_back(std::move(object));
    }
    const bool hidden = (startupInfo->dwFlags & STARTF_USESHOWWINDOW) && startupInfo->wShowWindow == SW_HIDE;
    const auto task = machine.processes.Start(image, line, hidden, std::move(input), std::move(output),
                                              std::move(inherited));
    if (!task) return Finish(ERROR_FILE_NOT_FOUND);
    static std::atomic<DWORD> lastId = 1000;
    HANDLE process = nullptr;
    try {
        process = machine.handles.Open(std::make_shared<sim::ProcessObject>(task), PROCESS_ALL_ACCESS);
        *processInformation = {
            process, machine.handles.Open(std::make_shared<sim::ThreadObject>(task), THREAD_ALL_ACCESS),
            lastId += 4, lastId += 4};
    } catch (const std::bad_alloc&) {
        // A process that nobody holds is ended at once.
        if (process) machine.handles.Close(process);
        const sim::Scheduler::Lock lock = machine.processes.scheduler.Hold();
        task->terminated = true;
        machine.processes.scheduler.Notify();
        throw;
    }
    return TRUE;
}

}  // namespace

// As on Windows, running out of memory is a failure, never an exception.
BOOL CreateProcessW(const WCHAR* applicationName, WCHAR* commandLine, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL inheritHandles, DWORD, void*, const WCHAR*,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    try {
        return StartProcess(applicationName, commandLine, inheritHandles, startupInfo, processInformation);
    } catch (const std::bad_alloc&) {
        return Finish(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    Machine& machine = Machine::Get();
    const auto object = machine.handles.Find<sim::ProcessObject>(process, PROCESS_TERMINATE);
    if (!object) return FALSE;
    sim::Scheduler::Lock lock = machine.processes.scheduler.Hold();
    if (object->state->ended) return Finish(ERROR_ACCESS_DENIED);
    if (!object->state->terminated) object->state->terminationCode = exitCode;
    object->state->terminated = true;
    machine.processes.scheduler.Notify();
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    Machine& machine = Machine::Get();
    const auto object = machine.handles.Find<sim::ProcessObject>(process, PROCESS_QUERY_INFORMATION);
    if (!object) return FALSE;
    sim::Scheduler::Lock lock = machine.processes.scheduler.Hold();
    *exitCode = object->state->exitCode;
    return TRUE;
}

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned initFlag,
                         unsigned* threadId) {
    if (initFlag != 0) return 0;  // a suspended start is not simulated
    Machine& machine = Machine::Get();
    if (machine.processes.failsThreads) {
        errno = EAGAIN;
        return 0;
    }
    // The handle comes first: a thread that has started is never left without one. Running out of
    // memory fails the call, as in the C runtime.
    try {
        const auto object = std::make_shared<sim::ThreadObject>(std::make_shared<sim::TaskState>());
        const HANDLE handle = machine.handles.Open(object, THREAD_ALL_ACCESS);
        try {
            machine.processes.StartThread(object->state, [start, argument] { return start(argument); });
        } catch (const std::bad_alloc&) {
            machine.handles.Close(handle);
            throw;
        }
        static std::atomic<unsigned> lastId = 5000;
        if (threadId) *threadId = lastId += 4;
        return reinterpret_cast<uintptr_t>(handle);
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return 0;
    }
}

UINT GetSystemDirectoryW(WCHAR* path, UINT size) {
    if (Machine::Get().nt.failsSystemDirectory) return Finish(ERROR_ACCESS_DENIED);
    const std::string text = Machine::Get().nt.windowsDirectory + R"(\System32)";
    if (size <= text.size()) return static_cast<UINT>(text.size() + 1);
    sim::WidenInto(text, path, size);
    return static_cast<UINT>(text.size());
}

// As from Windows XP on, a path that does not fit is cut and terminated.
DWORD GetModuleFileNameW(HMODULE module, WCHAR* path, DWORD size) {
    if (module != nullptr || size == 0) return Finish(ERROR_INVALID_PARAMETER);
    if (Machine::Get().nt.failsModuleFileName) return Finish(ERROR_ACCESS_DENIED);
    const std::string& text = Machine::Get().nt.modulePath;
    sim::WidenInto(text, path, size);
    if (text.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(text.size());
}
