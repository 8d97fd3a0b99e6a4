// The byte that tells Windows at mount time to check the volume.
#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "Include/DiskIO.h"

namespace lostpart {

int CFatStd::SetDirtyFlag(uint32_t diskNumber, uint64_t start, int dirty) {
    CDiskIO disk;
    if (!disk.Open(diskNumber, start))
        return Fail("%s: Failed to open DISK(%d) to SetDirtyFlag.", diskNumber);
    const uint32_t sectorSize = disk.SectorSize();
    Bytes boot(std::max<size_t>(sectorSize, FatBoot::kSize));
    const MutableByteView sector = MutableByteView(boot).Sub(0, sectorSize);
    if (!disk.Read(sector, 0)) return Fail("%s: Failed to read sector!");
    const auto info = ParseFatVolume(boot, sectorSize);
    if (!info) return Fail("%s: Invalid DBR in SetDirtyFlag.");

    const bool fat32 = info->fatType == kFatType32;
    MutableByteView(boot).Set(fat32 ? FatBoot::kDirty32 : FatBoot::kDirty16, dirty ? 1 : 0);
    if (!disk.Write(sector, 0)) return Fail("%s: Failed to write DBR sector!");

    // A backup that would lie on the boot sector itself or past the reserved area is no backup.
    const uint32_t backup = info->backupBootSector;
    if (fat32 && backup > 0 && backup < info->reservedSectors && !disk.Write(sector, backup)) {
        return Fail("%s: Failed to write backup DBR sector!");
    }
    return 1;
}

}  // namespace lostpart
