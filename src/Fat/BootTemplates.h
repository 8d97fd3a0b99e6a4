// The boot sectors from which the formatter starts: everything that a fresh volume of the type has
// in common, the boot code included. The formatter overwrites the fields of the volume.
#pragma once

#include "Base/Bytes.h"
#include "lostpart/fat.h"

namespace lostpart {

// 512 bytes, for FAT12, FAT16 or FAT32.
Bytes FatBootTemplate(FatType type);

// The FAT32 boot code's second sector, which the reserved area holds at sector 12.
Bytes Fat32SecondBootSector();

}  // namespace lostpart
