/*
 * Allocates a zeroed bit array in virtual memory, then tests and changes its bits one at a time.
 * Create comes before any other use; the bit count it stores bounds the ranges that Change
 * accepts, while IsRangeSet leaves the bounds to its caller.
 */
#include "Ntfs/Records/NtfsBit.h"

#include <cstring>

#include "Base/Win32.h"
#include "Common/Log.h"

namespace lostpart {

bool CNtfsBit::Create(int64_t bitCount) {
    Free();
    m_bitCount = bitCount < 0 ? 0 : bitCount;
    m_byteCount = (m_bitCount + 7) / 8;
    m_bits = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, static_cast<SIZE_T>(m_byteCount), MEM_COMMIT, PAGE_READWRITE));
    if (m_bits == nullptr) {
        m_bitCount = m_byteCount = 0;
        return Fail("%s: Failed to allocate memory in CNtfsBit::Create.");
    }
    std::memset(m_bits, 0, static_cast<size_t>(m_byteCount));
    return true;
}

void CNtfsBit::Free() {
    if (m_bits != nullptr) VirtualFree(m_bits, 0, MEM_RELEASE);
    m_bits = nullptr;
}

bool CNtfsBit::IsRangeSet(int64_t start, int64_t count) const {
    for (int64_t bit = start; bit < start + count; ++bit) {
        if ((m_bits[bit / 8] & (1U << (bit % 8))) == 0) return false;
    }
    return true;
}

void CNtfsBit::Change(int64_t start, int64_t count, bool set) {
    // Comparing count with what is left after start, not start + count with the total, cannot
    // overflow: of 100 bits, start 90 leaves room for 10.
    if (start < 0 || start > m_bitCount || count > m_bitCount - start) {
        Log("%s: Set Bitmap failed.");
        return;
    }
    for (int64_t bit = start; bit < start + count; ++bit) {
        const auto mask = static_cast<uint8_t>(1U << (bit % 8));
        m_bits[bit / 8] = set ? m_bits[bit / 8] | mask : m_bits[bit / 8] & ~mask;
    }
}

}  // namespace lostpart
