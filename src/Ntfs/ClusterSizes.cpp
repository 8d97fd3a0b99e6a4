// The cluster-size rules of NTFS volumes and what a fresh volume's system files take.
#include <algorithm>
#include <array>
#include <bit>

#include "Base/Arithmetic.h"
#include "Ntfs/NtfsStd.h"

namespace lostpart {
namespace {

// The sectors of 16 TiB, the volume that 2^32 clusters of 4 KiB make.
uint64_t SixteenTiB(uint32_t bytesPerSector) { return (uint64_t{1} << 44) / bytesPerSector; }

// Beyond 16 TiB every size is the one for 4 KiB clusters times the factor that keeps 2^32 clusters.
uint32_t LargeVolumeClusters(uint64_t sectors, uint64_t v, uint32_t below16TiB) {
    if (sectors < v) return below16TiB;
    if (sectors < 2 * v) return 2 * below16TiB;
    if (sectors < 4 * v) return 4 * below16TiB;
    return 8 * below16TiB;
}

// Sectors per cluster of 4 KiB for each sector size; 0 for sizes that NTFS does not take.
uint32_t FourKiBClusters(uint32_t bytesPerSector) {
    switch (bytesPerSector) {
        case 512: return 8;
        case 1024: return 4;
        case 2048: return 2;
        case 4096: return 1;
        default: return 0;
    }
}

uint64_t Clusters(uint64_t bytes, uint64_t clusterBytes) { return CeilDiv(bytes, clusterBytes); }

}  // namespace

uint32_t CNtfsStd::GetDefaultClusterSize(uint64_t totalSectors, uint32_t bytesPerSector) {
    const uint32_t fourKiB = FourKiBClusters(bytesPerSector);
    if (fourKiB == 0) return 0;
    if (bytesPerSector == 512) {
        if (totalSectors <= 0x100000) return 1;
        if (totalSectors <= 0x200000) return 2;
        if (totalSectors <= 0x400000) return 4;
    }
    return LargeVolumeClusters(totalSectors, SixteenTiB(bytesPerSector), fourKiB);
}

// The smallest cluster that keeps the cluster count within 2^32.
uint32_t CNtfsStd::GetMinClusterSize(uint64_t totalSectors, uint32_t bytesPerSector) {
    const uint32_t fourKiB = FourKiBClusters(bytesPerSector);
    if (fourKiB == 0) return 0;
    const uint64_t v = SixteenTiB(bytesPerSector);
    if (bytesPerSector == 512) {
        if (totalSectors < v / 8) return 1;
        if (totalSectors <= v / 4) return 2;
        if (totalSectors <= v / 2) return 4;
    }
    return LargeVolumeClusters(totalSectors, v, fourKiB);
}

uint64_t CNtfsStd::GetMaxVolumeSectors(int32_t sectorsPerCluster, uint32_t bytesPerSector) {
    if (bytesPerSector == 0) return 0;
    const uint64_t v = SixteenTiB(bytesPerSector);
    const uint64_t clusterBytes =
        static_cast<uint64_t>(static_cast<int64_t>(sectorsPerCluster)) * bytesPerSector;
    const bool listed =
        clusterBytes >= 512 && clusterBytes <= 256 * kKiB && std::has_single_bit(clusterBytes);
    return listed ? v / 4096 * clusterBytes : v;
}

// The sizes of the formatter's system files, with 512-byte sectors.
uint64_t CNtfsStd::GetSystemFilesSectors(uint64_t, int64_t totalSectors, uint16_t sectorsPerCluster) {
    if (sectorsPerCluster == 0) return 0;
    const uint64_t sectors = static_cast<uint64_t>(totalSectors);
    const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * 512;
    uint64_t logFileSectors = 131072;
    if (sectors <= 409600) {
        logFileSectors = 4096;
    } else if (sectors <= 0x1800000) {
        logFileSectors = std::max<uint64_t>(sectors / 195, 4096);
    }
    const uint64_t bitmapBytes = RoundUp(RoundDown(sectors / sectorsPerCluster + 7, 8) / 8, 8);
    const std::array<uint64_t, 10> fileBytes{
        std::max<uint64_t>(clusterBytes, 8192),  // $Boot
        uint64_t{27} * 1024,                     // $MFT: 27 records
        std::max<uint64_t>(clusterBytes, 4096),  // $MFTMirr
        2560,                                    // $AttrDef
        0x400FC,                                 // the $SDS stream of $Secure
        232,                                     // the root directory's security descriptor
        131072,                                  // $UpCase
        4096,                                    // the root index record
        bitmapBytes,                             // $Bitmap
        clusterBytes,                            // $MFT's $Bitmap
    };
    uint64_t clusters = Clusters(logFileSectors, sectorsPerCluster);
    for (const uint64_t bytes : fileBytes) clusters += Clusters(bytes, clusterBytes);
    return clusters * sectorsPerCluster;
}

}  // namespace lostpart
