// Moves or copies a FAT12, FAT16 or FAT32 volume to another place, on its disk or another, without
// changing its geometry: the reserved area, the FATs, the fixed root directory and the runs of used
// clusters, nothing else.
#pragma once

#include <optional>
#include <vector>

#include "Engine/PhaseMeter.h"
#include "Engine/SectorCopy.h"
#include "Fat/FatDbr.h"
#include "Include/DiskIO.h"
#include "lostpart/fat.h"

namespace lostpart {

class CFatCpy {
public:
    int Move(FatCpyParam* param, IProgressCallback* progress);

private:
    // A stretch of the volume to copy, in its own sectors, and the line that a failed copy of it
    // logs: the reserved area, the FATs, the fixed root directory and the runs of used clusters
    // each have their own.
    struct Extent {
        uint64_t first;
        uint64_t count;
        const char* failure;
    };

    bool OpenSource(PhaseMeter& meter);
    bool InitData(PhaseMeter& meter);
    bool ReadUsedExtents(PhaseMeter& meter);
    bool CopyExtents(PhaseMeter& meter);
    bool SetHiddenSectors(PhaseMeter& meter);

    FatCpyParam m_param{};
    // The source as the mover sees it: at the caller's handle, or at the source disk from the source
    // start. It stays open until the next run, as the shared mover's handle does.
    CDiskIO m_source;
    CDiskIO m_target;
    FatDbrInfo m_info{};
    std::vector<Extent> m_extents;  // ascending, disjoint
};

}  // namespace lostpart
