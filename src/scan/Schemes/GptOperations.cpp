// The small operations of the GPT scheme: numbering, statuses, probes and type names.
#include "scan/Guid.h"
#include "scan/Recognisers/Recognisers.h"
#include "scan/Schemes/Gpt.h"

namespace lostpart::gpt {
namespace {

struct TypeName {
    PartGuid type;
    const char* name;
};

constexpr TypeName kTypeNames[] = {{PartGuid{}, "xxx"}};

}  // namespace

PartList* NumberPartitions(Disk* /*disk*/, PartList* list) {
    uint32_t slot = 1;
    for (PartList* node = list; node; node = node->next) {
        Partition& record = *node->partition;
        if (record.size != 0 && !IsZero(record.typeGuid)) record.slotNumber = slot++;
    }
    return list;
}

// A data partition may hold any of the file systems that the probes know; the result is that of the
// last probe that ran.
int ProbePartition(Disk* disk, uint32_t /*flagA*/, Partition* partition) {
    const PartGuid& type = partition->typeGuid;
    if (type == TypeGuid::kBasicData || type == TypeGuid::kMicrosoftReserved) {
        for (const auto probe : {ProbeFat, ProbeExfat, ProbeNtfs}) {
            if (probe(*disk, *partition) == 0) return 0;
        }
        return ProbeJfsExtLuks(*disk, *partition);
    }
    if (type == TypeGuid::kLinuxRaid) return ProbeMdRaid(*disk, *partition);
    return 0;
}

void StatusFlip(Disk* /*disk*/, Partition* partition) {
    partition->status = partition->status == kPartDeleted ? kPartPrimary : kPartDeleted;
}

const char* GetTypeName(Partition* partition) {
    for (const TypeName& row : kTypeNames) {
        if (row.type == partition->typeGuid) return row.name;
    }
    return nullptr;
}

int HasKnownType(Partition* partition) { return !IsZero(partition->typeGuid); }

}  // namespace lostpart::gpt
