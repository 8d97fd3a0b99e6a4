#include "Ntfs/Relocate/NtfsCpy.h"

#include <algorithm>

#include "Engine/SectorCopy.h"
#include "Ntfs/Records/MftRunCache.h"
#include "Ntfs/Records/NtfsDbr.h"
#include "Ntfs/Relocate/Preconditions.h"

namespace lostpart {

int CNtfsCpy::Move(const NtfsCpyParam* param, IProgressCallback* progress) {
    m_param = *param;
    m_clusters.Clear();
    PhaseMeter meter(*progress);
    Log("%s: Begin move NTFS Volume.");
    ClearMftRunCache();
    const bool moved =
        Prepare(meter) && CopyUsedRuns(meter) && (m_param.setHiddenSectors == 0 || SetHiddenSectors(meter));
    ClearMftRunCache();
    m_source.Close();
    m_target.Close();
    if (!moved) return 0;
    meter.ClearTexts();
    Log("%s: End move NTFS Volume.");
    return 1;
}

// Everything that can refuse the copy is known here, before the first write.
bool CNtfsCpy::Prepare(PhaseMeter& meter) {
    const bool borrowed = IsValidHandle(m_param.source);
    const bool opened = borrowed ? m_source.Borrow(m_param.source, 0)
                                 : m_source.OpenForReading(m_param.sourceDisk, m_param.sourceStart);
    if (!opened) return meter.Fail(kStatusDiskNotOpened, "%s: Failed to open disk %d.", m_param.sourceDisk);
    if (!m_target.Open(m_param.targetDisk, m_param.targetStart))
        return meter.Fail(kStatusDiskNotOpened, "%s: Failed to open disk %d.", m_param.targetDisk);

    const auto info = ReadVolumeBoot(m_source, meter);
    if (!info || !CheckSectorsPerCluster(m_param.sectorsPerCluster, *info, meter) ||
        !CheckSectorSizes(m_source, m_target, *info, meter))
        return false;
    m_sourceSectors = info->totalSectors;
    const uint64_t spc = m_param.sectorsPerCluster;
    if (m_param.clusters == 0 || m_param.clusters > m_sourceSectors / spc || m_param.clusters > UINT32_MAX)
        return meter.Fail(kStatusInvalidParameter, "%s: Invalid cluster count: %I64d", m_param.clusters);
    if (!CheckReach(m_source, m_sourceSectors, "source", meter) ||
        !CheckReach(m_target, m_sourceSectors, "target", meter))
        return false;

    const HANDLE volume = borrowed ? m_param.source : INVALID_HANDLE_VALUE;
    if (!m_clusters.Init(m_param.sourceDisk, m_param.sourceStart, m_param.sectorsPerCluster, m_param.clusters,
                         volume))
        return meter.Fail(kStatusNtfsInitFailed, "%s: Initialize clumgr failed.");
    // Bad clusters hold nothing worth reading, and reading them only takes time.
    for (const ClusRun& bad : m_clusters.GetBadClusterRuns()) m_clusters.MarkFree(bad.first, bad.count);

    if (meter.Cancelled()) return false;
    // Over itself, a copy stopped half way has already overwritten part of the source: once the first
    // sector is written it runs to its end.
    const bool overItself = m_param.sourceDisk == m_param.targetDisk &&
                            m_param.targetStart < m_param.sourceStart + m_sourceSectors &&
                            m_param.sourceStart < m_param.targetStart + m_sourceSectors;
    meter.SetCancelable(m_param.cancelable != 0 && !overItself);
    meter.BeginPhase(1.0);
    return true;
}

bool CNtfsCpy::CopyUsedRuns(PhaseMeter& meter) {
    SectorCopy copy(m_source, m_target);
    copy.ReportTo(meter, m_param.sectors);
    const bool fromLowEnd = SectorCopy::FromLowEnd(m_param.sourceStart, m_param.targetStart);
    const uint64_t spc = m_param.sectorsPerCluster;
    std::vector<SectorCopy::Extent> extents;
    for (const ClusRun& run : m_clusters.UsedRuns()) {
        // The backup boot sector after the last cluster is the caller's to place.
        const uint64_t first = run.first * spc;
        if (first < m_sourceSectors)
            extents.push_back({first, std::min(uint64_t{run.count} * spc, m_sourceSectors - first)});
    }
    const EngineStatus status = copy.CopyAll(extents, fromLowEnd);
    if (status == kStatusWriteFailed) return meter.Fail(status, "%s: Exit Copy");
    return status == kStatusSuccess;
}

bool CNtfsCpy::SetHiddenSectors(PhaseMeter& meter) const {
    Bytes boot(m_target.SectorSize());
    if (!m_target.Read(boot, 0)) return meter.Fail(kStatusReadFailed, "%s: Read disk failed.");
    MutableByteView(boot).Set(NtfsBootSector::kHiddenSectors, static_cast<uint32_t>(m_param.targetStart));
    return m_target.Write(boot, 0) || meter.Fail(kStatusWriteFailed, "%s: Write disk DBR failed.");
}

}  // namespace lostpart
