// The choice of each partition's status before a table is written.
#include <algorithm>
#include <tuple>

#include "Base/Arithmetic.h"
#include "scan/PartList.h"
#include "scan/Schemes/Geometry.h"
#include "scan/Structure/Structure.h"

namespace lostpart {
namespace {

constexpr uint64_t kAlignment = kMiB;
constexpr size_t kMostPrimaries = 4;

// Version 1 swap areas, and the reserved kinds, are never made bootable.
bool MayBoot(const Partition& record) {
    return record.fsKind != kFsSwap1 && record.fsKind != 24 && record.fsKind != 25;
}

// The first that may boot becomes bootable, the others primary.
void MakePrimaries(const std::vector<Partition*>& records) {
    bool bootable = false;
    for (Partition* record : records) {
        record->status = !bootable && MayBoot(*record) ? kPartBootable : kPartPrimary;
        bootable = bootable || record->status == kPartBootable;
    }
}

// The records from `first` for `count` become logical, the rest primary.
void MakeRun(const std::vector<Partition*>& records, size_t first, size_t count) {
    std::vector<Partition*> primaries;
    for (size_t index = 0; index < records.size(); ++index) {
        if (index >= first && index < first + count) {
            records[index]->status = kPartLogical;
        } else {
            primaries.push_back(records[index]);
        }
    }
    MakePrimaries(primaries);
}

struct Run {
    size_t first = 0;
    size_t count = 0;
};
// The longest run of consecutive records that suit, the earliest of those; `runCount` gets how many
// runs there are.
template <typename Suits>
Run LongestRun(const std::vector<Partition*>& records, Suits suits, size_t* runCount = nullptr) {
    Run best, current;
    size_t runs = 0;
    for (size_t index = 0; index < records.size(); ++index) {
        if (!suits(index)) {
            current.count = 0;
            continue;
        }
        if (current.count == 0) {
            current.first = index;
            ++runs;
        }
        if (++current.count > best.count) best = current;
    }
    if (runCount) *runCount = runs;
    return best;
}

// The old layout of CHS disks: logical partitions where their starts leave a track for the extended
// boot record.
bool ChooseByGeometry(const Disk& disk, const std::vector<Partition*>& records) {
    const Geometry geometry = Geometry::Of(disk);
    const auto mayBeLogical = [&](size_t index) {
        return geometry.MayBeLogical(geometry.SectorOf(records[index]->offset));
    };
    size_t runs = 0;
    const Run run = LongestRun(records, mayBeLogical, &runs);
    size_t primaryOnly = 0;
    for (size_t index = 0; index < records.size(); ++index) primaryOnly += !mayBeLogical(index);
    if (primaryOnly + runs < 5) MakeRun(records, run.first, run.count);
    return IsValidMbrStructure(records);
}

// Three primary partitions, the rest logical.
bool ChooseFirstThreePrimary(const std::vector<Partition*>& records) {
    MakeRun(records, 3, records.size());
    return IsValidMbrStructure(records);
}

bool ChooseAllPrimary(const std::vector<Partition*>& records) {
    if (records.size() > kMostPrimaries) return false;
    MakePrimaries(records);
    return IsValidMbrStructure(records);
}

// Logical partitions where each has a gap before it for its extended boot record.
bool ChooseRunInGaps(const std::vector<Partition*>& records) {
    const auto hasGap = [&](size_t index) {
        return index > 0 && EndOf(*records[index - 1]) < records[index]->offset;
    };
    const Run run = LongestRun(records, hasGap);
    if (run.count == 0) return false;
    MakeRun(records, run.first, run.count);
    return IsValidMbrStructure(records);
}

bool IsAligned(const Partition& record) {
    return record.offset % kAlignment == 0 && record.size % kAlignment == 0;
}

bool OfAnotherScheme(const Disk& disk, const Partition& record) {
    return record.scheme && record.scheme != disk.scheme;
}

void Delete(const std::vector<Partition*>& records) {
    for (Partition* record : records) record->status = kPartDeleted;
}

// Flags the nodes of records that overlap another, and of those that `excluded` picks, and gives the
// other records in ascending order.
std::vector<Partition*> FlagAndCollect(PartList* list, bool (*excluded)(const Disk&, const Partition&),
                                       const Disk& disk) {
    std::vector<PartList*> nodes;
    for (PartList* node = list; node; node = node->next) {
        node->flag = excluded(disk, *node->partition);
        nodes.push_back(node);
    }
    std::ranges::stable_sort(
        nodes, {}, [](const PartList* n) { return std::tie(n->partition->offset, n->partition->size); });
    // Every record that overlaps an earlier one also overlaps the one of them that reaches furthest.
    PartList* furthest = nullptr;
    for (PartList* node : nodes) {
        if (furthest && node->partition->offset < EndOf(*furthest->partition)) {
            node->flag = 1;
            furthest->flag = 1;
        }
        if (!furthest || EndOf(*node->partition) > EndOf(*furthest->partition)) furthest = node;
    }
    std::vector<Partition*> chosen;
    for (const PartList* node : nodes) {
        if (!node->flag) chosen.push_back(node->partition);
    }
    return chosen;
}

}  // namespace

void BuildGptStructure(Disk* disk, PartList* list) {
    const std::vector<Partition*> records = FlagAndCollect(
        list, [](const Disk&, const Partition&) { return false; }, *disk);
    for (Partition* record : records) record->status = kPartPrimary;
    if (!IsValidGptStructure(records)) Delete(records);
}

// Tries the layouts in turn, from the one that old systems expect to the ones that any table can
// hold, and deletes what none of them can place.
void BuildMbrStructure(Disk* disk, PartList* list) {
    const bool aligned = std::ranges::any_of(Records(list), [&](const Partition* record) {
        return !OfAnotherScheme(*disk, *record) && IsAligned(*record);
    });
    const std::vector<Partition*> records = FlagAndCollect(list, OfAnotherScheme, *disk);
    if (!aligned && ChooseByGeometry(*disk, records)) return;
    if (ChooseFirstThreePrimary(records) || ChooseAllPrimary(records) || ChooseRunInGaps(records)) return;
    Delete(records);
}

}  // namespace lostpart
