#pragma once

#include "Base/Text.h"

namespace lostpart {

// A byte count for a progress line: "1.50GB", ".50KB", "0KB".
WString FormatSize(uint64_t bytes);

}  // namespace lostpart
