// Owners for what Windows hands out.
#pragma once

#include <utility>

#include "Base/Win32.h"

namespace lostpart {

// Puts the thread's last error back when the scope ends, so that cleaning up after a failure does not
// hide its cause.
class LastErrorGuard {
public:
    LastErrorGuard() = default;
    LastErrorGuard(const LastErrorGuard&) = delete;
    LastErrorGuard& operator=(const LastErrorGuard&) = delete;
    ~LastErrorGuard() { SetLastError(m_error); }

    DWORD Error() const { return m_error; }

private:
    DWORD m_error = GetLastError();
};

// Windows reports "no handle" as NULL from some calls and as INVALID_HANDLE_VALUE from others.
inline bool IsValidHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// A kernel handle that closes itself.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    ~UniqueHandle() { Reset(); }

    explicit operator bool() const { return IsValidHandle(m_handle); }
    HANDLE Get() const { return m_handle; }
    HANDLE Release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

    void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        const LastErrorGuard keepError;
        if (IsValidHandle(m_handle)) CloseHandle(m_handle);
        m_handle = handle;
    }

    // For calls that return their handle through a pointer.
    HANDLE* Put() {
        Reset();
        return &m_handle;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// A view of a file mapping that unmaps itself.
class MappedView {
public:
    MappedView(HANDLE mapping, DWORD access, SIZE_T size)
        : m_address(MapViewOfFile(mapping, access, 0, 0, size)) {}
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;
    ~MappedView() {
        const LastErrorGuard keepError;
        if (m_address) UnmapViewOfFile(m_address);
    }

    explicit operator bool() const { return m_address != nullptr; }
    const void* Get() const { return m_address; }

private:
    void* m_address;
};

}  // namespace lostpart
