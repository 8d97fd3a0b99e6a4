// Where a new NTFS volume's system files go. The files at the front ($Boot, $MFT:$Bitmap, $MFT)
// cannot move; the rest start a third into the volume and may be pushed past bad sectors.
#pragma once

#include <cstdint>

namespace lostpart {

struct NtfsFormatExtent {
    uint64_t start = 0;  // cluster
    uint64_t clusters = 0;
    uint64_t bytes = 0;

    uint64_t End() const { return start + clusters; }
};

struct NtfsFormatLayout {
    NtfsFormatExtent mft;
    NtfsFormatExtent mftBitmap;
    NtfsFormatExtent mftMirr;
    NtfsFormatExtent logFile;
    NtfsFormatExtent attrDef;
    NtfsFormatExtent rootSecurity;
    NtfsFormatExtent rootIndex;
    NtfsFormatExtent bitmap;
    NtfsFormatExtent boot;
    NtfsFormatExtent sds;
    NtfsFormatExtent upCase;

    // $Boot, $MFT:$Bitmap and $MFT, back to back from cluster 0.
    uint64_t FrontClusters() const { return boot.clusters + mftBitmap.clusters + mft.clusters; }
    // From $MFTMirr through $UpCase, back to back.
    uint64_t MiddleClusters() const {
        return mftMirr.clusters + logFile.clusters + attrDef.clusters + rootSecurity.clusters +
               rootIndex.clusters + bitmap.clusters + sds.clusters + upCase.clusters;
    }
    // Places the middle files back to back from a cluster.
    void PlaceMiddle(uint64_t start);
};

// The shape of a new volume: the partition's sectors, the cluster and sector sizes, and the size of
// a file record.
struct NtfsVolumeShape {
    uint64_t partitionSectors = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t bytesPerSector = 0;
    uint32_t recordSize = 0;

    uint64_t ClusterBytes() const { return uint64_t{sectorsPerCluster} * bytesPerSector; }
    // The last sector of the partition holds the backup boot sector, and a partial cluster at the end
    // is no cluster.
    uint64_t ClusterCount() const { return (partitionSectors - 1) / sectorsPerCluster; }
};

constexpr uint32_t kNtfsFormatRecords = 27;
constexpr uint64_t kNtfsBootBytes = 8192;
constexpr uint64_t kNtfsAttrDefBytes = 2560;
constexpr uint64_t kNtfsRootSecurityBytes = 232;
constexpr uint64_t kNtfsIndexRecordBytes = 4096;
constexpr uint64_t kNtfsSdsBytes = 0x400FC;
constexpr uint64_t kNtfsUpCaseBytes = 131072;

// $LogFile's size in sectors.
uint64_t NtfsLogFileSectors(uint64_t volumeSectors, uint32_t bytesPerSector);

NtfsFormatLayout CalcNtfsLayout(const NtfsVolumeShape& shape);

// Whether every system file lies inside the volume's clusters, the front files ahead of the middle.
bool NtfsLayoutFits(const NtfsFormatLayout& layout, const NtfsVolumeShape& shape);

}  // namespace lostpart
