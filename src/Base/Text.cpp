#include "Base/Text.h"

namespace lostpart {

WString Widen(std::string_view text) {
    WString wide;
    for (const char byte : text) wide += static_cast<WCHAR>(static_cast<unsigned char>(byte));
    return wide;
}

std::string Narrow(WStringView text) {
    std::string narrow;
    for (const WCHAR unit : text) narrow += unit > 0xFF ? '?' : static_cast<char>(unit);
    return narrow;
}

std::optional<std::string> ToAnsi(WStringView text) {
    if (text.empty()) return std::string();
    const int count = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string ansi(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, text.data(), count, ansi.data(), size, nullptr, nullptr) != size)
        return {};
    return ansi;
}

std::optional<WString> FromAnsi(std::string_view text, DWORD flags) {
    if (text.empty()) return WString();
    const int count = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_ACP, flags, text.data(), count, nullptr, 0);
    if (size <= 0) return {};
    WString wide(static_cast<size_t>(size), WCHAR{});
    if (MultiByteToWideChar(CP_ACP, flags, text.data(), count, wide.data(), size) != size) return {};
    return wide;
}

}  // namespace lostpart
