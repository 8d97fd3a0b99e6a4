// Narrow and wide text. Wide text is UTF-16 on every platform, which the C library's is not, so none
// of its wide functions are used.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Win32.h"

namespace lostpart {

using WString = std::basic_string<WCHAR>;
using WStringView = std::basic_string_view<WCHAR>;

// Each byte becomes the code unit of the same value.
WString Widen(std::string_view text);

// Each code unit becomes the byte of the same value, or '?' when it is above 0xFF.
std::string Narrow(WStringView text);

// The text in the ANSI code page and back, as the system converts it; nothing when it cannot.
std::optional<std::string> ToAnsi(WStringView text);
std::optional<WString> FromAnsi(std::string_view text, DWORD flags = 0);

// The text before its first NUL, for a buffer that need not have one.
template <typename Char>
std::basic_string_view<Char> UpToNul(std::basic_string_view<Char> text) {
    return text.substr(0, text.find(Char{}));
}

inline std::string_view TrimRight(std::string_view text, std::string_view characters = " ") {
    return text.substr(0, text.find_last_not_of(characters) + 1);
}

inline std::string_view Trim(std::string_view text, std::string_view characters) {
    text = TrimRight(text, characters);
    return text.substr(std::min(text.find_first_not_of(characters), text.size()));
}

// Copies as much of the text as the buffer holds, always with a terminator.
template <typename Char>
void CopyText(Char* buffer, size_t capacity, std::type_identity_t<std::basic_string_view<Char>> text) {
    if (capacity != 0) buffer[text.copy(buffer, capacity - 1)] = Char{};
}

template <typename Char, size_t Capacity>
void CopyText(Char (&buffer)[Capacity], std::type_identity_t<std::basic_string_view<Char>> text) {
    CopyText(buffer, Capacity, text);
}

}  // namespace lostpart
