// The operations of the GPT scheme.
#pragma once

#include "lostpart/lostpart.h"

namespace lostpart::gpt {

PartList* ReadPartTable(Disk* disk, uint32_t flagA, uint32_t flagB);
int WritePartTable(Disk* disk, PartList* list, int dryRun);
PartList* NumberPartitions(Disk* disk, PartList* list);
int ProbePartition(Disk* disk, uint32_t flagA, Partition* partition);
void StatusFlip(Disk* disk, Partition* partition);
const char* GetTypeName(Partition* partition);
int HasKnownType(Partition* partition);

// Whether a table written from a list carries the record as a partition of its own.
bool HoldsData(const Partition& record);

}  // namespace lostpart::gpt
