// The FAT object's own computations: sectors in use, sectors of a fresh volume's structures.
#include "Fat/FatDbr.h"
#include "Fat/FatStd.h"
#include "Include/DiskIO.h"

namespace lostpart {

uint32_t CalcFatSectors(uint32_t disk, uint64_t totalSectors, uint32_t sectorsPerCluster,
                        uint32_t reservedSectors, int fatType) {
    const double clusterBytes = double(sectorsPerCluster) * GetDiskSectorSize(disk);
    const double data = double(totalSectors) - reservedSectors;
    // Two FATs share what the root directory of 512 entries leaves with the clusters.
    double sectors = 0;
    switch (fatType) {
        case kFatType32: sectors = data * 4.0 / (clusterBytes + 8.0); break;
        case kFatType12: sectors = (data - 32) * 1.5 / (clusterBytes + 3.0); break;
        case kFatType16: sectors = (data - 32) * 2 / (clusterBytes + 4.0); break;
        default: return 0;
    }
    sectors += 0.999999;
    return sectors <= 0 ? 0 : sectors >= double(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(sectors);
}

uint32_t CFatStd::GetSystemSectors(uint32_t disk, uint64_t totalSectors, uint16_t sectorsPerCluster,
                                   int fatType) {
    switch (fatType) {
        case kFatType32:
            return sectorsPerCluster +
                   2 * CalcFatSectors(disk, totalSectors, sectorsPerCluster, 32, fatType) + 32;
        case kFatType12:
        case kFatType16: return 2 * CalcFatSectors(disk, totalSectors, sectorsPerCluster, 1, fatType) + 33;
        default: return 0;
    }
}

}  // namespace lostpart
