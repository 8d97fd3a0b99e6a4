// The texts that recognisers put into a record.
#pragma once

#include <string_view>

#include "Base/Bytes.h"
#include "lostpart/lostpart.h"

namespace lostpart {

// A value with its bytes in the other order, for the fields that some systems store big-endian.
template <typename T>
T ByteSwapped(T value) {
    T swapped{};
    for (size_t byte = 0; byte < sizeof value; ++byte) {
        swapped = static_cast<T>(swapped << 8 | (value >> (8 * byte) & 0xFF));
    }
    return swapped;
}

// The text of a fixed-size field, up to its first NUL.
std::string_view FieldText(ByteView bytes, Region region);

// A FAT label: without its trailing blanks, and empty when it holds a character that a label cannot.
void SetFatLabel(Partition& record, std::string_view label);

void SetLabel(Partition& record, std::string_view label);
void SetInfoText(Partition& record, std::string_view text);

}  // namespace lostpart
