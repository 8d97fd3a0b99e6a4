// The layout of a relocated FAT32 volume, and the plan that gives every cluster of the tree its
// place in it.
//
// Planning counts in units: stretches of the old cluster size, numbered from the first sector of the
// new data area, so that old cluster c is unit c - 2 - shift. A unit below 0 or at the bound has no
// place in the new volume; with larger clusters, k units make one new cluster, with smaller ones a
// unit makes k of them.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "Engine/PhaseMeter.h"
#include "Engine/RunSet.h"
#include "Fat/FatDbr.h"
#include "Fat/Relocate/FatTree.h"

namespace lostpart {

struct RelocGeometry {
    uint32_t bytesPerSector = 0;
    uint32_t fatCount = 0;
    uint32_t oldSpc = 0;
    uint32_t newSpc = 0;
    uint32_t oldReserved = 0;
    uint32_t newReserved = 0;
    uint32_t oldFatSectors = 0;
    uint32_t newFatSectors = 0;
    uint8_t media = 0xF8;  // the boot sector's, which the first FAT entry repeats
    uint64_t newTotal = 0;
    uint64_t newClusters = 0;
    uint64_t oldDataStart = 0;  // absolute, on the source's disk
    uint64_t targetStart = 0;   // absolute, on the target's disk: where the new volume begins
    int64_t unitShift = 0;
    // Whether the units in front of the old data area, which the old FATs hold, may receive data.
    bool unitsBeforeOldData = false;

    bool Grows() const { return newSpc > oldSpc; }
    // New clusters per unit when they shrink, units per new cluster when they grow.
    uint64_t Ratio() const { return Grows() ? newSpc / oldSpc : oldSpc / newSpc; }
    // One past the last unit that the new clusters hold whole.
    uint64_t UnitBound() const { return Grows() ? newClusters * Ratio() : newClusters / Ratio(); }
    int64_t UnitOf(uint64_t oldCluster) const { return static_cast<int64_t>(oldCluster) - 2 - unitShift; }
    uint64_t SourceSector(int64_t unit) const {
        return static_cast<uint64_t>(static_cast<int64_t>(oldDataStart) + (unit + unitShift) * oldSpc);
    }
    uint64_t TargetDataStart() const {
        return targetStart + newReserved + uint64_t{fatCount} * newFatSectors;
    }
    uint64_t TargetSector(uint64_t unit) const { return TargetDataStart() + unit * oldSpc; }
    uint64_t NewClusterSector(uint64_t cluster) const { return TargetDataStart() + (cluster - 2) * newSpc; }
    // The first new cluster of a unit that begins one.
    uint64_t NewClusterOf(uint64_t unit) const { return Grows() ? unit / Ratio() + 2 : unit * Ratio() + 2; }
};

// The reserved count that keeps the data area on whole clusters when the FAT changes size: the data
// area moves back by whole old clusters when the FAT grows, and forward by whole clusters of
// `shrinkUnit` when it shrinks.
uint32_t CalcReservedSectors(uint32_t newFat, uint32_t oldFat, uint32_t fatCount, uint32_t growUnit,
                             uint32_t shrinkUnit, uint32_t reserved);

// The layout of an in-place resize or a resized copy; nothing when the result would be no sound
// FAT32 volume, which the meter has then been told (status 32).
std::optional<RelocGeometry> ResizeGeometry(const FatDbrInfo& old, uint64_t start, uint64_t newTotal,
                                            uint32_t newSpc, PhaseMeter& meter);

// The checks that every result must pass, whatever made it.
bool CheckNewVolume(const RelocGeometry& geometry, const FatDbrInfo& old, PhaseMeter& meter);

// One stretch of data to copy: units from the source's place to the target's, and then zero units
// up to the end of the new cluster.
struct UnitMove {
    int64_t from;
    uint64_t to;
    uint32_t units;
    uint32_t padUnits;
    uint32_t node;
};

class RelocPlanner {
public:
    // `copyStaying`: the target is another place, so data that keeps its place is copied too.
    RelocPlanner(const RelocGeometry& geometry, const FatTree& tree, bool copyStaying)
        : m_geometry(geometry), m_tree(tree), m_copyStaying(copyStaying) {}

    // The clusters that the old FAT holds, in old numbers: none of them is a destination until its
    // data has moved.
    void Init(const RunSet& oldUsed);
    bool Plan(PhaseMeter& meter);

    // In order: first what keeps its place (on a copy), then what moves.
    const std::vector<UnitMove>& Stays() const { return m_stays; }
    const std::vector<UnitMove>& Moves() const { return m_moves; }
    uint64_t UnitsToCopy() const { return m_unitsToCopy; }

    // A node's clusters in the new volume, in chain order.
    std::span<const ClusRun> NewRuns(uint32_t node) const {
        return {m_newRuns.data() + m_newFirst[node], m_newCount[node]};
    }
    uint32_t NewFirstCluster(uint32_t node) const {
        return m_newCount[node] ? static_cast<uint32_t>(m_newRuns[m_newFirst[node]].first) : 0;
    }

private:
    bool PlanRuns(uint32_t node);
    bool PlanGroups(uint32_t node);
    bool PlaceGroup(uint32_t node, std::span<const UnitMove> group, uint32_t units);
    // Marks and gives free units: `count` in a row aligned to `alignment`, or with `pieces`, the
    // lowest free ones.
    bool Allocate(uint64_t count, uint64_t alignment, bool pieces, std::vector<ClusRun>& out);
    void Vacate(int64_t unit, uint64_t count);
    void AddNewRun(uint64_t first, uint64_t count);
    void CutToSize(uint32_t node);

    const RelocGeometry& m_geometry;
    const FatTree& m_tree;
    bool m_copyStaying;
    RunSet m_used;
    std::vector<ClusRun> m_pendingFree;  // units whose data moves, free once it has been read
    ClusRun m_reserve{};                 // units over the old reserved area and FATs, given out last
    std::vector<UnitMove> m_stays;
    std::vector<UnitMove> m_moves;
    std::vector<ClusRun> m_newRuns;
    std::vector<uint32_t> m_newFirst;
    std::vector<uint32_t> m_newCount;
    size_t m_nodeFirst = 0;  // where the node being planned begins in the pool
    uint64_t m_unitsToCopy = 0;
};

}  // namespace lostpart
