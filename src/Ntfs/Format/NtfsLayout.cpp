#include "Ntfs/Format/NtfsLayout.h"

#include <algorithm>

#include "Base/Arithmetic.h"

namespace lostpart {
namespace {

// An extent of so many bytes that is not yet placed.
NtfsFormatExtent Sized(uint64_t bytes, uint64_t clusterBytes) {
    return {0, CeilDiv(bytes, clusterBytes), bytes};
}

// An extent that occupies whole clusters and says so in its bytes.
NtfsFormatExtent WholeClusters(uint64_t bytes, uint64_t clusterBytes) {
    const uint64_t clusters = CeilDiv(bytes, clusterBytes);
    return {0, clusters, clusters * clusterBytes};
}

}  // namespace

void NtfsFormatLayout::PlaceMiddle(uint64_t start) {
    for (NtfsFormatExtent* file :
         {&mftMirr, &logFile, &attrDef, &rootSecurity, &rootIndex, &bitmap, &sds, &upCase}) {
        file->start = start;
        start = file->End();
    }
}

uint64_t NtfsLogFileSectors(uint64_t volumeSectors, uint32_t bytesPerSector) {
    if (volumeSectors <= 0xC800000 / bytesPerSector) return 4096;                         // up to 200 MiB
    if (volumeSectors > 0x300000000 / bytesPerSector) return 0x4000000 / bytesPerSector;  // 64 MiB
    return std::max<uint64_t>(volumeSectors / 195, 4096);
}

NtfsFormatLayout CalcNtfsLayout(const NtfsVolumeShape& shape) {
    const uint64_t c = shape.ClusterBytes();
    NtfsFormatLayout layout;

    layout.boot = Sized(std::max(c, kNtfsBootBytes), c);
    // One bit per record, in whole 8-byte units.
    layout.mftBitmap = Sized(RoundUp(CeilDiv(kNtfsFormatRecords, 8), 8), c);
    layout.mftBitmap.start = layout.boot.End();
    layout.mft = WholeClusters(uint64_t{kNtfsFormatRecords} * shape.recordSize, c);
    layout.mft.start = layout.mftBitmap.End();

    layout.mftMirr = WholeClusters(std::max<uint64_t>(uint64_t{4} * shape.recordSize, c), c);
    const uint64_t logSectors = NtfsLogFileSectors(shape.partitionSectors - 1, shape.bytesPerSector);
    layout.logFile = WholeClusters(logSectors * shape.bytesPerSector, c);
    layout.attrDef = Sized(kNtfsAttrDefBytes, c);
    layout.rootSecurity = Sized(kNtfsRootSecurityBytes, c);
    layout.rootIndex = Sized(kNtfsIndexRecordBytes, c);
    layout.bitmap = Sized(RoundUp(RoundUp(shape.ClusterCount(), 8) / 8, 8), c);
    layout.sds = Sized(kNtfsSdsBytes, c);
    layout.upCase = Sized(kNtfsUpCaseBytes, c);
    layout.PlaceMiddle(shape.partitionSectors / shape.sectorsPerCluster / 3);
    return layout;
}

bool NtfsLayoutFits(const NtfsFormatLayout& layout, const NtfsVolumeShape& shape) {
    return layout.mft.End() <= layout.mftMirr.start && layout.upCase.End() <= shape.ClusterCount();
}

}  // namespace lostpart
