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

// Choose every record's status. Records that overlap another, or that belong to another scheme, are
// flagged in their nodes and keep theirs; what no layout can place is deleted.
void BuildMbrStructure(Disk* disk, PartList* list);
void BuildGptStructure(Disk* disk, PartList* list);

// Replaces the extended partitions of the list with one around its logical partitions. The wide rule
// leaves the room of whole cylinders around them where there is some; the tight one keeps to tracks.
[[nodiscard]] PartList* RebuildExtendedPartition(Disk& disk, PartList* list, bool wide);

}  // namespace lostpart
