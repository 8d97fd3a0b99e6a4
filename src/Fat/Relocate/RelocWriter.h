// Writes a planned relocation: the data to its new places, the directory entries, the FATs, and last
// the reserved area, so that nothing points to data before the data is there.
#pragma once

#include "Engine/PhaseMeter.h"
#include "Engine/WriteCombiner.h"
#include "Fat/Relocate/FatTree.h"
#include "Fat/Relocate/RelocPlan.h"
#include "Include/DiskIO.h"

namespace lostpart {

// Reads data clusters through a read-ahead window. A sector that does not read is read again on its
// own; one that never reads becomes zeros.
class ClusterReader {
public:
    explicit ClusterReader(const CDiskIO& disk);

    // The sectors that stayed unreadable; they hold zeros and are logged.
    uint64_t Read(MutableByteView out, uint64_t sector);

private:
    uint64_t ReadDirectly(MutableByteView out, uint64_t sector) const;

    const CDiskIO& m_disk;
    uint64_t m_sectorSize;
    uint64_t m_windowSectors;
    Bytes m_window;
    uint64_t m_windowStart = 0;
    bool m_windowHolds = false;
};

// What the reserved area of the new volume says that the old one did not.
struct BootPatch {
    uint32_t rootCluster;
    std::optional<uint32_t> hiddenSectors;
};

class RelocWriter {
public:
    RelocWriter(const RelocGeometry& geometry, const FatTree& tree, const RelocPlanner& plan,
                const CDiskIO& source, const CDiskIO& target, PhaseMeter& meter);

    bool MoveData();
    bool UpdateDirectories();
    // Whether the plan gives every new cluster once at most and inside the new volume; checked before
    // the first write, so that a faulty plan refuses rather than leave the volume half rewritten.
    bool CheckPlan() const;
    bool WriteFats();
    // `oldReserved` is the old volume's reserved area as it was read before the first write.
    bool WriteReservedArea(ByteView oldReserved, const BootPatch& patch);

private:
    // Clusters of one run in the new FAT: each holds the next, the last holds `last`.
    struct Stretch {
        uint64_t first;
        uint64_t count;
        uint32_t last;
    };

    bool CollectStretches(std::vector<Stretch>& stretches) const;
    static uint64_t FillChunk(MutableByteView view, uint64_t first, std::span<const Stretch> stretches,
                              size_t& next);
    // `whole`: a sector that does not read fails the copy instead of becoming zeros.
    bool Copy(const UnitMove& move, ClusterReader& reader, WriteCombiner& writer, Bytes& buffer, bool whole);
    bool UpdateDirectory(uint32_t node, Bytes& buffer);
    // Points the entries of a stretch of a directory to the new places; false when it holds none.
    bool RemapEntries(uint32_t dir, MutableByteView entries, bool& ended) const;
    void ShowMoving();

    const RelocGeometry& m_geometry;
    const FatTree& m_tree;
    const RelocPlanner& m_plan;
    const CDiskIO& m_source;
    const CDiskIO& m_target;
    PhaseMeter& m_meter;
    uint64_t m_unitsCopied = 0;
    uint32_t m_freeClusters = 0;
    uint32_t m_nextFree = 0;
};

}  // namespace lostpart
