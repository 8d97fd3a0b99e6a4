// The used clusters of a FAT volume, as runs, and the free runs that the relocation engines take from
// them. Init reads the first FAT; after that the manager changes only its memory, never the disk.
#pragma once

#include <vector>

#include "Engine/RunSet.h"

namespace lostpart {

class CFatClusMgr {
public:
    // Cluster numbers at or above the bound lie outside the manager; a negative bound stands for one
    // above the volume's highest cluster. Entries 0 and 1 count as used, as they are never free.
    int Init(uint32_t disk, uint64_t start, int64_t bound);

    uint32_t GetUsedClusterCount() const { return static_cast<uint32_t>(m_used.Total()); }

    // m free clusters in one run whose first cluster s has (s - (base + 2)) % m == 0.
    int AllocAligned(int64_t m, std::vector<ClusRun>& out, uint32_t base);
    // count free clusters: the first run that holds them all, or else the first free pieces from the
    // volume's start. On failure nothing is marked; the pieces found stay in out.
    int Alloc(int64_t count, std::vector<ClusRun>& out);

    void AddUsedRange(uint32_t first, uint32_t count) { m_used.Add(first, count); }
    void RemoveUsedRange(uint32_t first, uint32_t count) { m_used.Remove(first, count); }

    const RunSet& Used() const { return m_used; }

private:
    bool Take(uint64_t first, uint64_t count, std::vector<ClusRun>& out);

    uint32_t m_disk = 0;
    uint64_t m_start = 0;
    uint32_t m_sectorsPerCluster = 0;
    RunSet m_used{0};
};

}  // namespace lostpart
