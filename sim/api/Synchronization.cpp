// The calls of win32/processes.h for pipes, events, file mappings and waits.
#include <algorithm>

#include "sim/Machine.h"

using sim::Finish;
using sim::Machine;

namespace {

void SetInheritable(HANDLE handle, const SECURITY_ATTRIBUTES* attributes) {
    Machine::Get().processes.SetInheritable(handle, attributes && attributes->bInheritHandle);
}

template <typename T>
HANDLE OpenNamed(const WCHAR* name, DWORD access) {
    Machine& machine = Machine::Get();
    const auto object = name ? machine.processes.FindNamed(sim::NarrowText(name)) : nullptr;
    if (!object) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!std::dynamic_pointer_cast<T>(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return machine.handles.Open(object, access);
}

// Waits until one of the objects, or all of them, are signaled; the index of the one, or -1 when the
// time ran out.
int WaitFor(const std::vector<std::shared_ptr<sim::Waitable>>& objects, bool all, DWORD milliseconds) {
    sim::Scheduler& scheduler = Machine::Get().processes.scheduler;
    sim::Scheduler::Lock lock = scheduler.Hold();
    const auto deadline =
        milliseconds == INFINITE ? std::nullopt : std::optional(scheduler.Deadline(milliseconds));
    const auto signaled = [](const auto& object) { return object->IsSignaled(); };
    int index = -1;
    const bool ready = scheduler.Wait(
        lock,
        [&] {
            if (all) return std::all_of(objects.begin(), objects.end(), signaled);
            const auto first = std::find_if(objects.begin(), objects.end(), signaled);
            index = static_cast<int>(first - objects.begin());
            return first != objects.end();
        },
        deadline);
    if (!ready) return -1;
    if (all) {
        for (const auto& object : objects) object->Acquire();
        return 0;
    }
    objects[index]->Acquire();
    return index;
}

BOOL ChangeEvent(HANDLE event, bool signaled) {
    Machine& machine = Machine::Get();
    const auto object = machine.handles.Find<sim::Event>(event, EVENT_MODIFY_STATE);
    if (!object) return FALSE;
    sim::Scheduler::Lock lock = machine.processes.scheduler.Hold();
    object->Set(signaled);
    machine.processes.scheduler.Notify();
    return TRUE;
}

}  // namespace

BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, SECURITY_ATTRIBUTES* attributes, DWORD size) {
    Machine& machine = Machine::Get();
    auto [reader, writer] = sim::MakePipe(machine.processes.scheduler, size);
    *readPipe = machine.handles.Open(std::move(reader), GENERIC_READ | SYNCHRONIZE);
    *writePipe = machine.handles.Open(std::move(writer), GENERIC_WRITE | SYNCHRONIZE);
    SetInheritable(*readPipe, attributes);
    SetInheritable(*writePipe, attributes);
    return TRUE;
}

BOOL SetHandleInformation(HANDLE handle, DWORD mask, DWORD flags) {
    if (!Machine::Get().handles.Find(handle)) return FALSE;
    if (mask & HANDLE_FLAG_INHERIT)
        Machine::Get().processes.SetInheritable(handle, flags & HANDLE_FLAG_INHERIT);
    return TRUE;
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, const WCHAR* name) {
    Machine& machine = Machine::Get();
    std::shared_ptr<sim::Object> event = name ? machine.processes.FindNamed(sim::NarrowText(name)) : nullptr;
    if (event && !std::dynamic_pointer_cast<sim::Event>(event)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const bool existed = event != nullptr;
    if (!existed) {
        event = std::make_shared<sim::Event>(manualReset, initialState);
        if (name) machine.processes.AddNamed(sim::NarrowText(name), event);
    }
    const HANDLE handle = machine.handles.Open(event, EVENT_ALL_ACCESS);
    SetInheritable(handle, attributes);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
    return handle;
}

HANDLE OpenEventW(DWORD access, BOOL, const WCHAR* name) { return OpenNamed<sim::Event>(name, access); }

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }

BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }

HANDLE OpenFileMappingW(DWORD access, BOOL, const WCHAR* name) {
    return OpenNamed<sim::Section>(name, access);
}

// A view keeps its mapping alive after the mapping's handle has closed, as on Windows.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T size) {
    Machine& machine = Machine::Get();
    const auto section =
        machine.handles.Find<sim::Section>(mapping, access & (FILE_MAP_READ | FILE_MAP_WRITE));
    if (!section) return nullptr;
    const uint64_t offset = uint64_t{offsetHigh} << 32 | offsetLow;
    if (offset > section->Size() || size > section->Size() - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    void* address = section->Bytes() + offset;
    machine.processes.AddView(address, section);
    return address;
}

BOOL UnmapViewOfFile(const void* address) {
    return Finish(Machine::Get().processes.RemoveView(address) ? NO_ERROR : ERROR_INVALID_ADDRESS);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) return Finish(ERROR_INVALID_PARAMETER), WAIT_FAILED;
    std::vector<std::shared_ptr<sim::Waitable>> objects;
    for (DWORD index = 0; index < count; ++index) {
        auto object = Machine::Get().handles.Find<sim::Waitable>(handles[index], SYNCHRONIZE);
        if (!object) return WAIT_FAILED;
        objects.push_back(std::move(object));
    }
    const int index = WaitFor(objects, waitAll, milliseconds);
    return index < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(index);
}
