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

}  // namespace lostpart
