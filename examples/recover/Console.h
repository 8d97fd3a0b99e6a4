// The little that the example needs of the platform.
#pragma once

#include <string_view>

namespace recover {

// Standard output, written directly: not every C runtime that the program meets prints safely.
void Print(std::string_view text);

// From here on, Ctrl-C cancels the running search instead of ending the program.
void CancelSearchOnInterrupt();

}  // namespace recover
