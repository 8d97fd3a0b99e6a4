#include "Base/Format.h"

#include <optional>

namespace lostpart {
namespace {

// All work is done in wide text, which holds every narrow text unchanged.
struct Conversion {
    bool leftAligned = false;
    bool zeroPadded = false;
    size_t width = 0;
    size_t precision = WString::npos;
    bool is64Bit = false;
    bool isWide = false;
    WCHAR kind = 0;

    bool IsOneOf(WStringView kinds) const { return kinds.find(kind) != WStringView::npos; }
};

bool Consume(WStringView& text, WStringView prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

size_t ConsumeNumber(WStringView& text) {
    constexpr size_t kLargest = 4096;
    size_t number = 0;
    for (; !text.empty() && text[0] >= '0' && text[0] <= '9'; text.remove_prefix(1)) {
        number = std::min(number * 10 + (text[0] - '0'), kLargest);
    }
    return number;
}

// Takes what follows a '%' off the front of the format.
Conversion ConsumeConversion(WStringView& format) {
    Conversion conversion;
    conversion.leftAligned = Consume(format, TEXT("-"));
    conversion.zeroPadded = Consume(format, TEXT("0"));
    conversion.width = ConsumeNumber(format);
    if (Consume(format, TEXT("."))) conversion.precision = ConsumeNumber(format);
    if (!Consume(format, TEXT("I32")) && !Consume(format, TEXT("h"))) {
        conversion.is64Bit = Consume(format, TEXT("I64")) || Consume(format, TEXT("I")) ||
                             Consume(format, TEXT("ll")) || Consume(format, TEXT("z"));
        conversion.isWide = Consume(format, TEXT("w")) || Consume(format, TEXT("l"));
    }
    if (!format.empty()) {
        conversion.kind = format[0];
        format.remove_prefix(1);
    }
    return conversion;
}

WString RenderInteger(const Conversion& conversion, FormatArgument::Integer integer) {
    if (conversion.IsOneOf(TEXT("cC"))) return {static_cast<WCHAR>(integer.bits)};

    const bool is64Bit = integer.is64Bit || conversion.is64Bit;
    const bool isSigned = conversion.IsOneOf(TEXT("di"));
    uint64_t value = integer.bits;
    if (!is64Bit) value = isSigned ? uint64_t(int64_t{int32_t(value)}) : uint32_t(value);
    const bool negative = isSigned && static_cast<int64_t>(value) < 0;
    if (negative) value = 0 - value;

    const unsigned base = conversion.IsOneOf(TEXT("xXp")) ? 16 : 10;
    const WCHAR* digits = conversion.kind == 'x' ? TEXT("0123456789abcdef") : TEXT("0123456789ABCDEF");
    const size_t padded = conversion.zeroPadded && !conversion.leftAligned ? conversion.width : 0;
    WString text;
    do {
        text += digits[value % base];
        value /= base;
    } while (value != 0 || text.size() + negative < padded);
    if (negative) text += '-';
    std::reverse(text.begin(), text.end());
    return text;
}

WString Render(const Conversion& conversion, const FormatArgument& argument) {
    const FormatArgument::Value& value = argument.Get();
    WString text;
    if (const auto* narrow = std::get_if<std::string_view>(&value)) {
        text = Widen(narrow->substr(0, conversion.precision));
    } else if (const auto* wide = std::get_if<WStringView>(&value)) {
        text = wide->substr(0, conversion.precision);
    } else {
        text = RenderInteger(conversion, std::get<FormatArgument::Integer>(value));
    }
    const WString padding(conversion.width - std::min(conversion.width, text.size()), ' ');
    return conversion.leftAligned ? text + padding : padding + text;
}

template <typename NextArgument>
WString Expand(WStringView format, NextArgument nextArgument) {
    WString text;
    for (size_t at = format.find('%'); at != WStringView::npos; at = format.find('%')) {
        text += format.substr(0, at);
        format.remove_prefix(at + 1);
        const Conversion conversion = ConsumeConversion(format);
        if (conversion.kind == '%') {
            text += '%';
        } else if (const std::optional<FormatArgument> argument = nextArgument(conversion)) {
            text += Render(conversion, *argument);
        }
    }
    return text += format;
}

}  // namespace

WString FormatList(WStringView format, std::initializer_list<FormatArgument> arguments) {
    const FormatArgument* next = arguments.begin();
    return Expand(format, [&](const Conversion&) -> std::optional<FormatArgument> {
        if (next == arguments.end()) return {};
        return *next++;
    });
}

std::string FormatList(std::string_view format, std::initializer_list<FormatArgument> arguments) {
    return Narrow(FormatList(Widen(format), arguments));
}

std::string FormatVariadic(std::string_view format, va_list arguments) {
    // After a conversion that we do not know, nothing tells where the next argument lies.
    bool lost = false;
    return Narrow(Expand(Widen(format), [&](const Conversion& conversion) -> std::optional<FormatArgument> {
        lost = lost || !conversion.IsOneOf(TEXT("diuxXpcCsS"));
        if (lost) return {};
        if (conversion.kind == 'S' || (conversion.kind == 's' && conversion.isWide)) {
            return va_arg(arguments, const WCHAR*);
        }
        if (conversion.kind == 's') return va_arg(arguments, const char*);
        if (conversion.kind == 'p' || conversion.is64Bit) return va_arg(arguments, uint64_t);
        return va_arg(arguments, int);
    }));
}

}  // namespace lostpart
