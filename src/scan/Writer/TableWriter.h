// Writing a prepared list as the disk's table, and restoring the boot sectors of the volumes that the
// search found through their backups.
#pragma once

#include "lostpart/lostpart.h"

namespace lostpart {

// The body of WriteMBR: 1 when the table and every repair reached the disk, else 0.
int WriteTableAndRepair(Disk& disk, PartList* list);

// Each gives 0 when nothing needed writing or the write succeeded, 1 when it failed.
int RepairFat32BootSector(Disk& disk, Partition& record);
int RepairNtfsBootSector(Disk& disk, Partition& record);

}  // namespace lostpart
