// The extended partition that holds the logical partitions of an MBR disk.
#include <optional>

#include "scan/PartList.h"
#include "scan/Schemes/Geometry.h"
#include "scan/Structure/Structure.h"

namespace lostpart {
namespace {

struct Neighbours {
    const Partition* first;     // the first logical partition
    const Partition* last;      // the last logical partition
    const Partition* previous;  // the partition before the first logical one, if any
    const Partition* next;      // the partition after the last logical one, if any
    uint32_t slotsInUse;
};

std::optional<Neighbours> FindNeighbours(const std::vector<Partition*>& records) {
    const auto isLogical = [](const Partition* record) { return record->status == kPartLogical; };
    const auto first = std::ranges::find_if(records, isLogical);
    if (first == records.end()) return {};
    const auto last = std::ranges::find_if(records.rbegin(), records.rend(), isLogical).base() - 1;
    const auto others = std::ranges::count_if(records, [](const Partition* record) {
        return record->status != kPartLogical && record->status != kPartExtended;
    });
    return Neighbours{*first, *last, first == records.begin() ? nullptr : *(first - 1),
                      last + 1 == records.end() ? nullptr : *(last + 1), static_cast<uint32_t>(others + 1)};
}

uint64_t FirstSector(const Partition& record, const Geometry& geometry) {
    return geometry.SectorOf(record.offset);
}
uint64_t LastSector(const Partition& record, const Geometry& geometry) {
    return geometry.SectorOf(std::max(EndOf(record), record.offset + 1) - 1);
}

// The wide rule begins at the cylinder after the previous partition, else at the track after it, else
// right after it; with no partition before, at the second track of the disk.
uint64_t WideFirstSector(const Neighbours& around, const Geometry& geometry) {
    const uint64_t first = FirstSector(*around.first, geometry);
    if (!around.previous) {
        if (first == 0) return 0;
        const uint64_t before = first - 1;
        const bool beyondSecondTrack = geometry.CylinderOf(before) > 0 || geometry.HeadOf(before) > 1;
        return beyondSecondTrack ? geometry.sectors : before;
    }
    const uint64_t previousEnd = geometry.SectorOf(EndOf(*around.previous));
    const uint64_t nextCylinder =
        (geometry.CylinderOf(LastSector(*around.previous, geometry)) + 1) * geometry.CylinderSectors();
    if (nextCylinder < first) return nextCylinder;
    const uint64_t nextTrack = (geometry.TrackOf(previousEnd) + 1) * geometry.sectors;
    return nextTrack < first ? nextTrack : previousEnd;
}

// The wide rule ends before the cylinder of the next partition, else before the track that leads up
// to it, else right before it; with no partition after, at the end of the disk's last cylinder.
uint64_t WideLastSector(const Neighbours& around, const Geometry& geometry, uint64_t diskLast) {
    const uint64_t last = LastSector(*around.last, geometry);
    if (!around.next) return std::min(diskLast, geometry.cylinders * geometry.CylinderSectors() - 1);
    const uint64_t nextStart = FirstSector(*around.next, geometry);
    const uint64_t cylinder = geometry.CylinderOf(nextStart);
    if (cylinder > 0 && cylinder * geometry.CylinderSectors() - 1 > last) {
        return cylinder * geometry.CylinderSectors() - 1;
    }
    if (nextStart == 0) return 0;
    const uint64_t track = geometry.TrackOf(nextStart - 1);
    if (track > 0 && track * geometry.sectors - 1 > last) return track * geometry.sectors - 1;
    return nextStart - 1;
}

// The tight rule begins at the track before the first logical partition and ends with the cylinder,
// else the track, of the last one, as far as the neighbours leave room.
std::pair<uint64_t, uint64_t> TightSectors(const Neighbours& around, const Geometry& geometry) {
    const uint64_t first = FirstSector(*around.first, geometry);
    const uint64_t before = first == 0 ? 0 : first - 1;
    uint64_t a = geometry.TrackOf(before) * geometry.sectors;
    if (around.previous && a <= LastSector(*around.previous, geometry)) a = before;

    const uint64_t last = LastSector(*around.last, geometry);
    uint64_t z = (geometry.CylinderOf(last) + 1) * geometry.CylinderSectors() - 1;
    const auto reachesNext = [&](uint64_t sector) {
        return around.next && sector >= FirstSector(*around.next, geometry);
    };
    if (reachesNext(z)) z = (geometry.TrackOf(last) + 1) * geometry.sectors - 1;
    if (reachesNext(z)) z = last;
    return {a, z};
}

bool IsExtended(const Partition& record) { return record.status == kPartExtended; }

}  // namespace

PartList* RebuildExtendedPartition(Disk& disk, PartList* list, bool wide) {
    uint32_t slot = 0;
    for (const Partition* record : Records(list)) {
        if (IsExtended(*record)) slot = record->slotNumber;
    }
    list = RemovePartitions(list, IsExtended);
    const auto around = FindNeighbours(Records(list));
    if (!around) return list;

    const Geometry geometry = Geometry::Of(disk);
    const uint64_t diskLast = std::max<uint64_t>(geometry.SectorOf(disk.size), 1) - 1;
    const bool wideRule = wide || around->slotsInUse == 4;
    auto [first, last] =
        wideRule ? std::pair{WideFirstSector(*around, geometry), WideLastSector(*around, geometry, diskLast)}
                 : TightSectors(*around, geometry);
    // Whatever the rule, the extended partition holds its last logical partition and stays on the disk.
    last = std::max(std::min(last, diskLast), LastSector(*around->last, geometry));

    Partition* extended = NewPartition(disk.scheme);
    extended->offset = first * geometry.sectorSize;
    extended->size = (last - first + 1) * geometry.sectorSize;
    extended->mbrType = geometry.CylinderOf(last) < 1024 ? 0x05 : 0x0F;
    extended->status = kPartExtended;
    extended->slotNumber = slot;
    return InsertPartitionSorted(list, extended);
}

}  // namespace lostpart
