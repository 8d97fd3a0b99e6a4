// printf-style formatting in the Windows dialect, the same on every platform and without the C
// runtime's printf.
//
// Conversions: d i u x X p c C s S and %%, with the flags '-' and '0', a width, a precision for texts,
// and the sizes h, l, ll, z, w, I, I32 and I64. A NULL text gives "(null)".
#pragma once

#include <concepts>
#include <cstdarg>
#include <initializer_list>
#include <variant>

#include "Base/Text.h"

namespace lostpart {

// An argument that knows its own type, so that no format can misread it: "%d" shows all of a 64-bit
// value, and "%s" takes narrow and wide text alike.
class FormatArgument {
public:
    struct Integer {
        uint64_t bits;
        bool is64Bit;
    };
    using Value = std::variant<Integer, std::string_view, WStringView>;

    template <typename T>
    requires std::integral<T> || std::is_enum_v<T> FormatArgument(T number)
        : m_value(Integer{static_cast<uint64_t>(number), sizeof(T) == 8}) {}
    FormatArgument(const char* text) : m_value(std::string_view(text ? text : "(null)")) {}
    FormatArgument(const WCHAR* text) : m_value(WStringView(text ? text : TEXT("(null)"))) {}
    FormatArgument(std::string_view text) : m_value(text) {}
    FormatArgument(WStringView text) : m_value(text) {}
    FormatArgument(const std::string& text) : m_value(std::string_view(text)) {}
    FormatArgument(const WString& text) : m_value(WStringView(text)) {}

    const Value& Get() const { return m_value; }

private:
    Value m_value;
};

std::string FormatList(std::string_view format, std::initializer_list<FormatArgument> arguments);
WString FormatList(WStringView format, std::initializer_list<FormatArgument> arguments);

// The result is as narrow or as wide as the format.
template <typename Char, typename... Arguments>
std::basic_string<Char> FormatText(const Char* format, const Arguments&... arguments) {
    return FormatList(format, {arguments...});
}

// For C-style variadic interfaces, where the format has to tell the types: "l" is 32 bits, and "%ws",
// "%ls" and "%S" take wide text.
std::string FormatVariadic(std::string_view format, va_list arguments);

}  // namespace lostpart
