// The rules that a table of either scheme must keep.
#include <algorithm>
#include <tuple>

#include "Base/Arithmetic.h"
#include "scan/PartList.h"
#include "scan/Schemes/MbrSector.h"
#include "scan/Structure/Structure.h"

namespace lostpart {
namespace {

bool IsPrimaryStatus(uint32_t status) { return status == kPartPrimary || status == kPartBootable; }

// Partitions may not overlap, and a logical partition needs room for its extended boot record
// between it and the partition before it. An extended partition counts like any other here.
bool HasOverlaps(const std::vector<Partition*>& records) {
    std::vector<const Partition*> active;
    for (const Partition* record : records) {
        if (record->status != kPartDeleted) active.push_back(record);
    }
    std::ranges::stable_sort(
        active, {}, [](const Partition* p) { return std::tie(p->offset, p->size, p->backupOffset); });
    for (size_t index = 1; index < active.size(); ++index) {
        const Partition& a = *active[index - 1];
        const Partition& b = *active[index];
        if (EndOf(a) > b.offset) return true;
        const bool crowded =
            (IsPrimaryStatus(a.status) || a.status == kPartLogical) && b.status == kPartLogical;
        if (crowded && EndOf(a) >= b.offset) return true;
    }
    return false;
}

}  // namespace

// One bootable partition at most, and at most four primary entries, the logical partitions taking
// one of them together, so they must follow each other.
bool IsValidMbrStructure(const std::vector<Partition*>& records) {
    uint32_t bootable = 0, primaries = 0, runs = 0;
    bool runOpen = false;
    for (const Partition* record : records) {
        if (record->status == kPartBootable && ++bootable > 1) return false;
        if (record->status == kPartLogical && IsExtendedType(record->mbrType)) return false;
        if (IsPrimaryStatus(record->status)) {
            ++primaries;
            runOpen = false;
        } else if (record->status == kPartLogical && !runOpen) {
            ++runs;
            runOpen = true;
        }
    }
    return runs <= 1 && primaries + runs < 5 && !HasOverlaps(records);
}

bool IsValidGptStructure(const std::vector<Partition*>& records) { return !HasOverlaps(records); }

int ValidateMbrStructure(PartList* list) { return IsValidMbrStructure(Records(list)) ? 0 : 1; }

int ValidateGptStructure(PartList* list) { return IsValidGptStructure(Records(list)) ? 0 : 1; }

}  // namespace lostpart
