// What every relocation engine checks before its first write: a readable NTFS boot sector, a cluster
// size that is what the boot sector says, one sector size everywhere, and volumes that lie on their
// disks. Each check passes its failure to the host and gives false.
#pragma once

#include <optional>

#include "Engine/PhaseMeter.h"
#include "Include/DiskIO.h"
#include "lostpart/ntfs.h"

namespace lostpart {

// The boot sector at sector 0 of the device, parsed; nothing when it is not an NTFS boot sector.
std::optional<NtfsDbrInfo> ReadVolumeBoot(const CDiskIO& io, PhaseMeter& meter);

// The caller's sectors per cluster: a power of two, and the boot sector's.
bool CheckSectorsPerCluster(uint32_t given, const NtfsDbrInfo& info, PhaseMeter& meter);

// The devices and the boot sector have one sector size.
bool CheckSectorSizes(const CDiskIO& source, const CDiskIO& target, const NtfsDbrInfo& info,
                      PhaseMeter& meter);

// The sectors [0, count) of the device lie on its disk.
bool CheckReach(const CDiskIO& io, uint64_t count, const char* what, PhaseMeter& meter);

}  // namespace lostpart
