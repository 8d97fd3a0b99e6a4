// Copies stretches of sectors from one device to another in pieces of 8 MiB, in the order that is
// safe when the two overlap on one disk: from the low end when the target lies below the source, from
// the high end otherwise. A sector that does not read becomes zeros on the target, and a line of the
// log; a write that fails ends the copy.
#pragma once

#include <functional>
#include <vector>

#include "Engine/PhaseMeter.h"
#include "Include/DiskIO.h"
#include "lostpart/progress.h"

namespace lostpart {

class SectorCopy {
public:
    // Both devices address the same positions: a position p is read at the source's base + p and
    // written at the target's base + p. They must have one sector size.
    SectorCopy(const CDiskIO& source, const CDiskIO& target);

    // Called after each piece with its sectors; false stops the copy as cancelled.
    std::function<bool(uint64_t sectors)> afterPiece;

    // Sets afterPiece to report to a meter: the share of `total` sectors copied so far, the texts
    // "Moving data: done/total" when they are due, and the host's cancel.
    void ReportTo(PhaseMeter& meter, uint64_t total);

    // Towards the disk's start every sector is read before a lower one is written over it; towards
    // its end the same from the top down.
    static bool FromLowEnd(uint64_t sourceStart, uint64_t targetStart) { return sourceStart >= targetStart; }

    // kStatusSuccess, kStatusWriteFailed or kStatusCancelled.
    EngineStatus Copy(uint64_t position, uint64_t count, bool fromLowEnd);

    // A stretch of positions.
    struct Extent {
        uint64_t first;
        uint64_t count;
    };
    // Ascending, disjoint extents, taken from the first or, when not fromLowEnd, from the last.
    EngineStatus CopyAll(const std::vector<Extent>& extents, bool fromLowEnd);

    static constexpr uint64_t kPieceBytes = 8 * kMiB;

private:
    EngineStatus CopyPiece(uint64_t position, uint64_t count);
    // Reads what it can of a piece that did not read whole, sector by sector; the rest becomes zeros.
    void Salvage(MutableByteView piece, uint64_t position);

    const CDiskIO& m_source;
    const CDiskIO& m_target;
    uint64_t m_sectorSize;
    uint64_t m_pieceSectors;
    Bytes m_buffer;
};

}  // namespace lostpart
