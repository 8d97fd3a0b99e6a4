// The program that an MBR written from scratch carries in front of its entries.
#pragma once

#include "Base/Bytes.h"

namespace lostpart {

// Puts the boot program and the signature into a sector 0, leaving the disk's identity and the
// entries alone.
void FillBootProgram(MutableByteView sector);

}  // namespace lostpart
