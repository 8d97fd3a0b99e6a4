// FAT and NTFS boot sectors are common in data, so a candidate counts only when its file system's
// first structure lies where it says: the FAT object looks for the FAT, the NTFS object for $MFT.
#pragma once

#include "Base/Bytes.h"
#include "lostpart/lostpart.h"

namespace lostpart {

class Confirmation {
public:
    // The checks open the physical drive by its number.
    Confirmation(Disk& disk, uint32_t diskNumber) : m_disk(disk), m_diskNumber(diskNumber) {}

    // Whether the FAT or NTFS candidate at its offset is a volume, as its primary boot sector or as
    // the backup of one. A volume confirmed through its backup is moved to its primary place, and
    // its backupOffset, label and text are set as they are there.
    bool Confirm(Partition& candidate, ByteView bytes) const;

private:
    bool Check(uint32_t kind, uint64_t position, const Bytes& bootSector) const;
    bool ConfirmBackup(Partition& candidate, const Bytes& bootSector) const;

    Disk& m_disk;
    uint32_t m_diskNumber;
};

}  // namespace lostpart
