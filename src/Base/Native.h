// The native calls of ntdll.dll and the parts of kernel32.dll that not every Windows has. They are
// looked up at run time, so a system that lacks one makes only the operations that need it fail.
#pragma once

#include <string_view>

#include "Base/Text.h"
#include "Base/Win32.h"

namespace lostpart {

inline bool NtSucceeded(NTSTATUS status) { return status >= 0; }

constexpr auto kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr auto kStatusImageAlreadyLoaded = static_cast<NTSTATUS>(0xC000010E);

constexpr ACCESS_MASK kDirectoryQuery = 0x0001;
constexpr ACCESS_MASK kSymbolicLinkQuery = 0x0001;

// What ZwQueryDirectoryObject gives for an item; the texts follow in the same buffer.
struct ObjectDirectoryEntry {
    UNICODE_STRING Name;
    UNICODE_STRING TypeName;
};

// The signatures of the entries, as ntdll.dll and kernel32.dll export them.
namespace entry {
using RtlInitUnicodeString = void(WINAPI*)(UNICODE_STRING*, const WCHAR*);
using ZwOpenSymbolicLinkObject = NTSTATUS(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using ZwQuerySymbolicLinkObject = NTSTATUS(WINAPI*)(HANDLE, UNICODE_STRING*, ULONG*);
using ZwOpenDirectoryObject = NTSTATUS(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using ZwQueryDirectoryObject = NTSTATUS(WINAPI*)(HANDLE, void*, ULONG, BOOLEAN, BOOLEAN, ULONG*, ULONG*);
using ZwCreateFile = NTSTATUS(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                       LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using ZwClose = NTSTATUS(WINAPI*)(HANDLE);
using ZwQueryVolumeInformationFile = NTSTATUS(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG,
                                                       FS_INFORMATION_CLASS);
using NtLoadDriver = NTSTATUS(WINAPI*)(UNICODE_STRING*);
using NtUnloadDriver = NTSTATUS(WINAPI*)(UNICODE_STRING*);
using RtlGetVersion = NTSTATUS(WINAPI*)(OSVERSIONINFOW*);
using RtlGetNtVersionNumbers = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
using GetProductInfo = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, DWORD*);
}  // namespace entry

// Null when the module or the entry is missing.
template <typename Function>
Function FindEntry(HMODULE module, const char* name) {
    if (!module) return nullptr;
    // A detour through the generic function type keeps the compiler from judging the cast.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A library loaded for its entries, released when the owner ends.
class LoadedModule {
public:
    explicit LoadedModule(const WCHAR* name) : m_module(LoadLibraryW(name)) {}
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    ~LoadedModule() { Release(); }

    explicit operator bool() const { return m_module != nullptr; }

    template <typename Function>
    Function Find(const char* name) const {
        return FindEntry<Function>(m_module, name);
    }

    void Release() {
        if (m_module) FreeLibrary(m_module);
        m_module = nullptr;
    }

private:
    HMODULE m_module;
};

inline WStringView TextOf(const UNICODE_STRING& string) {
    return string.Buffer ? WStringView(string.Buffer, string.Length / sizeof(WCHAR)) : WStringView();
}

}  // namespace lostpart
