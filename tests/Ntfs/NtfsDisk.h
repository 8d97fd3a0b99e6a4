// A disk image that holds one NTFS volume made by mkntfs, with a pattern around it.
#pragma once

#include <ostream>

#include "support/Image.h"
#include "support/Ntfs3g.h"

namespace lostpart::test {

struct NtfsGeometry {
    uint32_t sectorSize;
    uint32_t clusterSize;
};

inline std::ostream& operator<<(std::ostream& out, const NtfsGeometry& g) {
    return out << g.sectorSize << "-byte sectors, " << g.clusterSize << "-byte clusters";
}

// Every cluster size from 512 bytes to 64 KiB, with the sector sizes that take it.
inline const NtfsGeometry kNtfsGeometries[] = {
    {512, 512}, {512, 1024}, {512, 4096}, {512, 65536}, {4096, 4096}, {4096, 65536},
};

class NtfsDisk {
public:
    explicit NtfsDisk(NtfsGeometry geometry, uint64_t volumeBytes = 64 * kMiB)
        : sectorSize(geometry.sectorSize),
          start(kMiB / geometry.sectorSize),
          volume(volumeBytes),
          disk(kMiB + volumeBytes + kMiB) {
        ntfs3g::MakeVolume(volume.Path(), geometry.sectorSize, geometry.clusterSize, start);
        disk.FillWithPattern();
        Refresh();
    }

    // Puts the volume, changed through ntfs-3g, on the disk again.
    void Refresh() const { disk.Insert(kMiB, volume); }

    uint64_t Byte(uint64_t sector) const { return kMiB + sector * sectorSize; }
    uint64_t VolumeSectors() const { return volume.Size() / sectorSize; }
    Bytes BootSector() const { return disk.Read(kMiB, sectorSize); }
    // mkntfs puts the backup boot sector in the volume's last sector.
    Bytes BackupBootSector() const { return disk.Read(kMiB + volume.Size() - sectorSize, sectorSize); }

    const uint32_t sectorSize;
    const uint64_t start;  // in sectors of the disk
    const Image volume;    // the volume alone, as ntfs-3g reads it
    const Image disk;
};

}  // namespace lostpart::test
