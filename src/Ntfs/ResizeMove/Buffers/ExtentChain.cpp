/*
 * Each appended extent carries the running total of free clusters before it, so CompactIndex needs
 * only a binary search and a subtraction.
 */
#include "Ntfs/ResizeMove/Buffers/ExtentChain.h"

#include <algorithm>
#include <new>

namespace lostpart::NTFSRESIZEMOVE {

EngineStatus CExtentChain::Append(uint32_t start, uint32_t length) {
    uint64_t gapsBefore = 0;
    if (!m_extents.empty()) {
        const Extent& last = m_extents.back();
        if (start <= last.start || start < last.End()) return kStatusInvalidParameter;
        gapsBefore = last.gapsBefore + (start - last.End());
    }
    try {
        m_extents.push_back({start, length, gapsBefore});
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

int64_t CExtentChain::CompactIndex(uint32_t position) const {
    // The ends ascend with the starts, as no two extents overlap.
    const auto holder = std::partition_point(m_extents.begin(), m_extents.end(),
                                             [&](const Extent& extent) { return extent.End() <= position; });
    if (holder == m_extents.end()) return -1;
    // With extents 10 to 14 and 20 to 24, the second has 5 free clusters before it, so position 22
    // gives 17. Positions in the first extent stay unchanged.
    return int64_t{position} - static_cast<int64_t>(holder->gapsBefore);
}

}  // namespace lostpart::NTFSRESIZEMOVE
