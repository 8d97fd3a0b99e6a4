// exFAT boot regions, the main one and its backup twelve sectors later.
#include <optional>
#include <string>

#include "scan/Guid.h"
#include "scan/Recognisers/Label.h"
#include "scan/Recognisers/Recognisers.h"

namespace lostpart {
namespace {

namespace ExfatBoot {
constexpr Region kFileSystemName{3, 8};
constexpr Field<uint64_t> kPartitionOffset{64};
constexpr Field<uint64_t> kVolumeLength{72};
constexpr Field<uint32_t> kFatOffset{80};
constexpr Field<uint8_t> kBytesPerSectorShift{108};
constexpr Field<uint16_t> kSignature{510};
}  // namespace ExfatBoot

constexpr uint32_t kBootRegionSectors = 12;
constexpr uint8_t kFirstFatEntries[] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool IsExfatBoot(ByteView sector) {
    return sector.Get(ExfatBoot::kSignature) == 0xAA55 &&
           sector.Text(ExfatBoot::kFileSystemName) == "EXFAT   ";
}

// The bytes of a boot region, for sectors of 512 to 4096 bytes.
std::optional<uint64_t> BootRegionSize(ByteView sector) {
    const uint8_t shift = sector.Get(ExfatBoot::kBytesPerSectorShift);
    if (shift < 9 || shift > 12) return {};
    return uint64_t{kBootRegionSectors} << shift;
}

// Whether the FAT of a volume starting there begins where the boot sector places it.
bool FatBeginsAt(Disk& disk, ByteView sector, uint64_t volumeStart) {
    const uint64_t fat = uint64_t{sector.Get(ExfatBoot::kFatOffset)}
                         << sector.Get(ExfatBoot::kBytesPerSectorShift);
    const auto position = CheckedAdd(volumeStart, fat);
    uint8_t entries[sizeof kFirstFatEntries];
    return position && disk.PreadBuffer(&disk, entries, sizeof entries, *position) &&
           std::memcmp(entries, kFirstFatEntries, sizeof entries) == 0;
}

// The volume's own start tells the backup from the main region when it names one of the two places.
// Otherwise (not recorded, or left from where an image was made) the region is a backup when its
// FAT lies where the backup's volume would have it.
bool IsBackupRegion(Disk& disk, ByteView sector, const Partition& record, uint64_t regionSize) {
    const uint64_t partitionOffset = sector.Get(ExfatBoot::kPartitionOffset);
    if (const auto start = CheckedMultiply(partitionOffset, disk.sectorSize); partitionOffset != 0 && start) {
        if (CheckedAdd(*start, regionSize) == record.offset) return true;
        if (*start == record.offset) return false;
    }
    return record.offset >= regionSize && FatBeginsAt(disk, sector, record.offset - regionSize) &&
           !FatBeginsAt(disk, sector, record.offset);
}

void SetExfatInfo(Partition& record) {
    SetLabel(record, "");
    SetInfoText(record, record.backupOffset ? "exFAT found using backup sector!" : "exFAT");
}

}  // namespace

int CheckExfatBoot(Disk& disk, ByteView sector, Partition& record) {
    const auto regionSize = BootRegionSize(sector);
    const auto size = CheckedMultiply(disk.sectorSize, sector.Get(ExfatBoot::kVolumeLength));
    if (!IsExfatBoot(sector) || !regionSize || !size) return 1;
    record.superblockOffset = 0;
    record.fsKind = kFsExFat;
    record.mbrType = 0x07;
    record.typeGuid = TypeGuid::kBasicData;
    record.superblockSize = static_cast<uint32_t>(*regionSize);
    record.size = *size;
    if (IsBackupRegion(disk, sector, record, *regionSize)) {
        record.backupOffset = *regionSize;
        record.offset -= *regionSize;
    }
    SetExfatInfo(record);
    return 0;
}

int ProbeExfat(Disk& disk, Partition& record) {
    Bytes sector(512);
    if (!disk.PreadBuffer(&disk, sector.data(), 512, record.offset) || !IsExfatBoot(sector)) return 1;
    record.fsKind = kFsExFat;
    SetExfatInfo(record);
    return 0;
}

}  // namespace lostpart
