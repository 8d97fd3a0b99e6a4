/*
 * Keeps the search's finds in a sorted list that it owns. Candidates pass Fits before they are
 * inserted, both in Add and in AddNtfsBeforeBackups. GuessStatus and IsKnownNtfsBackup read the
 * same list, so their answers depend on what has been added so far.
 */
#include "scan/Search/Finds.h"

#include "Base/Bytes.h"
#include "scan/Recognisers/Recognisers.h"
#include "scan/Schemes/Geometry.h"

namespace lostpart {
namespace {

constexpr uint32_t kLeadingSectors = 32;
constexpr size_t kBootSectorSize = 512;

}  // namespace

bool Finds::Fits(const Partition& candidate) const {
    Partition copy = candidate;
    return m_disk.scheme->HasKnownType(&copy) && candidate.size >= 2 &&
           candidate.offset % m_disk.sectorSize == 0 && EndOf(candidate) <= m_end;
}

bool Finds::Add(const Partition& candidate) {
    if (!Fits(candidate)) return false;
    bool inserted = false;
    // The insert may change the head, so the list is released for the call and taken back after
    // it.
    PartList* head = InsertPartitionSorted(m_results.release(), NewPartition(candidate), &inserted);
    m_results.reset(head);
    return inserted;
}

void Finds::GuessStatus(Partition& candidate) const {
    const Geometry geometry = Geometry::Of(m_disk);
    if (!m_results) {
        const uint64_t start = geometry.SectorOf(candidate.offset);
        // With 255 heads and 63 sectors a cylinder has 16065 sectors, so a start at 63 gives
        // primary and one at 16128 logical. A start at 0 leaves the status as it was.
        if (start >= geometry.CylinderSectors())
            candidate.status = kPartLogical;
        else if (start != 0)
            candidate.status = kPartPrimary;
        return;
    }
    const PartList* last = m_results.get();
    while (last->next) last = last->next;
    for (const PartList* node = last; node; node = node->prev) {
        const uint64_t end = EndOf(*node->partition);
        if (end > candidate.offset) continue;
        // A volume that begins right where the earlier one ends has a gap of 1.
        const uint64_t gap = (candidate.offset - end) / geometry.sectorSize + 1;
        candidate.status = gap >= geometry.sectors ? kPartLogical : kPartPrimary;
        return;
    }
}

bool Finds::IsKnownNtfsBackup(uint64_t position) const {
    for (const PartList* node = m_results.get(); node; node = node->next) {
        const Partition& found = *node->partition;
        if (found.fsKind == kFsNtfs && found.size >= m_disk.sectorSize &&
            EndOf(found) - m_disk.sectorSize == position) {
            return true;
        }
    }
    return false;
}

void Finds::AddNtfsBeforeBackups() {
    Bytes sector(kBootSectorSize);
    // The records are gathered before the loop, so volumes inserted below are not starting points
    // themselves.
    for (const Partition* found : Records(m_results.get())) {
        if (found->fsKind != kFsNtfs || found->backupOffset == 0) continue;
        for (uint32_t back = kLeadingSectors; back >= 1; --back) {
            const uint64_t distance = uint64_t{back} * m_disk.sectorSize;
            if (found->offset < distance) continue;
            Partition candidate = BlankPartition(m_disk.scheme);
            candidate.offset = found->offset - distance;
            // An NTFS volume that ends just before this one has a copy of its boot sector there,
            // which would otherwise be taken for the start of another volume.
            if (IsKnownNtfsBackup(candidate.offset)) continue;
            if (!m_disk.PreadBuffer(&m_disk, sector.data(), kBootSectorSize, candidate.offset)) continue;
            if (CheckNtfsAtSector(m_disk, sector, candidate) != 0) continue;
            candidate.status = kPartDeleted;
            if (Fits(candidate))
                m_results.reset(InsertPartitionSorted(m_results.release(), NewPartition(candidate)));
        }
    }
}

}  // namespace lostpart
