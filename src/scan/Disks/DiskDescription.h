// The texts by which a user tells disks apart.
#pragma once

#include "lostpart/lostpart.h"

namespace lostpart {

// The letter of a disk whose path is "\\.\C:" or the like; 0 for any other.
char DriveLetterOf(const Disk& disk);

// Each writes its field of the disk and returns it.
const char* DescribeDisk(Disk* disk);
const char* DescribeDiskShort(Disk* disk);

}  // namespace lostpart
