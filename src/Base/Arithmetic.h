// Arithmetic on sizes and positions that cannot wrap unnoticed.
#pragma once

#include <cstdint>
#include <optional>

namespace lostpart {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kGiB = 1024 * kMiB;
constexpr uint64_t kTiB = 1024 * kGiB;

constexpr uint64_t CeilDiv(uint64_t value, uint64_t unit) { return value / unit + (value % unit != 0); }
constexpr uint64_t RoundUp(uint64_t value, uint64_t unit) { return CeilDiv(value, unit) * unit; }
constexpr uint64_t RoundDown(uint64_t value, uint64_t unit) { return value - value % unit; }

constexpr std::optional<uint64_t> CheckedAdd(uint64_t a, uint64_t b) {
    if (b > UINT64_MAX - a) return {};
    return a + b;
}

constexpr std::optional<uint64_t> CheckedMultiply(uint64_t a, uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return {};
    return a * b;
}

// Whether [first, first + count) lies inside [0, limit).
constexpr bool RangeFits(uint64_t first, uint64_t count, uint64_t limit) {
    return first <= limit && count <= limit - first;
}

// Whether two ranges have an element in common.
constexpr bool RangesOverlap(uint64_t firstA, uint64_t countA, uint64_t firstB, uint64_t countB) {
    if (countA == 0 || countB == 0) return false;
    return firstA <= firstB ? firstB - firstA < countA : firstA - firstB < countB;
}

}  // namespace lostpart
