// The device calls that the services, the search and the engines make.
#pragma once

#include <cstdint>
#include <optional>

#include "Base/Format.h"
#include "Base/Win32.h"

namespace lostpart {

// Sends a control code that takes no input and answers with one fixed record.
template <typename Answer>
std::optional<Answer> QueryDevice(HANDLE device, DWORD code) {
    Answer answer{};
    DWORD returned = 0;
    if (!DeviceIoControl(device, code, nullptr, 0, &answer, sizeof answer, &returned, nullptr)) return {};
    return answer;
}

// Joins the halves that SetFilePointer and GetFileSize give. A low half of all ones is a failure only
// when the last error says so, so the caller clears that first.
inline std::optional<uint64_t> JoinFileOffset(DWORD low, DWORD high) {
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return {};
    return uint64_t{high} << 32 | low;
}

// Moves the file pointer and gives its new place.
inline std::optional<uint64_t> SeekDevice(HANDLE device, uint64_t distance, DWORD origin = FILE_BEGIN) {
    auto high = static_cast<LONG>(distance >> 32);
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(device, static_cast<LONG>(distance), &high, origin);
    return JoinFileOffset(low, static_cast<DWORD>(high));
}

constexpr uint32_t kDefaultSectorSize = 512;

inline HANDLE OpenDevicePath(const WString& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline HANDLE OpenPhysicalDrive(uint32_t disk, DWORD access) {
    return OpenDevicePath(FormatText(TEXT("\\\\.\\PhysicalDrive%d"), disk), access);
}

// The disk-access driver's device for a disk, named by the number of the disk's DR object.
inline HANDLE OpenDriverDevice(int drNumber, uint32_t disk) {
    return OpenDevicePath(FormatText(TEXT("\\\\.\\plund\\DR%d\\DISK%d"), drNumber, disk),
                          GENERIC_READ | GENERIC_WRITE);
}

inline uint32_t GetHandleSectorSize(HANDLE handle) {
    const auto geometry = QueryDevice<DISK_GEOMETRY>(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY);
    return geometry && geometry->BytesPerSector != 0 ? geometry->BytesPerSector : kDefaultSectorSize;
}

}  // namespace lostpart
