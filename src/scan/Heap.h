// Memory in the search engine. Its results cross a C interface that has no way to report an
// exhausted heap, so running out ends the process.
#pragma once

#include <cstdlib>
#include <new>
#include <string_view>

namespace lostpart {

[[noreturn]] void ExitOutOfMemory();

// A zeroed block for std::free.
void* AllocZeroedOrExit(size_t size);

template <typename Record>
Record* AllocRecord() {
    return static_cast<Record*>(AllocZeroedOrExit(sizeof(Record)));
}

// A NUL-terminated copy for std::free; null for an empty text.
char* DuplicateText(std::string_view text);

// Wraps the body of a function that a host calls, so that the standard containers fail the same way.
template <typename Body>
auto ExitIfOutOfMemory(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ExitOutOfMemory();
    }
}

}  // namespace lostpart
