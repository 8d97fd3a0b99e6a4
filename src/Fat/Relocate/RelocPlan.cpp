/*
 * Computes the layout of a resized FAT32 volume and gives the cluster runs of a file tree their
 * places in it, without writing to a disk. ResizeGeometry sizes the FATs, pads the reserved area
 * through CalcReservedSectors and hands the result to CheckNewVolume. A RelocPlanner needs Init,
 * which marks the occupied units, before Plan turns each node's old runs into stays, moves and new
 * runs. All nodes draw on one set of used units, and places left by moved data wait until Allocate
 * runs short. The order of the moves is therefore part of the result and must be kept when they
 * are carried out.
 */
#include "Fat/Relocate/RelocPlan.h"

#include <cmath>

#include "Base/Format.h"
#include "Fat/FatEntries.h"
#include "Fat/FatFormat.h"

namespace lostpart {
namespace {

constexpr const WCHAR* kFragmentedAdvice =
    TEXT("The drive has too much file fragment, please defrag at first or reserve free space of 2GB or more ")
        TEXT("for the partition, and retry!");

}  // namespace

// Padding the reserved area makes the whole shift of the data area a multiple of the unit. With
// two FATs that each grow by 5 sectors and a unit of 8, d is 10, rest is 2 and 6 sectors are
// added, so the data area moves back by 16.
uint32_t CalcReservedSectors(uint32_t newFat, uint32_t oldFat, uint32_t fatCount, uint32_t growUnit,
                             uint32_t shrinkUnit, uint32_t reserved) {
    const int64_t d = (int64_t{newFat} - int64_t{oldFat}) * fatCount;
    if (d > 0) {
        const int64_t rest = d % growUnit;
        return rest == 0 ? reserved : static_cast<uint32_t>(reserved + growUnit - rest);
    }
    // With each FAT 5 sectors smaller and a unit of 8, 2 of the 10 freed sectors go to the
    // reserved area and the data area begins 8 earlier. Neither branch lowers the reserved count.
    return static_cast<uint32_t>(reserved + (-d) % shrinkUnit);
}

// The FAT size is settled first, because the reserved count, the cluster count and the shift of
// the data area follow from it. media and unitsBeforeOldData stay at the struct's defaults; while
// the latter is false, Init keeps data off the old FATs.
std::optional<RelocGeometry> ResizeGeometry(const FatDbrInfo& old, uint64_t start, uint64_t newTotal,
                                            uint32_t newSpc, PhaseMeter& meter) {
    const uint32_t bps = old.bytesPerSector;
    const uint32_t oldSpc = old.sectorsPerCluster;
    const uint32_t rsvd = old.reservedSectors;
    const uint32_t fats = old.fatCount;
    const uint32_t oldFat = old.fatSectors;
    const bool extend = newTotal > old.totalSectors;
    if (newTotal <= rsvd || newTotal > UINT32_MAX) {
        meter.Fail(kStatusInvalidParameter, "%s: The new size %I64d leaves no FAT32 volume.", newTotal);
        return {};
    }
    // A growing FAT pushes the data area back by whole old clusters; a shrinking one lets it begin
    // earlier by whole clusters of the size that both layouts share.
    const uint32_t shrinkUnit = extend ? newSpc : oldSpc;
    const auto reservedFor = [&](uint32_t fat) {
        return CalcReservedSectors(fat, oldFat, fats, oldSpc, shrinkUnit, rsvd);
    };
    const double base = static_cast<double>(static_cast<int64_t>(newTotal) - int64_t{rsvd});
    // A cluster costs its own bytes plus a 4-byte entry in each of two FATs, hence the 8. For
    // 8,000,000 sectors of 512 bytes and 8 per cluster, 32,000,000 / 4104 is 7797.27, which
    // becomes 7798.
    auto newFat =
        static_cast<uint32_t>(std::trunc(base * 4.0 / (bps * static_cast<double>(newSpc) + 8.0) + 0.999999));
    if (newFat < oldFat) {
        // The clusters that the freed FAT sectors add need entries too.
        const int64_t freed = (int64_t{oldFat} - newFat) * fats;
        // If two FATs shrink from 1000 to 500 sectors with 8 sectors per cluster, the 1000 freed
        // sectors make 125 clusters, whose 500 bytes of entries cost one more 512-byte sector.
        newFat += static_cast<uint32_t>(
            std::trunc(static_cast<double>(static_cast<uint32_t>(freed / newSpc)) * 4.0 / bps + 0.9999999));
    }
    // Enough entries for every cluster that the layout leaves, whatever the rounding above.
    const uint64_t entriesPerSector = bps / 4;
    // This solves fat * entriesPerSector >= clusters + 2 for the FAT size; the 2 * newSpc stands
    // for the two entries at the front that belong to no cluster.
    newFat = static_cast<uint32_t>(std::max<uint64_t>(
        newFat, CeilDiv(newTotal - rsvd + 2ULL * newSpc, entriesPerSector * newSpc + fats)));
    // The padding depends on the FAT size, so the loop below recomputes it with every added
    // sector; a stale value would put the data area off its cluster boundary.
    uint32_t newRsvd = reservedFor(newFat);
    const auto clustersOf = [&](uint64_t fat, uint64_t reserved) -> uint64_t {
        const uint64_t system = reserved + fats * fat;
        // Without the comparison the unsigned difference would wrap to a huge count when the
        // system area fills the volume.
        return newTotal > system ? (newTotal - system) / newSpc : 0;
    };
    while ((clustersOf(newFat, newRsvd) + 2) * 4 > uint64_t{newFat} * bps) newRsvd = reservedFor(++newFat);

    const int64_t delta = (int64_t{newFat} - oldFat) * fats;
    if (delta > 0)
        Log(extend ? "%s: Extend FAT32 and Increase FAT Table." : "%s: Shrink FAT32 and Increase FAT Table.");
    else if (delta == 0)
        Log("%s: FAT Table No Change.");
    else
        Log(extend ? "%s: Extend FAT32 and Decrease FAT Table." : "%s: Shrink FAT32 and Decrease FAT Table.");

    RelocGeometry geometry;
    geometry.bytesPerSector = bps;
    geometry.fatCount = fats;
    geometry.oldSpc = oldSpc;
    geometry.newSpc = newSpc;
    geometry.oldReserved = rsvd;
    geometry.newReserved = newRsvd;
    geometry.oldFatSectors = oldFat;
    geometry.newFatSectors = newFat;
    geometry.newTotal = newTotal;
    geometry.newClusters = clustersOf(newFat, newRsvd);
    geometry.oldDataStart = start + rsvd + uint64_t{fats} * oldFat;
    geometry.targetStart = start;
    // With 32 reserved sectors, two FATs growing from 1000 to 1005 and 8 sectors per cluster, the
    // data offset goes from 2032 to 2048. The shift is 2 units, so old clusters 2 and 3 become
    // units -2 and -1 and must move.
    const int64_t moved =
        (int64_t{newRsvd} + int64_t{fats} * newFat) - (int64_t{rsvd} + int64_t{fats} * oldFat);
    geometry.unitShift = moved / oldSpc;
    // UnitOf and SourceSector count in whole old clusters, so a remainder here would make every
    // sector address wrong.
    if (moved % oldSpc != 0) {
        meter.Fail(kStatusInvalidParameter, "%s: The new data area does not begin on a cluster.");
        return {};
    }
    if (!CheckNewVolume(geometry, old, meter)) return {};
    return geometry;
}

bool CheckNewVolume(const RelocGeometry& geometry, const FatDbrInfo& old, PhaseMeter& meter) {
    // WriteReservedArea stores this count in a 16-bit field, so too large a value has to be caught
    // before that cast.
    if (geometry.newReserved > kMaxReservedSectors)
        return meter.Fail(kStatusInvalidParameter, "%s: The new volume needs %u reserved sectors.",
                          geometry.newReserved);
    // With smaller clusters this also catches a volume that has new clusters but no whole unit: 3
    // clusters at a ratio of 4 give a bound of 0.
    if (geometry.UnitBound() == 0)
        return meter.Fail(kStatusInvalidParameter, "%s: The new volume holds no cluster.");
    if (geometry.newClusters > kMaxFat32Clusters)
        return meter.Fail(kStatusInvalidParameter, "%s: The new volume has too many clusters: %I64d.",
                          geometry.newClusters);
    // Readers tell the type by the count: fewer clusters would make another file system of it.
    if (geometry.newClusters < kMinFat32Clusters && DataClusters(old) >= kMinFat32Clusters)
        return meter.Fail(kStatusInvalidParameter, "%s: The new volume would have only %I64d clusters.",
                          geometry.newClusters);
    if ((geometry.newClusters + 2) * 4 > uint64_t{geometry.newFatSectors} * geometry.bytesPerSector)
        return meter.Fail(kStatusInvalidParameter, "%s: The FAT cannot hold the new volume's clusters.");
    return true;
}

// Resets all planning state, so it must run before each Plan. Units outside the new volume are
// clipped away, since they can never be a destination.
void RelocPlanner::Init(const RunSet& oldUsed) {
    const uint64_t bound = m_geometry.UnitBound();
    m_used.Clear();
    m_used.SetBound(bound);
    const auto addUnits = [&](int64_t first, int64_t end) {
        first = std::max<int64_t>(first, 0);
        end = std::min(end, static_cast<int64_t>(bound));
        if (first < end) m_used.Add(static_cast<uint64_t>(first), static_cast<uint64_t>(end - first));
    };
    for (const ClusRun& run : oldUsed.Runs()) {
        // Entries 0 and 1 of a FAT stand for no cluster, so a run that starts there is cut to
        // begin at 2.
        const uint64_t first = std::max<uint64_t>(run.first, 2);
        const uint64_t end = run.first + run.count;
        if (first < end) addUnits(m_geometry.UnitOf(first), m_geometry.UnitOf(end));
    }
    // The old FATs stay intact until the new ones replace them.
    if (!m_geometry.unitsBeforeOldData) addUnits(0, m_geometry.UnitOf(2));
    // A move of the start writes over its own old reserved area and FATs; data goes there only when
    // nothing else is free, so that the old volume stays whole for as long as it can.
    m_reserve = {};
    if (m_geometry.unitsBeforeOldData && !m_copyStaying) {
        const uint64_t system =
            m_geometry.oldReserved + uint64_t{m_geometry.fatCount} * m_geometry.oldFatSectors;
        const int64_t end = std::min(m_geometry.UnitOf(2), static_cast<int64_t>(bound));
        // Rounding up covers a unit that only partly overlaps the old system area. With 2032
        // system sectors, 8 per unit and old data from unit 300 on, the reserve is units 46 to
        // 299.
        const int64_t first = std::max<int64_t>(
            0, m_geometry.UnitOf(2) - static_cast<int64_t>(CeilDiv(system, m_geometry.oldSpc)));
        if (first < end) {
            m_reserve = {static_cast<uint64_t>(first), static_cast<uint32_t>(end - first)};
            // Marked as used for now; Allocate removes the mark when ordinary free space does not
            // suffice.
            m_used.Add(m_reserve.first, m_reserve.count);
        }
    }
    m_pendingFree.clear();
    m_stays.clear();
    m_moves.clear();
    m_newRuns.clear();
    m_newFirst.assign(m_tree.Nodes().size(), 0);
    m_newCount.assign(m_tree.Nodes().size(), 0);
    m_unitsToCopy = 0;
}

// Nodes are planned in index order, and a later node may receive places that an earlier one left.
// One node without a place fails the whole plan.
bool RelocPlanner::Plan(PhaseMeter& meter) {
    const auto& nodes = m_tree.Nodes();
    for (uint32_t node = 0; node < nodes.size(); ++node) {
        if (meter.TextsDue()) {
            if (meter.Cancelled()) return false;
            const int percent = PercentOf(node, nodes.size());
            meter.SetTexts(FormatText(TEXT("Filesystem Analysing (%d%%)..."), percent),
                           FormatText(TEXT("Status:%d"), percent));
            meter.Advance(percent);
        }
        // AddNewRun looks at this start so that it does not join one node's runs to those of the
        // node before.
        m_nodeFirst = m_newRuns.size();
        m_newFirst[node] = static_cast<uint32_t>(m_nodeFirst);
        const bool placed = m_geometry.Grows() ? PlanGroups(node) : PlanRuns(node);
        if (!placed) {
            meter.Host().ShowMessage(kFragmentedAdvice);
            return meter.Fail(kStatusTooFragmented, "%s: Too much file fragment, please defrag.");
        }
        m_newCount[node] = static_cast<uint32_t>(m_newRuns.size() - m_newFirst[node]);
        // Has to follow directly, because cutting shortens the shared pool at its end, where only
        // the latest node's runs lie.
        CutToSize(node);
    }
    return true;
}

// Same or smaller clusters: a run keeps its place when all of it lies inside the new volume.
bool RelocPlanner::PlanRuns(uint32_t node) {
    const uint64_t bound = m_geometry.UnitBound();
    const uint64_t ratio = m_geometry.Ratio();
    for (const ClusRun& run : m_tree.Runs(m_tree.Nodes()[node])) {
        const int64_t unit = m_geometry.UnitOf(run.first);
        // A run that is only partly inside moves as a whole. One that stays needs no new mark, as
        // Init has marked the old volume's used clusters.
        if (unit >= 0 && static_cast<uint64_t>(unit) + run.count <= bound) {
            // At a ratio of 4, a run of 3 units from unit 5 becomes 12 new clusters from cluster
            // 22.
            AddNewRun(m_geometry.NewClusterOf(static_cast<uint64_t>(unit)), run.count * ratio);
            if (m_copyStaying) m_stays.push_back({unit, static_cast<uint64_t>(unit), run.count, 0, node});
            m_unitsToCopy += m_copyStaying ? run.count : 0;
            continue;
        }
        std::vector<ClusRun> pieces;
        if (!Allocate(run.count, 1, true, pieces)) return false;
        int64_t from = unit;
        for (const ClusRun& piece : pieces) {
            m_moves.push_back({from, piece.first, piece.count, 0, node});
            AddNewRun(m_geometry.NewClusterOf(piece.first), piece.count * ratio);
            from += piece.count;
        }
        m_unitsToCopy += run.count;
        // Comes after the allocation, so that a run is not given its own old place while its data
        // still lies there.
        Vacate(unit, run.count);
    }
    return true;
}

// Larger clusters: the node's units are taken k at a time, and a group keeps its place only when it
// is one stretch that begins a new cluster inside the new volume.
bool RelocPlanner::PlanGroups(uint32_t node) {
    const uint64_t k = m_geometry.Ratio();
    std::vector<UnitMove> group;
    uint32_t units = 0;
    for (const ClusRun& run : m_tree.Runs(m_tree.Nodes()[node])) {
        int64_t unit = m_geometry.UnitOf(run.first);
        uint64_t left = run.count;
        while (left > 0) {
            // Groups run across the borders of runs: with k = 4, runs of 3 and 5 units give one
            // group of 3 + 1 and one of 4.
            const auto take = static_cast<uint32_t>(std::min<uint64_t>(left, k - units));
            group.push_back({unit, 0, take, 0, node});
            units += take;
            unit += take;
            left -= take;
            if (units == k) {
                if (!PlaceGroup(node, group, units)) return false;
                group.clear();
                units = 0;
            }
        }
    }
    return group.empty() || PlaceGroup(node, group, units);
}

bool RelocPlanner::PlaceGroup(uint32_t node, std::span<const UnitMove> group, uint32_t units) {
    const uint64_t k = m_geometry.Ratio();
    const int64_t first = group.front().from;
    // With k = 4, units 8 to 11 stay as new cluster 4, while units 9 to 12 straddle two clusters
    // and must move.
    if (group.size() == 1 && first >= 0 && static_cast<uint64_t>(first) % k == 0 &&
        static_cast<uint64_t>(first) + k <= m_geometry.UnitBound()) {
        const auto unit = static_cast<uint64_t>(first);
        // The rest of the new cluster is this node's now, whatever lay there.
        m_used.Add(unit, k);
        AddNewRun(m_geometry.NewClusterOf(unit), 1);
        if (m_copyStaying) m_stays.push_back({first, unit, units, 0, node});
        m_unitsToCopy += m_copyStaying ? units : 0;
        return true;
    }
    std::vector<ClusRun> place;
    // Without pieces, success gives exactly one run, so place.front() is the whole new cluster.
    if (!Allocate(k, k, false, place)) return false;
    uint64_t to = place.front().first;
    for (const UnitMove& part : group) {
        m_moves.push_back({part.from, to, part.units, 0, node});
        to += part.units;
        // A vacated unit may lie in the tail of a cluster that another node keeps. It is not
        // handed out there, since this path only allocates whole aligned groups of k units and the
        // kept units stay marked.
        Vacate(part.from, part.units);
    }
    // Only the last move of a group is padded: 3 units with k = 4 leave 1 unit of zeros.
    m_moves.back().padUnits = static_cast<uint32_t>(k - units);
    AddNewRun(m_geometry.NewClusterOf(place.front().first), 1);
    m_unitsToCopy += units;
    return true;
}

// Three attempts suffice: one with the free units as they are, one after the reserve is released,
// and one after the vacated places are.
bool RelocPlanner::Allocate(uint64_t count, uint64_t alignment, bool pieces, std::vector<ClusRun>& out) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (const auto first = m_used.FindFree(count, alignment, 0)) {
            out.push_back({*first, static_cast<uint32_t>(count)});
            m_used.Add(*first, count);
            return true;
        }
        if (pieces) {
            std::vector<ClusRun> free = m_used.FreePieces(count);
            uint64_t got = 0;
            for (const ClusRun& piece : free) got += piece.count;
            // Nothing is marked until the pieces cover the full count, so a short result leaves
            // the set as it was for the next attempt.
            if (got == count) {
                for (const ClusRun& piece : free) m_used.Add(piece.first, piece.count);
                out.insert(out.end(), free.begin(), free.end());
                return true;
            }
        }
        if (m_reserve.count != 0) {
            m_used.Remove(m_reserve.first, m_reserve.count);
            m_reserve = {};
            continue;
        }
        // The data of earlier moves is read before anything later is written, so their old places
        // may take what follows.
        for (const ClusRun& run : m_pendingFree) m_used.Remove(run.first, run.count);
        m_pendingFree.clear();
    }
    return false;
}

void RelocPlanner::Vacate(int64_t unit, uint64_t count) {
    const int64_t first = std::max<int64_t>(unit, 0);
    const int64_t end =
        std::min(unit + static_cast<int64_t>(count), static_cast<int64_t>(m_geometry.UnitBound()));
    // A source wholly outside the new volume frees nothing that could be given out.
    if (first >= end) return;
    const auto start = static_cast<uint64_t>(first);
    const auto length = static_cast<uint32_t>(end - first);
    if (!m_pendingFree.empty() && m_pendingFree.back().first + m_pendingFree.back().count == start)
        m_pendingFree.back().count += length;
    else
        m_pendingFree.push_back({start, length});
}

void RelocPlanner::AddNewRun(uint64_t first, uint64_t count) {
    if (m_newRuns.size() > m_nodeFirst && m_newRuns.back().first + m_newRuns.back().count == first)
        m_newRuns.back().count += static_cast<uint32_t>(count);
    else
        m_newRuns.push_back({first, static_cast<uint32_t>(count)});
}

// A file keeps the clusters that its size needs: smaller clusters would leave some over.
void RelocPlanner::CutToSize(uint32_t node) {
    const FdtNode& entry = m_tree.Nodes()[node];
    if (entry.isDir) return;
    const uint64_t clusterBytes = uint64_t{m_geometry.newSpc} * m_geometry.bytesPerSector;
    // A file of 5000 bytes in one 32 KiB cluster has 8 clusters of 4 KiB after the split and keeps
    // 2. A file of size 0 that owns clusters keeps one.
    uint64_t keep = std::max<uint64_t>(1, CeilDiv(entry.size, clusterBytes));
    uint32_t runs = 0;
    // A chain shorter than the size asks for ends the loop early and is kept whole. Cutting
    // shortens only the chain; the stays and moves already planned are still copied.
    for (; runs < m_newCount[node] && keep > 0; ++runs) {
        ClusRun& run = m_newRuns[m_newFirst[node] + runs];
        if (run.count >= keep) run.count = static_cast<uint32_t>(keep);
        keep -= run.count;
    }
    m_newCount[node] = runs;
    m_newRuns.resize(m_newFirst[node] + runs);
}

}  // namespace lostpart
