/*
 * Hands out zeroed blocks and text copies, and ends the process with status 1 when it cannot.
 */
#include "scan/Heap.h"

namespace lostpart {

void ExitOutOfMemory() { std::exit(1); }

void* AllocZeroedOrExit(size_t size) {
    // A size of zero counts as a failure too.
    void* block = size == 0 ? nullptr : std::calloc(1, size);
    if (!block) ExitOutOfMemory();
    return block;
}

char* DuplicateText(std::string_view text) {
    if (text.empty()) return nullptr;
    auto* copy = static_cast<char*>(AllocZeroedOrExit(text.size() + 1));
    text.copy(copy, text.size());
    return copy;
}

}  // namespace lostpart
