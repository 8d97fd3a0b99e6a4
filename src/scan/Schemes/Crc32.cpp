/*
 * Computes a CRC-32 one byte at a time, through a table built at compile time.
 */
#include "scan/Schemes/Crc32.h"

#include <array>

namespace lostpart {
namespace {

constexpr std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t index = 0; index < 256; ++index) {
        uint32_t value = index;
        // The shift binds tighter than the XOR. Index 128 shifts down to 1 in seven steps, and the
        // eighth makes it 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit) value = value & 1 ? 0xEDB88320 ^ value >> 1 : value >> 1;
        table[index] = value;
    }
    return table;
}();

}  // namespace

uint32_t Crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    // The register's low byte, mixed with the input, picks the entry.
    for (const uint8_t byte : bytes) crc = kTable[(crc ^ byte) & 0xFF] ^ crc >> 8;
    return crc;
}

}  // namespace lostpart
