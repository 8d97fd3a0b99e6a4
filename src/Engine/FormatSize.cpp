#include "Engine/FormatSize.h"

#include "Base/Arithmetic.h"
#include "Base/Format.h"

namespace lostpart {

WString FormatSize(uint64_t bytes) {
    const auto hundredths = [&](const WCHAR* format, uint64_t unit) {
        return FormatText(format, bytes / unit * 100 + (bytes % unit * 100 + unit / 2) / unit);
    };
    WString text = bytes >= kTiB   ? hundredths(TEXT("%dTB"), kTiB)
                   : bytes >= kGiB ? hundredths(TEXT("%dGB"), kGiB)
                   : bytes >= kMiB ? hundredths(TEXT("%dMB"), kMiB)
                                   : hundredths(TEXT("%dKB"), kKiB);
    constexpr size_t kDecimalsAndUnit = 4;
    if (text.size() >= kDecimalsAndUnit) text.insert(text.size() - kDecimalsAndUnit, 1, '.');
    return text;
}

}  // namespace lostpart
