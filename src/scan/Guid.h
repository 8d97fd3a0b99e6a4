// GUIDs in their on-disk layout, and the partition types that the library knows by GUID.
#pragma once

#include <cstring>

#include "lostpart/lostpart.h"

namespace lostpart {

inline bool operator==(const PartGuid& a, const PartGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool IsZero(const PartGuid& guid) { return guid == PartGuid{}; }

// An order of GUIDs, for sets and maps of them.
struct GuidLess {
    bool operator()(const PartGuid& a, const PartGuid& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// A random GUID of version 4, never all zero.
PartGuid RandomGuid();

namespace TypeGuid {
constexpr PartGuid kBasicData{0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
constexpr PartGuid kMicrosoftReserved{
    0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE}};
constexpr PartGuid kLinuxRaid{0xA19D880F, 0x05FC, 0x4D3B, {0xA0, 0x06, 0x74, 0x3F, 0x0F, 0x84, 0x91, 0x1E}};
constexpr PartGuid kEfiSystem{0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};
constexpr PartGuid kLinuxSwap{0x0657FD6D, 0xA4AB, 0x43C4, {0x84, 0xE5, 0x09, 0x33, 0xC8, 0x4B, 0x4F, 0x4F}};
}  // namespace TypeGuid

}  // namespace lostpart
