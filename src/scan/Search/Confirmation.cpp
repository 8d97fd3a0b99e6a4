#include "scan/Search/Confirmation.h"

#include <algorithm>

#include "Engine/BiosParameterBlock.h"
#include "lostpart/fat.h"
#include "lostpart/ntfs.h"
#include "scan/Recognisers/Recognisers.h"

namespace lostpart {
namespace {

// FAT32 keeps a copy of its boot sector at sector 6, NTFS in the volume's last sector.
constexpr uint64_t kFatBackupSector = 6;
constexpr Field<uint64_t> kNtfsTotalSectors{40};
// The checks read this much of a candidate whatever the sector size; what the disk ends before is
// zeros.
constexpr uint64_t kBootSectorBytes = 512;

bool IsFat(uint32_t kind) { return kind == kFsFat12 || kind == kFsFat16 || kind == kFsFat32; }

}  // namespace

bool Confirmation::Check(uint32_t kind, uint64_t position, const Bytes& bootSector) const {
    const uint64_t sector = position / m_disk.sectorSize;
    if (IsFat(kind)) return GetFatStd()->CheckFatTable(m_diskNumber, sector, bootSector.data()) != 0;
    return GetNtfsStd()->CheckMftRecord(m_diskNumber, sector, bootSector.data()) != 0;
}

bool Confirmation::Confirm(Partition& candidate, ByteView bytes) const {
    // The checks address whole sectors.
    if (candidate.offset % m_disk.sectorSize != 0) return false;
    Bytes bootSector(std::max<uint64_t>(m_disk.sectorSize, kBootSectorBytes), 0);
    MutableByteView(bootSector).Put(0, bytes.Sub(0, std::min<uint64_t>(bytes.size(), bootSector.size())));
    if (Check(candidate.fsKind, candidate.offset, bootSector)) return true;
    return ConfirmBackup(candidate, bootSector);
}

// The checks take a valid candidate for the boot sector of the place that they look at, whatever
// lies there now, so a backup is judged at its primary place without being written there.
bool Confirmation::ConfirmBackup(Partition& candidate, const Bytes& bootSector) const {
    const ByteView boot(bootSector);
    const uint64_t sectorSize = m_disk.sectorSize;
    const uint32_t kind = candidate.fsKind;
    const uint64_t backup = candidate.offset;
    uint64_t distance = 0;
    if (IsFat(kind)) {
        // A volume whose size fits the 16-bit field keeps no backup.
        if (uint64_t{boot.Get(Bpb::kTotalSectors32)} * sectorSize != candidate.size) return false;
        distance = kFatBackupSector * sectorSize;
    } else {
        const auto sectors = CheckedMultiply(boot.Get(kNtfsTotalSectors), sectorSize);
        if (!sectors || candidate.size < sectorSize || *sectors != candidate.size - sectorSize) return false;
        distance = *sectors;
    }
    if (backup < distance) return false;
    const uint64_t primary = backup - distance;
    if (!Check(kind, primary, bootSector)) return false;

    // The label lies at the volume's true start, and the text tells how it was found.
    // The type byte and GUID follow from where the volume ends and from its label, so they are redone.
    candidate.offset = primary;
    candidate.backupOffset = backup;
    const int recognised =
        IsFat(kind) ? CheckFatAtSector(m_disk, boot, candidate) : CheckNtfsAtSector(m_disk, boot, candidate);
    if (recognised != 0) return false;
    candidate.backupOffset = backup;
    candidate.superblockSize = static_cast<uint32_t>(candidate.size);
    candidate.status = StatusFromStart(m_disk, candidate, boot.Get(Bpb::kHiddenSectors));
    return true;
}

}  // namespace lostpart
