// A volume found through its backup boot sector has a damaged primary one; the backup takes its place.
#include <algorithm>
#include <optional>
#include <vector>

#include "Base/Bytes.h"
#include "scan/PartList.h"
#include "scan/Recognisers/Recognisers.h"
#include "scan/Schemes.h"
#include "scan/Schemes/Gpt.h"
#include "scan/Schemes/Mbr.h"
#include "scan/Writer/TableWriter.h"

namespace lostpart {
namespace {

// FAT32 keeps its boot region of three sectors again at sector 6.
constexpr uint32_t kFatRegionSectors = 3;
constexpr uint32_t kFatBackupSector = 6;
// The FSInfo sector follows the boot sector. Its free-cluster count and next-free hint are kept up
// to date in the primary copy only.
namespace FsInfo {
constexpr Field<uint32_t> kLeadSignature{0};
constexpr Field<uint32_t> kStructSignature{484};
constexpr Region kCounts{488, 8};
constexpr uint32_t kLeadValue = 0x41615252;
constexpr uint32_t kStructValue = 0x61417272;
constexpr uint8_t kUnknown = 0xFF;  // both counts 0xFFFFFFFF: the system counts afresh
}  // namespace FsInfo
constexpr uint32_t kNtfsBootSize = 512;

// Nothing when the read fails.
std::optional<Bytes> ReadBytes(Disk& disk, uint64_t position, uint64_t size) {
    Bytes bytes(size);
    if (!disk.PreadBuffer(&disk, bytes.data(), static_cast<uint32_t>(size), position)) return std::nullopt;
    return bytes;
}

bool Differ(ByteView a, ByteView b, Region ignored) {
    return !std::ranges::equal(a.Sub(0, ignored.offset), b.Sub(0, ignored.offset)) ||
           !std::ranges::equal(a.From(ignored.offset + ignored.size), b.From(ignored.offset + ignored.size));
}

bool WriteFully(Disk& disk, const Bytes& bytes, uint64_t position) {
    const auto size = static_cast<int32_t>(bytes.size());
    return disk.Pwrite(&disk, bytes.data(), static_cast<uint32_t>(size), position) == size &&
           disk.Sync(&disk) == 0;
}

}  // namespace

int RepairFat32BootSector(Disk& disk, Partition& record) {
    const uint64_t s = disk.sectorSize;
    const uint64_t regionSize = kFatRegionSectors * s;
    const auto good = [&](const Bytes& region) {
        Partition scratch = record;
        return CheckFatBootSector(disk, region, scratch) == 0 && scratch.fsKind == kFsFat32;
    };
    // A primary that does not read is as good as zeros. Without its backup the volume stays as it was
    // found, and the repair has not been made.
    const Bytes primary = ReadBytes(disk, record.offset, regionSize).value_or(Bytes(regionSize));
    if (good(primary)) return 0;
    const std::optional<Bytes> readBackup = ReadBytes(disk, record.offset + kFatBackupSector * s, regionSize);
    if (!readBackup) return 1;
    const Bytes& backup = *readBackup;
    const Region counts{s + FsInfo::kCounts.offset, FsInfo::kCounts.size};
    if (!Differ(primary, backup, counts) || !good(backup)) return 0;

    // The backup's counts are as old as the backup; a primary FSInfo that survived knows better, and
    // without one the counts are marked unknown rather than stale.
    Bytes repaired = backup;
    const ByteView primaryInfo = ByteView(primary).Sub(s, s);
    if (primaryInfo.Get(FsInfo::kLeadSignature) == FsInfo::kLeadValue &&
        primaryInfo.Get(FsInfo::kStructSignature) == FsInfo::kStructValue) {
        MutableByteView(repaired).Put(counts.offset, ByteView(primary).Sub(counts));
    } else {
        MutableByteView(repaired).Sub(counts).Fill(FsInfo::kUnknown);
    }
    if (!WriteFully(disk, repaired, record.offset)) return 1;
    record.backupOffset = 0;
    return 0;
}

// The backup lies in the volume's last sector. It replaces the primary whenever the two differ, for
// the volume was found through it.
int RepairNtfsBootSector(Disk& disk, Partition& record) {
    if (record.size < disk.sectorSize) return 0;
    const Bytes primary = ReadBytes(disk, record.offset, kNtfsBootSize).value_or(Bytes(kNtfsBootSize));
    const std::optional<Bytes> readBackup =
        ReadBytes(disk, record.offset + record.size - disk.sectorSize, kNtfsBootSize);
    if (!readBackup) return 1;
    const Bytes& backup = *readBackup;
    Partition scratch = record;
    if (primary == backup || CheckNtfsBootSector(backup, scratch) != 0) return 0;
    if (!WriteFully(disk, backup, record.offset)) return 1;
    record.backupOffset = 0;
    return 0;
}

int WriteTableAndRepair(Disk& disk, PartList* list) {
    if (!disk.scheme->WritePartTable) return 0;
    const std::vector<Partition*> records = Records(list);
    const auto holdsData = [&](const Partition& record) {
        return disk.scheme == &partition_gpt ? gpt::HoldsData(record) : mbr::HoldsData(record);
    };
    // The bytes that a repair may write at the start of a volume of the new table that was found
    // through its backup; 0 for the others.
    const auto repairBytes = [&](const Partition& record) -> uint64_t {
        if (record.backupOffset == 0 || !holdsData(record)) return 0;
        if (record.fsKind == kFsFat32) return kFatRegionSectors * uint64_t{disk.sectorSize};
        return record.fsKind == kFsNtfs ? kNtfsBootSize : 0;
    };

    // A repair must not write into another volume of the table: one that reaches into its start from
    // before, or the next one, when it begins among the bytes written.
    std::vector<const Partition*> volumes;
    for (const Partition* record : records) {
        if (holdsData(*record) && record->size != 0) volumes.push_back(record);
    }
    std::ranges::stable_sort(volumes, {}, &Partition::offset);
    uint64_t reached = 0;
    for (size_t index = 0; index < volumes.size(); ++index) {
        const Partition& volume = *volumes[index];
        if (const uint64_t bytes = repairBytes(volume)) {
            const bool next =
                index + 1 < volumes.size() && volumes[index + 1]->offset - volume.offset < bytes;
            if (reached > volume.offset || next) return 0;
        }
        reached = std::max(reached, EndOf(volume));
    }

    if (disk.scheme->WritePartTable(&disk, list, 0) != 0) return 0;
    bool repaired = true;
    for (Partition* record : records) {
        if (!repairBytes(*record)) continue;
        const int result = record->fsKind == kFsFat32 ? RepairFat32BootSector(disk, *record)
                                                      : RepairNtfsBootSector(disk, *record);
        repaired = result == 0 && repaired;
    }
    return repaired ? 1 : 0;
}

}  // namespace lostpart
