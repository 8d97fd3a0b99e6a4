// Cylinders, heads and sectors per track: the addressing that MBR entries still carry, and by which
// an MBR layout places its extended boot records.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lostpart/lostpart.h"

namespace lostpart {

struct Geometry {
    uint64_t cylinders;
    uint64_t heads;
    uint64_t sectors;  // per track
    uint32_t sectorSize;

    // A disk that states no geometry counts as one head of one sector per track.
    static Geometry Of(const Disk& disk) {
        return {std::max(disk.cylinders, 1U), std::max(disk.heads, 1U), std::max(disk.sectorsPerTrack, 1U),
                std::max(disk.sectorSize, 1U)};
    }

    uint64_t SectorOf(uint64_t byte) const { return byte / sectorSize; }
    uint64_t TrackOf(uint64_t sector) const { return sector / sectors; }
    uint64_t HeadOf(uint64_t sector) const { return TrackOf(sector) % heads; }
    uint64_t CylinderOf(uint64_t sector) const { return TrackOf(sector) / heads; }
    uint64_t SectorInTrack(uint64_t sector) const { return sector % sectors; }  // from 0
    uint64_t CylinderSectors() const { return heads * sectors; }

    // A logical partition's extended boot record goes in the track before it, so a partition that
    // begins a cylinder, or the second track of the disk, has no room for one.
    bool MayBeLogical(uint64_t startSector) const {
        const uint64_t head = HeadOf(startSector);
        return head != 0 && !(CylinderOf(startSector) == 0 && head == 1 && SectorInTrack(startSector) == 0);
    }
};

}  // namespace lostpart
