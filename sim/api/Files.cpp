// The calls of win32/files.h.
#include <algorithm>
#include <cstring>

#include "sim/Machine.h"

using sim::Finish;
using sim::Machine;

namespace {

// Success clears the last error, which is how a caller tells a low half of all ones from a failure.
DWORD SplitOffset(uint64_t offset, DWORD* high) {
    if (high) *high = static_cast<DWORD>(offset >> 32);
    if (static_cast<DWORD>(offset) == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
    return static_cast<DWORD>(offset);
}

}  // namespace

HANDLE CreateFileA(const char* path, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD,
                   HANDLE) {
    Machine& machine = Machine::Get();
    const auto device = machine.OpenDevice(path);
    if (device && disposition == OPEN_EXISTING) {
        const HANDLE handle = machine.handles.Open(device, access);
        SetLastError(NO_ERROR);
        return handle;
    }
    if (!device && !std::string_view(path).starts_with(R"(\\.\)"))
        return sim::OpenFile(path, access, disposition);
    SetLastError(device ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD sharing, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD attributes, HANDLE templateFile) {
    std::string narrow;
    for (; *path != 0; ++path) narrow += *path < 0x80 ? static_cast<char>(*path) : '?';
    return CreateFileA(narrow.c_str(), access, sharing, security, disposition, attributes, templateFile);
}

BOOL CloseHandle(HANDLE handle) {
    return Finish(Machine::Get().handles.Close(handle) ? NO_ERROR : ERROR_INVALID_HANDLE);
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* done, OVERLAPPED*) {
    *done = 0;
    const auto object = Machine::Get().handles.Find(handle, FILE_READ_DATA);
    return object && Finish(object->Read({static_cast<uint8_t*>(buffer), count}, *done));
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* done, OVERLAPPED*) {
    *done = 0;
    if (handle == sim::kStandardOutput)
        return sim::WriteStandardOutput({static_cast<const char*>(buffer), count}, *done);
    const auto object = Machine::Get().handles.Find(handle, FILE_WRITE_DATA);
    return object && Finish(object->Write({static_cast<const uint8_t*>(buffer), count}, *done));
}

DWORD SetFilePointer(HANDLE handle, LONG low, LONG* high, DWORD origin) {
    const int64_t distance = high ? int64_t{*high} << 32 | static_cast<DWORD>(low) : low;
    const auto object = Machine::Get().handles.Find(handle);
    uint64_t position = 0;
    if (!object || !Finish(object->Seek(distance, origin, position))) return INVALID_SET_FILE_POINTER;
    return SplitOffset(position, reinterpret_cast<DWORD*>(high));
}

DWORD GetFileSize(HANDLE handle, DWORD* high) {
    const auto object = Machine::Get().handles.Find(handle);
    uint64_t size = 0;
    if (!object || !Finish(object->Size(size))) return INVALID_FILE_SIZE;
    return SplitOffset(size, high);
}

BOOL FlushFileBuffers(HANDLE handle) {
    const auto object = Machine::Get().handles.Find(handle, FILE_WRITE_DATA);
    return object && Finish(object->Flush());
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize,
                     DWORD* returned, OVERLAPPED*) {
    // A control code carries the access that it needs in bits 14 and 15.
    const DWORD access = code >> 14 & (FILE_READ_DATA | FILE_WRITE_DATA);
    *returned = 0;
    const auto object = Machine::Get().handles.Find(handle, access);
    sim::ControlRequest request{code, {static_cast<const uint8_t*>(input), inputSize}, {}};
    if (!object || !Finish(object->Control(request))) return FALSE;
    if (request.answer.size() > outputSize) return Finish(ERROR_INSUFFICIENT_BUFFER);
    std::copy(request.answer.begin(), request.answer.end(), static_cast<uint8_t*>(output));
    *returned = static_cast<DWORD>(request.answer.size());
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(const char* root, ULARGE_INTEGER* callerFree, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
    const auto volume =
        std::strlen(root) >= 2 && root[1] == ':' ? Machine::Get().FindVolume(root[0]) : nullptr;
    if (!volume) return Finish(ERROR_PATH_NOT_FOUND);
    if (callerFree) callerFree->QuadPart = 0;
    if (total) total->QuadPart = volume->size;
    if (totalFree) totalFree->QuadPart = 0;
    return TRUE;
}
