// Comparing and reading the names that Windows gives: devices, links, registry values.
#pragma once

#include "Base/Text.h"

namespace lostpart {

inline WCHAR LowerAscii(WCHAR character) {
    return character >= 'A' && character <= 'Z' ? static_cast<WCHAR>(character + ('a' - 'A')) : character;
}

// Windows compares these names without regard to case.
inline bool EqualsNoCase(WStringView a, WStringView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](WCHAR x, WCHAR y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

inline bool StartsWithNoCase(WStringView text, WStringView prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

inline WString LowerCase(WStringView text) {
    WString lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    return lower;
}

// The decimal number at the start of the text, after blanks and a sign, as atoi reads it; 0 when
// there is none, and the nearest int when it is too large.
inline int ParseInt(WStringView text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = std::min<int64_t>(value * 10 + (text[at] - '0'), int64_t{INT32_MAX} + 1);
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A drive letter as the volume services take it: A to Z in either case.
inline bool IsDriveLetter(WCHAR letter) {
    return (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
}

}  // namespace lostpart
