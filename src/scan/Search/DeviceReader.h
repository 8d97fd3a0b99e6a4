// The search's own way to the disk: a handle of its own on the physical drive, that only reads.
#pragma once

#include <optional>

#include "Base/Bytes.h"
#include "Base/Handle.h"
#include "lostpart/lostpart.h"

namespace lostpart {

// The number in "\\.\PhysicalDrive%d"; none for a drive letter or any other path.
std::optional<uint32_t> PhysicalDriveNumber(const char* path);

class DeviceReader {
public:
    // None when the disk is no physical drive, or its drive does not open.
    static std::optional<DeviceReader> Open(const Disk& disk);

    uint32_t DiskNumber() const { return m_number; }

    // Fills whole sectors from a byte position on a sector boundary. What does not read is read
    // again in smaller pieces, down to single sectors, so that a bad sector hides only itself; the
    // sectors that stay unreadable are zeros. A stop of the search ends the reads at once and leaves
    // the rest as zeros. False when nothing at all was read.
    bool ReadSectors(MutableByteView buffer, uint64_t position) const;

private:
    DeviceReader(UniqueHandle handle, uint32_t number, uint32_t sectorSize)
        : m_handle(std::move(handle)), m_number(number), m_sectorSize(sectorSize) {}

    // One try, all or nothing.
    bool ReadExactly(MutableByteView buffer, uint64_t position) const;

    // The bytes that read.
    uint64_t ReadPieces(MutableByteView buffer, uint64_t position) const;

    UniqueHandle m_handle;
    uint32_t m_number;
    uint32_t m_sectorSize;
};

}  // namespace lostpart
