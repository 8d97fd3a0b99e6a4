// Making a chosen set of partitions into a table that the disk's scheme can hold: alignment, the
// choice of statuses, the scheme's rules, and the extended partition of an MBR disk.
#pragma once

#include <vector>

#include "lostpart/lostpart.h"

namespace lostpart {

// The body of PartStructure. Null when the scheme refuses the result or nothing would be left; the
// list is then still the caller's, with the statuses chosen.
PartList* MakeStructure(Disk& disk, PartList* list);

// Validation: 0 valid, 1 invalid.
int ValidateMbrStructure(PartList* list);
int ValidateGptStructure(PartList* list);
bool IsValidMbrStructure(const std::vector<Partition*>& records);
bool IsValidGptStructure(const std::vector<Partition*>& records);

void BuildMbrStructure(Disk* disk, PartList* list);
void BuildGptStructure(Disk* disk, PartList* list);

// Flags the nodes of records that overlap another, and of those that `excluded` picks, and gives the
// other records in ascending order.
std::vector<Partition*> FlagAndCollect(PartList* list, bool (*excluded)(const Disk&, const Partition&),
                                       const Disk& disk);

// Replaces the extended partitions of the list with one around its logical partitions. The wide rule
// leaves the room of whole cylinders around them where there is some; the tight one keeps to tracks.
[[nodiscard]] PartList* RebuildExtendedPartition(Disk& disk, PartList* list, bool wide);

}  // namespace lostpart
