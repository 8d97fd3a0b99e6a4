/*
 * Checks the order, the merging and the back links of sorted partition lists, comparing record
 * pointers and not their values.
 */
#include <gmock/gmock.h>

#include "scan/PartList.h"

namespace lostpart::test {
namespace {

using testing::ElementsAre;

Partition* Record(uint64_t offset, uint64_t size, FsKind kind, PartStatus status) {
    Partition* record = NewPartition(nullptr);
    record->offset = offset;
    record->size = size;
    record->fsKind = kind;
    record->status = status;
    return record;
}

TEST(PartListTest, SortsByOffsetThenSizeAndMergesDuplicates) {
    Partition* const ntfs = Record(100, 50, kFsNtfs, kPartDeleted);
    Partition* const exFat = Record(100, 50, kFsExFat, kPartDeleted);
    Partition* const smaller = Record(100, 10, kFsNtfs, kPartPrimary);
    Partition* const last = Record(200, 1, kFsNone, kPartPrimary);

    PartList* head = nullptr;
    // The record without a file system merges into ntfs and replaces its deleted status with
    // logical. The later primary duplicate merges too but does not replace that.
    for (Partition* record : {last, ntfs, Record(100, 50, kFsNone, kPartLogical),
                              Record(100, 50, kFsNtfs, kPartPrimary), exFat, smaller}) {
        head = InsertPartitionSorted(head, record);
    }
    EXPECT_THAT(Records(head), ElementsAre(smaller, exFat, ntfs, last));
    EXPECT_EQ(ntfs->status, kPartLogical);
    EXPECT_EQ(head->prev, nullptr);
    for (const PartList* node = head; node->next; node = node->next) EXPECT_EQ(node->next->prev, node);

    exFat->status = kPartPrimary;
    exFat->backupOffset = 512;
    smaller->status = kPartDeleted;
    // The copy drops the deleted record and shares the others, and a record found by its backup
    // comes after its equal.
    EXPECT_THAT(Records(CopyActivePartList(head).get()), ElementsAre(ntfs, exFat, last));

    last->offset = 0;
    // Without a kind, ntfs becomes a duplicate of exFat and is merged away.
    ntfs->fsKind = kFsNone;
    const OwnedPartList sorted(SortPartList(head));
    EXPECT_THAT(Records(sorted.get()), ElementsAre(last, smaller, exFat));
}

}  // namespace
}  // namespace lostpart::test
