// The calls of win32/text.h, for code page 1252.
#include <array>
#include <string>

#include "sim/Machine.h"

namespace {

// The bytes 0x80 to 0x9F; the others are the code points of the same value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t ToUnit(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte;
}

// The letters of 0xC0 to 0xFF as a base letter and a combining mark, a space where there is none:
// ` grave, ' acute, ^ circumflex, ~ tilde, : diaeresis, o ring, , cedilla.
constexpr std::string_view kBases = "AAAAAA CEEEEIIII NOOOOO  UUUUY  aaaaaa ceeeeiiii nooooo  uuuuy y";
constexpr std::string_view kMarks = "`'^~:o ,`'^:`'^: ~`'^~:  `'^:'  `'^~:o ,`'^:`'^: ~`'^~:  `'^:' :";
static_assert(kBases.size() == 64 && kMarks.size() == 64);

char16_t MarkOf(char mark) {
    switch (mark) {
        case '`': return 0x300;
        case '\'': return 0x301;
        case '^': return 0x302;
        case '~': return 0x303;
        case ':': return 0x308;
        case 'o': return 0x30A;
        default: return 0x327;
    }
}

std::u16string Decompose(char16_t unit) {
    if (unit >= 0xC0 && unit <= 0xFF && kBases[unit - 0xC0] != ' ') {
        return {char16_t(kBases[unit - 0xC0]), MarkOf(kMarks[unit - 0xC0])};
    }
    switch (unit) {
        case 0x160: return u"S\u030C";
        case 0x161: return u"s\u030C";
        case 0x17D: return u"Z\u030C";
        case 0x17E: return u"z\u030C";
        case 0x178: return u"Y\u0308";
        default: return {unit};
    }
}

int Measure(const char* text, int count) {
    return count >= 0 ? count : int(std::char_traits<char>::length(text)) + 1;
}

int Measure(const WCHAR* text, int count) {
    return count >= 0 ? count : int(std::char_traits<char16_t>::length(text)) + 1;
}

// Copies the result out, or tells its size.
template <typename Unit>
int Deliver(const std::basic_string<Unit>& result, Unit* out, int capacity) {
    if (capacity == 0) return int(result.size());
    if (capacity < 0 || size_t(capacity) < result.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    result.copy(out, result.size());
    return int(result.size());
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int bytes, WCHAR* out, int characters) {
    if (codePage != CP_ACP || (flags & ~(MB_PRECOMPOSED | MB_COMPOSITE)) != 0 || !text || bytes == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string wide;
    for (int i = 0; i < Measure(text, bytes); ++i) {
        const char16_t unit = ToUnit(static_cast<unsigned char>(text[i]));
        wide += flags & MB_COMPOSITE ? Decompose(unit) : std::u16string{unit};
    }
    return Deliver(wide, out, characters);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const WCHAR* text, int characters, char* out, int bytes,
                        const char* defaultChar, BOOL* usedDefaultChar) {
    if (codePage != CP_ACP || flags != 0 || !text || characters == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string narrow;
    bool defaulted = false;
    for (int i = 0; i < Measure(text, characters); ++i) {
        int byte = text[i] < 0x80 || (text[i] >= 0xA0 && text[i] <= 0xFF) ? text[i] : -1;
        for (int high = 0; byte < 0 && high < 32; ++high) {
            if (kHighControls[high] == text[i]) byte = 0x80 + high;
        }
        defaulted |= byte < 0;
        narrow += byte < 0 ? (defaultChar ? *defaultChar : '?') : char(byte);
    }
    if (usedDefaultChar) *usedDefaultChar = defaulted;
    return Deliver(narrow, out, bytes);
}
