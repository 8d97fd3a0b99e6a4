// The device calls that both the search and the engines make.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace lostpart
