// The CRC-32 of IEEE 802.3, reflected, as a GPT stores it.
#pragma once

#include <cstdint>
#include <span>

namespace lostpart {

// The register after the bytes, from 0xFFFFFFFF; the stored value is its inverse.
uint32_t Crc32(std::span<const uint8_t> bytes);

inline uint32_t GptCrc32(std::span<const uint8_t> bytes) { return ~Crc32(bytes); }

}  // namespace lostpart
