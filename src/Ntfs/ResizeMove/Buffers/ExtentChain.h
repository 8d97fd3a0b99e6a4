// The used extents of a volume in ascending order, and where each cluster lands when they are all
// packed together from the first one on: the copy that recombines a volume moves every used cluster
// down by the free clusters between the extents before it.
#pragma once

#include <cstdint>
#include <vector>

#include "lostpart/progress.h"

namespace lostpart::NTFSRESIZEMOVE {

class CExtentChain {
public:
    // kStatusInvalidParameter for an extent that does not begin after the one before it ends: its
    // clusters would be counted twice. kStatusOutOfMemory when memory runs out.
    EngineStatus Append(uint32_t start, uint32_t length);

    // The position less the free clusters between the first extent and the one that holds it, or that
    // follows it when it lies in a gap; -1 past the last extent's end.
    int64_t CompactIndex(uint32_t position) const;

    void Free() { std::vector<Extent>().swap(m_extents); }
    bool IsEmpty() const { return m_extents.empty(); }

private:
    struct Extent {
        uint32_t start;
        uint32_t length;
        uint64_t gapsBefore;  // free clusters between the first extent and this one

        uint64_t End() const { return uint64_t{start} + length; }
    };

    std::vector<Extent> m_extents;
};

}  // namespace lostpart::NTFSRESIZEMOVE
