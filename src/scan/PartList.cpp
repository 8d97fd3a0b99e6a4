/*
 * Keeps partition records in doubly linked lists, where nodes and records are separate heap
 * blocks. Insertion finds the place by offset and size, drops a record that repeats the one
 * already there, and otherwise links a new node; sorting is a series of such insertions into a
 * fresh list. Since a record can hang on nodes of two lists, freeing nodes and freeing records are
 * separate steps.
 */
#include "scan/PartList.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "Base/Arithmetic.h"
#include "scan/Heap.h"

namespace lostpart {
namespace {

// Links a new node between two neighbours, either of which may be null.
PartList* LinkNode(Partition* partition, PartList* prev, PartList* next) {
    // The node comes from calloc, which matches the std::free that releases it.
    auto* node = AllocRecord<PartList>();
    *node = {partition, prev, next, 0, 0};
    if (prev) prev->next = node;
    if (next) next->prev = node;
    return node;
}

bool LiesBefore(const Partition& a, const Partition& b) {
    return std::tie(a.offset, a.size) < std::tie(b.offset, b.size);
}

}  // namespace

Partition BlankPartition(const PartScheme* scheme) {
    Partition partition{};
    partition.typeCodeA = 8;
    partition.typeCodeB = 255;
    partition.slotNumber = 255;
    partition.scheme = scheme;
    return partition;
}

Partition* NewPartition(const PartScheme* scheme) { return NewPartition(BlankPartition(scheme)); }

Partition* NewPartition(const Partition& value) {
    auto* partition = AllocRecord<Partition>();
    *partition = value;
    return partition;
}

uint64_t EndOf(const Partition& partition) {
    return CheckedAdd(partition.offset, partition.size).value_or(UINT64_MAX);
}

bool IsDuplicate(const Partition& kept, const Partition& incoming) {
    const auto identity = [](const Partition& p) {
        return std::tie(p.offset, p.size, p.mbrType, p.typeCodeA, p.typeCodeB, p.typeCodeC);
    };
    // The test is one-sided: an incoming record without a file system repeats a kept one that has
    // it, but not the other way round.
    return identity(kept) == identity(incoming) &&
           (incoming.fsKind == kept.fsKind || incoming.fsKind == kFsNone);
}

PartList* InsertPartitionSorted(PartList* list, Partition* partition, bool* inserted) {
    PartList* prev = nullptr;
    PartList* next = list;
    while (next && LiesBefore(*next->partition, *partition)) prev = std::exchange(next, next->next);

    // The walk stopped at the first record that is not before the new one, so a twin would be
    // here. A record of equal offset and size that is no duplicate goes in front of it.
    const bool duplicate = next && IsDuplicate(*next->partition, *partition);
    if (inserted) *inserted = !duplicate;
    if (duplicate) {
        if (next->partition->status == kPartDeleted) next->partition->status = partition->status;
        // The caller's pointer is dead from here on, so a caller that still needs the record must
        // look at `inserted` first.
        std::free(partition);
        return list;
    }
    PartList* node = LinkNode(partition, prev, next);
    return prev ? list : node;
}

PartList* SortPartList(PartList* list) {
    PartList* sorted = nullptr;
    for (Partition* partition : Records(list)) sorted = InsertPartitionSorted(sorted, partition);
    // Only the old nodes go: their records now belong to the sorted list or were freed as
    // duplicates.
    FreePartNodes(list);
    return sorted;
}

PartList* RemovePartitions(PartList* list, bool (*picks)(const Partition&)) {
    PartList* head = list;
    for (PartList* node = list; node;) {
        // Read before the node is freed below.
        PartList* next = node->next;
        if (picks(*node->partition)) {
            if (node->prev) node->prev->next = next;
            if (next) next->prev = node->prev;
            if (node == head) head = next;
            std::free(node->partition);
            std::free(node);
        }
        node = next;
    }
    return head;
}

std::vector<Partition*> Records(const PartList* list) {
    std::vector<Partition*> records;
    for (; list; list = list->next) records.push_back(list->partition);
    return records;
}

void FreePartList(PartList* list) {
    for (const PartList* node = list; node; node = node->next) std::free(node->partition);
    FreePartNodes(list);
}

void FreePartNodes(PartList* list) {
    while (list) std::free(std::exchange(list, list->next));
}

BorrowedPartList CopyActivePartList(const PartList* list) {
    std::vector<Partition*> active = Records(list);
    // This drops pointers from the vector only; the source list keeps its deleted records.
    std::erase_if(active, [](const Partition* p) { return p->status == kPartDeleted; });
    std::stable_sort(active.begin(), active.end(), [](const Partition* a, const Partition* b) {
        return std::tie(a->offset, a->size, a->backupOffset) < std::tie(b->offset, b->size, b->backupOffset);
    });

    PartList* head = nullptr;
    // Going backwards lets each node be put in front of the head, so the list comes out in sorted
    // order without a search for its tail.
    for (auto record = active.rbegin(); record != active.rend(); ++record)
        head = LinkNode(*record, nullptr, head);
    // The records still belong to the source list, which must outlive this one.
    return BorrowedPartList(head);
}

}  // namespace lostpart
