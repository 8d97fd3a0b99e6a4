// Partition records and the sorted lists that carry them to the host.
#pragma once

#include <memory>
#include <vector>

#include "lostpart/lostpart.h"

namespace lostpart {

// The value that every record starts from.
Partition BlankPartition(const PartScheme* scheme);

// A record on the heap, for a list to own.
Partition* NewPartition(const PartScheme* scheme);
Partition* NewPartition(const Partition& value);

// One past the last byte; the largest position for a size that no disk has.
uint64_t EndOf(const Partition& partition);

// Whether `incoming` only repeats what `kept` already says.
bool IsDuplicate(const Partition& kept, const Partition& incoming);

// Puts the record at its place, by offset and then size, and gives the list's head. The list takes
// the record over. A duplicate is freed at once, after handing its status to a deleted twin; `inserted`
// tells which happened.
[[nodiscard]] PartList* InsertPartitionSorted(PartList* list, Partition* partition, bool* inserted = nullptr);

// Replaces a list in any order with a sorted one, freeing the duplicates.
[[nodiscard]] PartList* SortPartList(PartList* list);

// Unlinks and frees every record that the test picks, with its node, and gives the list's head.
[[nodiscard]] PartList* RemovePartitions(PartList* list, bool (*picks)(const Partition&));

// The records of a list, in its order.
std::vector<Partition*> Records(const PartList* list);

// Frees the nodes and their records.
void FreePartList(PartList* list);

// Frees the nodes only.
void FreePartNodes(PartList* list);

template <void (*Free)(PartList*)>
struct ListDeleter {
    void operator()(PartList* list) const { Free(list); }
};
using OwnedPartList = std::unique_ptr<PartList, ListDeleter<FreePartList>>;
using BorrowedPartList = std::unique_ptr<PartList, ListDeleter<FreePartNodes>>;

// New nodes for the records that are not deleted, by offset, size and backup offset.
BorrowedPartList CopyActivePartList(const PartList* list);

}  // namespace lostpart
