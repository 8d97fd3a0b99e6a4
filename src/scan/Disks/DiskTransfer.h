// The transfer operations of a Disk: any bytes, on a device that moves only whole sectors.
#pragma once

#include "Base/Win32.h"
#include "lostpart/lostpart.h"

namespace lostpart {

// What Disk::backend points to.
struct DiskBackend {
    HANDLE handle;
    uint32_t accessMode;
};

// The bytes moved; 0 when the transfer fails and -1 when the seek does. What a short read leaves of
// the buffer is zeroed.
int32_t DiskPreadAligned(Disk* disk, void* buffer, uint32_t count, uint64_t offset);
int32_t DiskPwriteAligned(Disk* disk, const void* buffer, uint32_t count, uint64_t offset);

void* DiskPreadBuffer(Disk* disk, void* buffer, uint32_t count, uint64_t offset);
int DiskSync(Disk* disk);
void DiskClose(Disk* disk);

}  // namespace lostpart
