// From a chosen set of partitions to a table: sizes rounded to the unit of the disk's layout,
// statuses chosen and checked, deleted partitions dropped, the extended partition rebuilt.
#include <algorithm>
#include <optional>

#include "Base/Arithmetic.h"
#include "scan/PartList.h"
#include "scan/Schemes.h"
#include "scan/Structure/Structure.h"

namespace lostpart {
namespace {

// An MBR disk whose partitions all lie on whole mebibytes keeps to them; anything else keeps to
// sectors.
uint64_t AlignmentUnit(const Disk& disk, const std::vector<Partition*>& records) {
    const bool aligned = !records.empty() && std::ranges::all_of(records, [](const Partition* record) {
        return record->offset % kMiB == 0 && record->size % kMiB == 0;
    });
    return disk.scheme == &partition_i386 && aligned ? kMiB : disk.sectorSize;
}

// The end moves up to the unit that holds the partition's last byte.
void RoundSize(Partition& record, uint64_t unit) {
    const auto end = CheckedAdd(record.offset, record.size);
    const auto x = end ? CheckedAdd(*end, unit) : std::nullopt;
    if (!x || *x < 2) return;
    const uint64_t rounded = RoundDown(*x - 2, unit);
    if (rounded >= record.offset) record.size = rounded - record.offset;
}

bool IsDeleted(const Partition& record) { return record.status == kPartDeleted; }

bool HasMovedExtended(const PartList* list) {
    for (; list; list = list->next) {
        if (list->partition->status == kPartExtended && list->partition->offset != 0) return true;
    }
    return false;
}

}  // namespace

PartList* MakeStructure(Disk& disk, PartList* list) {
    const PartScheme& scheme = *disk.scheme;
    const std::vector<Partition*> records = Records(list);
    const uint64_t unit = std::max<uint64_t>(AlignmentUnit(disk, records), 1);
    for (Partition* record : records) RoundSize(*record, unit);

    scheme.BuildStructure(&disk, list);
    if (scheme.ValidateStructure(list) != 0) return nullptr;
    if (std::ranges::all_of(records, [](const Partition* record) { return IsDeleted(*record); }))
        return nullptr;

    list = SortPartList(RemovePartitions(list, IsDeleted));
    list = RebuildExtendedPartition(disk, list, true);
    if (HasMovedExtended(list)) list = RebuildExtendedPartition(disk, list, false);
    return scheme.NumberPartitions(&disk, list);
}

}  // namespace lostpart
