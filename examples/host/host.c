/* A host in C: lists the disks and searches the first one for lost partitions. It only reads. */
#include <inttypes.h>
#include <stdio.h>

#include "lostpart/lostpart.h"

int main(void) {
    DiskList* disks = InitDiskList(0);
    if (!disks) {
        fprintf(stderr, "no disk opens\n");
        return 1;
    }
    for (DiskList* node = disks; node; node = node->next) printf("%s\n", node->disk->Describe(node->disk));

    Disk* disk = disks->disk;
    PartList* found = SearchLosePartition(disk, 0, 0, 0, NULL, NULL);
    for (PartList* node = found; node; node = node->next) {
        const Partition* p = node->partition;
        printf("%-8s at byte %" PRIu64 ", %" PRIu64 " bytes\n", p->infoText, p->offset, p->size);
    }
    DeletePartList(found);
    DeleteDiskList(disks);
    return 0;
}
