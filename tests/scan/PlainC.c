/* The public header must serve a host that is written in C. */
#include "lostpart/lostpart.h"

int CountDisksInC(void) {
    DiskList* list = InitDiskList(0);
    int count = 0;
    for (const DiskList* node = list; node; node = node->next) ++count;
    DeleteDiskList(list);
    return count;
}
