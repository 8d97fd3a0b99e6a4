// Copies an NTFS volume to another place, on its disk or another, by copying the clusters in use to
// the same cluster positions at the target. Nothing in the volume changes but, when asked, the
// hidden-sectors field of the target's boot sector.
#pragma once

#include "Engine/PhaseMeter.h"
#include "Include/DiskIO.h"
#include "Ntfs/Relocate/NtfsClusMgr.h"
#include "lostpart/ntfs.h"

namespace lostpart {

class CNtfsCpy {
public:
    int Move(const NtfsCpyParam* param, IProgressCallback* progress);

private:
    bool Prepare(PhaseMeter& meter);
    bool CopyUsedRuns(PhaseMeter& meter);
    bool SetHiddenSectors(PhaseMeter& meter) const;

    NtfsCpyParam m_param{};
    CDiskIO m_source;
    CDiskIO m_target;
    CNtfsClusMgr m_clusters;
    uint64_t m_sourceSectors = 0;  // of the volume, as its boot sector has it
};

}  // namespace lostpart
