// The clusters of one NTFS volume that are in use, and its bad clusters, for the engines that move
// data: filled from $Bitmap or built up run by run, it hands out free clusters and can be copied whole
// to take a snapshot.
#pragma once

#include <vector>

#include "Engine/RunSet.h"
#include "Include/DiskIO.h"

namespace lostpart {

class CNtfsClusMgr {
public:
    // The used clusters from $Bitmap, then the bad ones. A given handle is one on the volume, and
    // start is then not used.
    bool Init(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster, uint64_t totalClusters,
              HANDLE volume = INVALID_HANDLE_VALUE);
    // The bad clusters only; the used ones are left as they are.
    bool InitBadClusterInfo(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster, uint64_t totalClusters,
                            HANDLE volume = INVALID_HANDLE_VALUE);

    // Finds `count` free clusters and marks them used. Mode 0 takes the first free stretch that holds
    // them all, else the free pieces from the start; any other mode continues the extent that
    // `extents` may hold on entry, else takes the largest stretches. On failure nothing is marked.
    bool Allocate(uint64_t count, std::vector<ClusRun>& extents, uint32_t mode);
    // One stretch: right after the extent that `extents` may hold on entry, else the largest.
    bool AllocateContiguous(uint64_t count, std::vector<ClusRun>& extents);

    void MarkUsed(uint64_t first, uint64_t count) { m_used.Add(first, count); }
    void MarkFree(uint64_t first, uint64_t count) { m_used.Remove(first, count); }
    // Clusters past the end count as used.
    bool IsUsed(uint64_t first, uint64_t count) const;

    void Clear();
    std::vector<ClusRun> UsedRuns() const { return m_used.Runs(); }
    const std::vector<ClusRun>& GetBadClusterRuns() const { return m_badRuns; }
    uint64_t GetBadClusterCount() const;
    uint64_t GetTotalClusters() const { return m_used.Bound(); }
    void SetTotalClusters(uint64_t clusters) { m_used.SetBound(clusters); }

private:
    bool Open(CDiskIO& io, uint32_t disk, uint64_t start, uint32_t sectorsPerCluster, uint64_t totalClusters,
              HANDLE volume);
    bool LoadBadClusters(HANDLE volume);
    // The largest free stretch, the one at the end included; the later one of two equal ones.
    ClusRun LargestFree() const;

    RunSet m_used{0};
    std::vector<ClusRun> m_badRuns;  // on the disk
    uint32_t m_disk = UINT32_MAX;
    uint64_t m_start = 0;
    uint32_t m_sectorsPerCluster = 0;
};

}  // namespace lostpart
