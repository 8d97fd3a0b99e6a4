// Opening, locking and dismounting volumes.
#include <new>

#include "Base/DeviceControl.h"
#include "Base/Format.h"
#include "Base/Handle.h"
#include "Common/Log.h"
#include "Common/Names.h"
#include "Common/Volume.h"

namespace lostpart {
namespace {

constexpr int kTries = 31;
constexpr size_t kLongestVolumePath = 127;

// What ZwCreateFile needs besides the path and the access.
NTSTATUS CreateFile(entry::ZwCreateFile create, entry::RtlInitUnicodeString initString, const WCHAR* path,
                    ACCESS_MASK access, HANDLE* handle) {
    UNICODE_STRING name{};
    initString(&name, path);
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    IO_STATUS_BLOCK status{};
    return create(handle, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                  FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
}

HANDLE OpenLetter(WCHAR letter) {
    if (!IsDriveLetter(letter)) return INVALID_HANDLE_VALUE;
    return OpenDevicePath(FormatText(TEXT("\\\\.\\%c:"), letter), GENERIC_READ | GENERIC_WRITE);
}

bool Control(HANDLE device, DWORD code) {
    DWORD returned = 0;
    return DeviceIoControl(device, code, nullptr, 0, nullptr, 0, &returned, nullptr);
}

// Keeps the handle open and locked on success; closes it otherwise.
bool LockOpened(HANDLE* out) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (Control(*out, FSCTL_LOCK_VOLUME)) return true;
    }
    CloseHandle(std::exchange(*out, INVALID_HANDLE_VALUE));
    return false;
}

// A lock that runs out of memory leaves no handle behind.
int FailLock(HANDLE* out, const LogFormat& text) {
    if (IsValidHandle(*out)) CloseHandle(std::exchange(*out, INVALID_HANDLE_VALUE));
    return Fail(text);
}

}  // namespace

bool CopyOut(WCHAR* out, int len, WStringView text) {
    if (!out || len <= 0) return false;
    if (text.size() >= static_cast<size_t>(len)) {
        out[0] = 0;
        return false;
    }
    CopyText(out, static_cast<size_t>(len), text);
    return true;
}

BOOL IsNtFileExist(const WCHAR* path) {
    const LoadedModule ntdll(TEXT("ntdll.dll"));
    const auto initString = ntdll.Find<entry::RtlInitUnicodeString>("RtlInitUnicodeString");
    const auto create = ntdll.Find<entry::ZwCreateFile>("ZwCreateFile");
    const auto close = ntdll.Find<entry::ZwClose>("ZwClose");
    if (!initString || !create || !close || !path) return FALSE;
    HANDLE file = nullptr;
    const NTSTATUS status = CreateFile(create, initString, path, GENERIC_READ, &file);
    if (NtSucceeded(status)) close(file);
    return NtSucceeded(status) || status == kStatusSharingViolation;
}

CVol::CVol(ISys& sys)
    : m_sys(sys),
      m_ntdll(TEXT("ntdll.dll")),
      m_initString(m_ntdll.Find<entry::RtlInitUnicodeString>("RtlInitUnicodeString")),
      m_createFile(m_ntdll.Find<entry::ZwCreateFile>("ZwCreateFile")),
      m_close(m_ntdll.Find<entry::ZwClose>("ZwClose")) {
    m_loaded = m_initString && m_createFile && m_close;
    if (!m_loaded) m_ntdll.Release();
}

HANDLE CVol::OpenVolumeDevice(const WCHAR* path, uint32_t access) try {
    // A longer path is refused rather than cut, which could name another device.
    if (!m_loaded || !path || WStringView(path).size() > kLongestVolumePath) return INVALID_HANDLE_VALUE;
    HANDLE volume = nullptr;
    const NTSTATUS status = CreateFile(m_createFile, m_initString, path, access, &volume);
    return NtSucceeded(status) ? volume : INVALID_HANDLE_VALUE;
} catch (const std::bad_alloc&) {
    Log("%s: Not enough memory in OpenVolumeDevice.");
    return INVALID_HANDLE_VALUE;
}

HANDLE CVol::OpenDevVolume(uint32_t disk, uint64_t start, uint32_t access) try {
    WCHAR device[128] = {};
    if (!GetVolumeDevice(device, 128, disk, start)) return INVALID_HANDLE_VALUE;
    return OpenVolumeDevice(device, access);
} catch (const std::bad_alloc&) {
    Log("%s: Not enough memory in OpenDevVolume.");
    return INVALID_HANDLE_VALUE;
}

int CVol::LockDevVolume(HANDLE* out, uint32_t disk, uint64_t start) try {
    *out = OpenDevVolume(disk, start, GENERIC_READ | GENERIC_WRITE);
    if (!IsValidHandle(*out)) {
        *out = INVALID_HANDLE_VALUE;
        return Fail("%s: Open device volume by OpenDevVolume failed.");
    }
    return LockOpened(out);
} catch (const std::bad_alloc&) {
    return FailLock(out, "%s: Not enough memory in LockDevVolume.");
}

int CVol::LockVolume(HANDLE* out, WCHAR letter) try {
    // Set before anything can run out of memory, since the handler closes what it holds.
    *out = INVALID_HANDLE_VALUE;
    *out = OpenLetter(letter);
    if (!IsValidHandle(*out))
        return Fail("%s: Create file the %s to fail.", FormatText(TEXT("\\\\.\\%c:"), letter));
    return LockOpened(out);
} catch (const std::bad_alloc&) {
    return FailLock(out, "%s: Not enough memory in LockVolume.");
}

int CVol::UnlockVolume(HANDLE volume) try {
    bool unlocked = false;
    for (int attempt = 0; attempt < kTries && !unlocked; ++attempt)
        unlocked = Control(volume, FSCTL_UNLOCK_VOLUME);
    const bool closed = IsValidHandle(volume) && CloseHandle(volume);
    return unlocked || closed;
} catch (const std::bad_alloc&) {
    if (IsValidHandle(volume)) CloseHandle(volume);
    return Fail("%s: Not enough memory in UnlockVolume.");
}

int CVol::DismountVolume(HANDLE volume, WCHAR letter) try {
    UniqueHandle opened;
    if (!IsValidHandle(volume)) {
        opened = UniqueHandle(OpenLetter(letter));
        if (!opened) return Fail("%s: Open drive (%c:) fail.", letter);
        volume = opened.Get();
    }
    bool dismounted = false;
    for (int round = 0; round < kTries && !dismounted; ++round) {
        Control(volume, FSCTL_ALLOW_EXTENDED_DASD_IO);
        FlushFileBuffers(volume);
        dismounted = Control(volume, FSCTL_DISMOUNT_VOLUME);
    }
    return dismounted;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in DismountVolume.");
}

int CVol::DismountDevVolume(uint32_t disk, uint64_t start) try {
    const UniqueHandle volume(OpenDevVolume(disk, start, GENERIC_READ | GENERIC_WRITE));
    if (!volume) return FALSE;
    return DismountVolume(volume.Get(), 0) || Fail("%s: Dismount the volume failed.");
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in DismountDevVolume.");
}

}  // namespace lostpart

IVol* GetVol() {
    static lostpart::CVol* const vol = new lostpart::CVol;
    return vol;
}
