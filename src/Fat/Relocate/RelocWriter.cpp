/*
 * Carries out a relocation plan on the disk: it copies the data, corrects first-cluster numbers in
 * directories, and writes the FATs and the reserved area. MoveData has to come before
 * UpdateDirectories, which reads directories at their new places. WriteFats has to come before
 * WriteReservedArea, because it leaves the free count and next free cluster that the FSInfo
 * sectors receive. CheckPlan writes nothing and can test the new chains beforehand. Source reads
 * go through a ClusterReader window and moved data through a WriteCombiner, while failures and
 * progress are reported to the shared PhaseMeter.
 */
#include "Fat/Relocate/RelocWriter.h"

#include <algorithm>

#include "Base/Format.h"
#include "Engine/FormatSize.h"
#include "Fat/FatEntries.h"
#include "Fat/Relocate/DirEntries.h"

namespace lostpart {
namespace {

constexpr uint64_t kWindowBytes = 2 * kMiB;
// Serves both as the size of a data copy step and as the size of a FAT chunk, so it must stay a
// multiple of the sector size and of the 4-byte entry.
constexpr uint64_t kPieceBytes = 8 * kMiB;
constexpr uint64_t kDirPieceBytes = 1 * kMiB;
constexpr uint32_t kFatEndOfChain = 0x0FFFFFFF;

}  // namespace

ClusterReader::ClusterReader(const CDiskIO& disk)
    : m_disk(disk),
      m_sectorSize(disk.SectorSize()),
      m_windowSectors(std::max<uint64_t>(1, kWindowBytes / m_sectorSize)) {}

// Gives the number of sectors that could not be read, so 0 means success. The view must be a whole
// number of sectors, and one larger than the window bypasses it.
uint64_t ClusterReader::Read(MutableByteView out, uint64_t sector) {
    const uint64_t count = out.size() / m_sectorSize;
    if (count > m_windowSectors) return ReadDirectly(out, sector);
    // The window is not refreshed after writes to the same disk. That relies on the plan's order,
    // in which a place is written only after its old data has been read.
    if (!m_windowHolds || sector < m_windowStart || sector + count > m_windowStart + m_windowSectors) {
        m_window.resize(m_windowSectors * m_sectorSize);
        // A failed read leaves this flag false, so the next call does not take bytes from a
        // half-filled window.
        m_windowStart = sector;
        // The device's end is no failure here: a window near it holds zeros beyond.
        m_windowHolds = m_disk.ReadSector(m_window.data(), sector, static_cast<uint32_t>(m_windowSectors));
        // One bad sector in the window must not cost its neighbours: read what was asked for itself.
        if (!m_windowHolds) return ReadDirectly(out, sector);
    }
    std::copy_n(m_window.begin() + static_cast<ptrdiff_t>((sector - m_windowStart) * m_sectorSize),
                out.size(), out.begin());
    return 0;
}

uint64_t ClusterReader::ReadDirectly(MutableByteView out, uint64_t sector) const {
    // One read for everything is tried first; only if it fails are the sectors read singly, so
    // that just the bad ones turn into zeros and are counted.
    if (m_disk.Read(out, sector)) return 0;
    uint64_t unreadable = 0;
    for (uint64_t offset = 0; offset < out.size(); offset += m_sectorSize) {
        const MutableByteView bytes = out.Sub(offset, m_sectorSize);
        const uint64_t at = sector + offset / m_sectorSize;
        if (m_disk.Read(bytes, at)) continue;
        bytes.Fill(0);
        Log("%s: Failed to read sector, %u!", static_cast<uint32_t>(at));
        ++unreadable;
    }
    return unreadable;
}

RelocWriter::RelocWriter(const RelocGeometry& geometry, const FatTree& tree, const RelocPlanner& plan,
                         const CDiskIO& source, const CDiskIO& target, PhaseMeter& meter)
    : m_geometry(geometry), m_tree(tree), m_plan(plan), m_source(source), m_target(target), m_meter(meter) {}

// Stays go first and are flushed before any move begins. The moves must run in the plan's order,
// since a later one may be written over the source of an earlier one.
bool RelocWriter::MoveData() {
    ClusterReader reader(m_source);
    WriteCombiner writer(m_target);
    Bytes buffer;
    // A copy's clusters that keep their place are copied whole or not at all: the copy stops at one
    // that does not read rather than give the target zeros in its place.
    for (const UnitMove& move : m_plan.Stays()) {
        if (!Copy(move, reader, writer, buffer, true)) return Fail("%s: Call CopyNoNeedMoveClus fail.");
    }
    // Buffered writes may fail only now, so the flush needs its own check and status.
    if (!writer.Flush()) {
        m_meter.Fail(kStatusWriteFailed);
        return Fail("%s: Call CopyNoNeedMoveClus fail.");
    }
    for (const UnitMove& move : m_plan.Moves()) {
        if (!Copy(move, reader, writer, buffer, false)) return false;
    }
    return writer.Flush() || m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector.");
}

// Copies one stretch piece by piece and then writes its padding. Unreadable sectors end the copy
// when `whole` is set or the node is a directory; in a moved file they become zeros and the copy
// goes on.
bool RelocWriter::Copy(const UnitMove& move, ClusterReader& reader, WriteCombiner& writer, Bytes& buffer,
                       bool whole) {
    const uint64_t bps = m_geometry.bytesPerSector;
    // With 512-byte sectors a piece is 16384 sectors, and a longer move takes several rounds.
    const uint64_t pieceSectors = std::max<uint64_t>(1, kPieceBytes / bps);
    const uint64_t sectors = uint64_t{move.units} * m_geometry.oldSpc;
    const uint64_t from = m_geometry.SourceSector(move.from);
    const uint64_t to = m_geometry.TargetSector(move.to);
    for (uint64_t done = 0; done < sectors; done += pieceSectors) {
        const uint64_t length = std::min(pieceSectors, sectors - done);
        buffer.resize(length * bps);
        if (reader.Read(buffer, from + done) != 0) {
            if (whole) return m_meter.Fail(kStatusReadFailed, "%s: Failed to read sector.");
            // Zeros in place of entries would lose the files that they name.
            if (m_tree.Nodes()[move.node].isDir) {
                return m_meter.Fail(kStatusReadFailed, "%s: A directory does not read near sector %I64d.",
                                    from + done);
            }
        }
        if (!writer.Write(buffer, to + done))
            return m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector. %u",
                                static_cast<uint32_t>(to + done));
        // Padding is left out here as it is in UnitsToCopy, so that both sides of the percentage
        // count the same thing.
        m_unitsCopied += length / m_geometry.oldSpc;
        if (m_meter.TextsDue()) {
            if (m_meter.Cancelled()) return false;
            ShowMoving();
        }
    }
    if (move.padUnits == 0) return true;
    // Zeros fill the new cluster's remainder directly behind the data: 3 units copied at k = 4 are
    // followed by one zero unit.
    buffer.assign(uint64_t{move.padUnits} * m_geometry.oldSpc * bps, 0);
    return writer.Write(buffer, to + sectors) ||
           m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector. %u",
                        static_cast<uint32_t>(to + sectors));
}

void RelocWriter::ShowMoving() {
    const uint64_t unitBytes = uint64_t{m_geometry.oldSpc} * m_geometry.bytesPerSector;
    const uint64_t total = m_plan.UnitsToCopy();
    const uint64_t done = std::min(m_unitsCopied, total);
    const int percent = PercentOf(done, total);
    const WString doneText = FormatSize(done * unitBytes);
    const WString totalText = FormatSize(total * unitBytes);
    m_meter.SetTexts(FormatText(TEXT("Data Moving (%d%%, %s/%s)..."), percent, doneText, totalText),
                     FormatText(TEXT("%s/%s"), doneText, totalText));
    m_meter.Advance(percent);
}

// Expects the moved directories to be on the target already. Each directory should pass through
// here once, because its entries are looked up by their old cluster numbers.
bool RelocWriter::UpdateDirectories() {
    const auto& nodes = m_tree.Nodes();
    const uint64_t directories = std::max<uint64_t>(1, m_tree.DirectoriesFound() + 1);
    uint64_t updated = 0;
    Bytes buffer;
    for (uint32_t node = 0; node < nodes.size(); ++node) {
        if (!nodes[node].isDir) continue;
        ++updated;
        if (m_meter.Cancelled()) return false;
        if (m_meter.TextsDue()) {
            const int percent = PercentOf(updated, directories);
            m_meter.SetTexts(
                FormatText(TEXT("File Items Updating (%u/%u, %d%%)..."), static_cast<uint32_t>(updated),
                           static_cast<uint32_t>(directories), percent),
                FormatText(TEXT("Status:%d"), percent));
            m_meter.Advance(percent);
        }
        if (!UpdateDirectory(node, buffer)) return Fail("%s: Failed to Write1stClusNumber.");
    }
    return true;
}

// The directory is read where it lies now, in whole new clusters. What the old clusters did not hold
// (the end of a larger last cluster) becomes zeros, so that no stale bytes pass for entries.
bool RelocWriter::UpdateDirectory(uint32_t node, Bytes& buffer) {
    // The bytes that the old chain held mark the border between real entries and leftover space.
    // Three old clusters of 4 KiB give 12 KiB, so in one new cluster of 16 KiB the last 4 KiB are
    // cleared.
    uint64_t content = 0;
    for (const ClusRun& run : m_tree.Runs(m_tree.Nodes()[node])) content += run.count;
    content *= uint64_t{m_geometry.oldSpc} * m_geometry.bytesPerSector;

    const uint64_t bps = m_geometry.bytesPerSector;
    const uint64_t clusterBytes = uint64_t{m_geometry.newSpc} * bps;
    // At least one cluster is taken per step, even if a cluster is larger than the piece size.
    const uint64_t pieceClusters = std::max<uint64_t>(1, kDirPieceBytes / clusterBytes);
    uint64_t offset = 0;
    bool ended = false;
    for (const ClusRun& run : m_plan.NewRuns(node)) {
        for (uint64_t done = 0; done < run.count; done += pieceClusters) {
            const uint64_t clusters = std::min<uint64_t>(pieceClusters, run.count - done);
            buffer.resize(clusters * clusterBytes);
            const uint64_t sector = m_geometry.NewClusterSector(run.first + done);
            if (!m_target.Read(buffer, sector))
                return m_meter.Fail(kStatusReadFailed, "%s: Failed to read sector, %u!",
                                    static_cast<uint32_t>(sector));
            const MutableByteView piece(buffer);
            // Becomes 0 once the offset has passed the old content, and the whole buffer then
            // counts as leftover.
            const uint64_t inside =
                content > offset ? std::min<uint64_t>(content - offset, buffer.size()) : 0;
            // After the end mark no further entries are remapped, but the loop goes on because
            // later pieces may still need clearing.
            bool changed = !ended && RemapEntries(node, piece.Sub(0, inside), ended);
            if (inside < buffer.size() && !piece.From(inside).IsZero()) {
                piece.From(inside).Fill(0);
                changed = true;
            }
            // A piece in which no number changed and no leftover was cleared is not written back.
            if (changed && !m_target.Write(buffer, sector))
                return m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector. %u",
                                    static_cast<uint32_t>(sector));
            offset += buffer.size();
        }
    }
    return true;
}

// Maps each entry's old first cluster to a node and stores that node's new first cluster. Entries
// must still hold old numbers: a second pass would take new numbers for old ones and could point a
// file at another's data. `ended` is only ever set, so the caller can carry it from piece to
// piece.
bool RelocWriter::RemapEntries(uint32_t dir, MutableByteView entries, bool& ended) const {
    const auto& nodes = m_tree.Nodes();
    bool changed = false;
    ForEachDirEntry(entries, [&](MutableByteView entry) {
        uint32_t target = kNoNode;
        switch (KindOf(entry)) {
            // Returning false stops the walk, as entries behind the end mark are not in use.
            case EntryKind::kEnd: ended = true; return false;
            case EntryKind::kOther: return true;
            case EntryKind::kDot: target = dir; break;
            case EntryKind::kDotDot: target = nodes[dir].parent; break;
            case EntryKind::kNamed: target = m_tree.NodeOf(FirstClusterOf(entry)); break;
        }
        // An entry that names no node keeps what it says.
        if (target == kNoNode) return true;
        // A node without new runs gives 0, the value FAT uses for an entry that owns no cluster.
        const uint32_t cluster = m_plan.NewFirstCluster(target);
        if (cluster != FirstClusterOf(entry)) {
            SetFirstCluster(entry, cluster);
            changed = true;
        }
        return true;
    });
    return changed;
}

// Every stretch of the new FAT's chains, in cluster order; two that overlap would cross-link files.
bool RelocWriter::CollectStretches(std::vector<Stretch>& stretches) const {
    const auto& nodes = m_tree.Nodes();
    for (uint32_t node = 0; node < nodes.size(); ++node) {
        const auto runs = m_plan.NewRuns(node);
        for (size_t i = 0; i < runs.size(); ++i) {
            // The link is taken while the runs are still in chain order; after the sort below,
            // neighbours need not belong to the same file.
            const uint32_t last =
                i + 1 < runs.size() ? static_cast<uint32_t>(runs[i + 1].first) : kFatEndOfChain;
            stretches.push_back({runs[i].first, runs[i].count, last});
        }
    }
    std::sort(stretches.begin(), stretches.end(),
              [](const Stretch& a, const Stretch& b) { return a.first < b.first; });
    const uint64_t end = m_geometry.newClusters + 2;
    // In sorted order a comparison with the next stretch is enough to find an overlap. Cluster 10
    // with a count of 5 ends before 15, so a next stretch at 14 is refused.
    for (size_t i = 0; i < stretches.size(); ++i) {
        const Stretch& stretch = stretches[i];
        const bool overlaps =
            i + 1 < stretches.size() && stretch.first + stretch.count > stretches[i + 1].first;
        if (stretch.first < 2 || stretch.first + stretch.count > end || overlaps)
            return m_meter.Fail(kStatusInvalidParameter, "%s: Cluster %I64d would be given twice.",
                                stretch.first);
    }
    return true;
}

// Fills the entries [first, first + view's entries) from the stretches, from `next` on; gives the
// entries set.
uint64_t RelocWriter::FillChunk(MutableByteView view, uint64_t first, std::span<const Stretch> stretches,
                                size_t& next) {
    // Chunks must come in ascending order, because `next` only moves forward. It skips stretches
    // that end before this chunk, while one that reaches into the following chunk stays current
    // for the next call.
    const uint64_t stop = first + view.size() / 4;
    while (next < stretches.size() && stretches[next].first + stretches[next].count <= first) ++next;
    uint64_t set = 0;
    for (size_t s = next; s < stretches.size() && stretches[s].first < stop; ++s) {
        const Stretch& run = stretches[s];
        // A stretch may begin before the chunk or end after it, so only the shared part is filled.
        const uint64_t from = std::max(run.first, first);
        const uint64_t to = std::min(run.first + run.count, stop);
        for (uint64_t cluster = from; cluster < to; ++cluster) {
            // For a stretch at 10 with count 3 and last 50, entries 10 and 11 hold 11 and 12, and
            // entry 12 holds 50, the start of the file's next run.
            const bool isLast = cluster + 1 == run.first + run.count;
            view.SetElement<uint32_t>(cluster - first,
                                      isLast ? run.last : static_cast<uint32_t>(cluster + 1));
        }
        set += to - from;
    }
    return set;
}

// Builds and checks the stretches just as WriteFats does and then drops them, so an impossible
// plan can be refused before data moves.
bool RelocWriter::CheckPlan() const {
    std::vector<Stretch> stretches;
    return CollectStretches(stretches);
}

// Builds the table chunk by chunk from the new runs alone and writes each chunk to all FAT copies
// before going on to the next. A cancel or failed write in between leaves the copies partly
// written.
bool RelocWriter::WriteFats() {
    std::vector<Stretch> stretches;
    if (!CollectStretches(stretches)) return false;
    const uint64_t bps = m_geometry.bytesPerSector;
    const uint64_t fatBytes = uint64_t{m_geometry.newFatSectors} * bps;
    const uint64_t chunks = CeilDiv(fatBytes, kPieceBytes);
    const uint64_t end = m_geometry.newClusters + 2;
    Bytes chunk;
    uint64_t set = 0;
    uint64_t nextFree = 0;
    size_t next = 0;
    for (uint64_t index = 0; index < chunks; ++index) {
        // Zero is the mark of a free cluster, so whatever FillChunk does not touch is free. The
        // last chunk may be shorter.
        chunk.assign(std::min(kPieceBytes, fatBytes - index * kPieceBytes), 0);
        const MutableByteView view(chunk);
        const uint64_t first = index * (kPieceBytes / 4);
        if (index == 0) {
            // Entries 0 and 1 describe no cluster: the first repeats the media byte, and stretches
            // cannot reach them because CollectStretches refuses clusters below 2.
            view.SetElement<uint32_t>(0, 0x0FFFFF00 | m_geometry.media);
            view.SetElement<uint32_t>(1, 0xFFFFFFFF);
        }
        set += FillChunk(view, first, stretches, next);
        // The last FAT sector can have room for more entries than there are clusters, and those
        // must not be offered as free.
        const uint64_t stop = std::min(first + chunk.size() / 4, end);
        // No cluster has the number 0, so 0 can mean that none has been found yet; the search
        // stops at the first free entry.
        for (uint64_t entry = std::max<uint64_t>(first, 2); nextFree == 0 && entry < stop; ++entry) {
            if (view.Element<uint32_t>(entry - first) == 0) nextFree = entry;
        }
        for (uint32_t copy = 0; copy < m_geometry.fatCount; ++copy) {
            const uint64_t sector = m_geometry.targetStart + m_geometry.newReserved +
                                    uint64_t{copy} * m_geometry.newFatSectors + index * (kPieceBytes / bps);
            if (!m_target.Write(chunk, sector))
                return m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector.");
        }
        if (m_meter.TextsDue()) {
            if (m_meter.Cancelled()) return false;
            const int percent = PercentOf(index, chunks);
            m_meter.SetTexts(FormatText(TEXT("FAT Table Rewriting (%d%%)..."), percent),
                             FormatText(TEXT("Status:%d"), percent));
            m_meter.Advance(percent);
        }
    }
    // `set` leaves out entries 0 and 1, so it can be subtracted from the cluster count directly.
    m_freeClusters = static_cast<uint32_t>(m_geometry.newClusters - set);
    // In FSInfo, 0xFFFFFFFF says that no next free cluster is known.
    m_nextFree = nextFree ? static_cast<uint32_t>(nextFree) : 0xFFFFFFFF;
    return true;
}

// Takes the old reserved area as a base, so boot code and fields not set here survive. Needs the
// counts left by WriteFats.
bool RelocWriter::WriteReservedArea(ByteView oldReserved, const BootPatch& patch) {
    const uint64_t bps = m_geometry.bytesPerSector;
    // The copy below does no bounds check, so the new area must be at least as long as the old
    // one. Sectors added as padding stay zero.
    Bytes area(uint64_t{m_geometry.newReserved} * bps, 0);
    std::copy(oldReserved.begin(), oldReserved.end(), area.begin());
    const MutableByteView view(area);
    const MutableByteView boot = view.Sub(0, bps);
    boot.Set(FatBoot::kSectorsPerCluster, static_cast<uint8_t>(m_geometry.newSpc));
    boot.Set(FatBoot::kReservedSectors, static_cast<uint16_t>(m_geometry.newReserved));
    boot.Set(FatBoot::kTotalSectors32, static_cast<uint32_t>(m_geometry.newTotal));
    boot.Set(FatBoot::kFatSize32, m_geometry.newFatSectors);
    boot.Set(FatBoot::kRootCluster, patch.rootCluster);
    if (patch.hiddenSectors) boot.Set(FatBoot::kHiddenSectors, *patch.hiddenSectors);

    // Only sectors that the old reserved area held: one named outside it is no part of the volume.
    const uint64_t oldSectors = oldReserved.size() / bps;
    const uint32_t backup = boot.Get(FatBoot::kBackupBootSector);
    const bool hasBackup = backup > 0 && backup < oldSectors;
    // Must follow all the changes to the boot sector, so that the backup carries the same new
    // layout.
    if (hasBackup) view.Put(backup * bps, ByteView(area).Sub(0, bps));
    // Besides the FSInfo sector that the boot sector names, the one behind the backup is updated:
    // a backup at sector 6 has its FSInfo at 7.
    for (const uint64_t info : {uint64_t{boot.Get(FatBoot::kFsInfoSector)}, uint64_t{backup} + 1}) {
        // An FSInfo number equal to the backup's is passed over, because setting the counts there
        // would damage the boot sector copy just made.
        if (info == 0 || info >= oldSectors || (info == backup + 1 && !hasBackup) || info == backup) continue;
        const MutableByteView sector = view.Sub(info * bps, bps);
        sector.Set(FsInfo::kFreeClusters, m_freeClusters);
        sector.Set(FsInfo::kNextFree, m_nextFree);
    }
    // The boot sector, its backup and the FSInfo sectors go out together in one write at the start
    // of the new volume.
    if (!m_target.Write(area, m_geometry.targetStart))
        return m_meter.Fail(kStatusReservedAreaNotWritten,
                            "%s: Failed to write the reserved sector of FAT32.");
    return true;
}

}  // namespace lostpart
