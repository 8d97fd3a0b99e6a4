// Writes a new, empty NTFS volume into a partition: the volume is every sector but the last, which
// takes the backup boot sector.
#pragma once

#include "Base/Bytes.h"
#include "Engine/PhaseMeter.h"
#include "Ntfs/Format/NtfsLayout.h"
#include "lostpart/ntfs.h"

namespace lostpart {

class CDiskIO;

class CNtfsFmt {
public:
    // 1 on success; 0 with the cause passed to the callback.
    uint32_t Format(const NtfsFormatParam* param, IProgressCallback* progress);

    // Checks the system files' clusters for unreadable sectors, moving those from $MFTMirr on past
    // any that it finds.
    bool CheckBadSectors(NtfsFormatLayout& layout, PhaseMeter& meter);

    bool WriteBoot();
    bool WriteMftBitmap();
    bool WriteMft();
    bool WriteRootIndex();
    bool WriteSmallBitmap();
    bool WriteLargeBitmap(PhaseMeter& meter);
    bool WriteSystemFiles();

private:
    uint32_t FormatVolume(PhaseMeter& meter);
    bool Refuse(PhaseMeter& meter);
    bool OpenVolume(CDiskIO& disk) const;
    // Writes bytes over a file's clusters, the rest of its last cluster zero.
    bool WriteExtent(const CDiskIO& disk, const NtfsFormatExtent& extent, ByteView bytes) const;
    bool WriteBitmapSectors(const CDiskIO& disk, uint64_t firstCluster, uint64_t clusters) const;
    uint64_t Sector(uint64_t cluster) const { return cluster * m_shape.sectorsPerCluster; }

    const NtfsFormatParam* m_param = nullptr;
    NtfsVolumeShape m_shape;
    NtfsFormatLayout m_layout;
    uint8_t m_indexBlockUnits = 0;  // as the $INDEX_ROOTs take it
    Bytes m_mftMirr;
};

}  // namespace lostpart
