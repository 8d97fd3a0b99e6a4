// The list of the machine's disks.
#pragma once

#include "lostpart/lostpart.h"

namespace lostpart {

// The physical drives, then the lettered volumes that are not known to lie on one of them.
DiskList* BuildDiskList(const PartScheme* scheme);

// Closes and frees every disk. Tells whether a write was issued to any.
bool FreeDiskList(DiskList* list);

}  // namespace lostpart
