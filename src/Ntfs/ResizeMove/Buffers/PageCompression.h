// The compressed form of a page of a paged buffer. It never leaves the process.
//
// A header, then the body. The header is 3 bytes for a source shorter than 216 bytes, else 9. Its
// first byte holds the flags: bit 0 the body is compressed, bit 1 the header is long, and 0x44 always.
// A short header gives the total size (header included) and the source size in one byte each; a long
// one gives them as little-endian 32-bit numbers.
//
// A compressed body is tokens under 32-bit little-endian control words. From bit 0 upwards a control
// word says literal (0) or match (1) for each of the 31 tokens that follow it; bit 31 is always set and
// marks where its flags end. A literal is one byte. A match copies 3 to 255 bytes from the last
// position whose three bytes had the same 12-bit hash, so it holds that hash instead of a distance:
// two bytes h << 4 | (length - 2) for lengths up to 17, else three bytes length << 16 | h << 4. Both
// sides keep the position table alike by entering every position once the two bytes after it exist.
// A source that does not get smaller is stored as it is after the header, with bit 0 clear.
#pragma once

#include <array>
#include <cstdint>

#include "Base/Bytes.h"

namespace lostpart::NTFSRESIZEMOVE {

// The coder's position table, reset by every call.
struct LzState {
    std::array<uint32_t, 4096> positions;
};

// What the destination must have room for beyond the source's own size.
constexpr uint32_t kLzOverhead = 400;

// The compressed form's total size; 0 for an empty source, one above 0xFFFFFFFF - kLzOverhead bytes,
// or a destination shorter than the source plus kLzOverhead.
uint32_t LzCompress(ByteView source, MutableByteView destination, LzState& state);

// The size that the header states, with that many bytes in the destination; 0 when the source is not
// a whole compressed form or its bytes do not fit the destination.
uint32_t LzDecompress(ByteView source, MutableByteView destination, LzState& state);

}  // namespace lostpart::NTFSRESIZEMOVE
