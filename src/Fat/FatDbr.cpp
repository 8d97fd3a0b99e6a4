/*
 * Recognizes a FAT boot sector by its type text and reads its fields into a FatDbrInfo. Validation
 * and parsing are separate and both start from FatTypeOf, which decides at which offsets the
 * remaining fields lie. ParseFatVolume joins the two and adds the sector size check, while CFatDBR
 * offers them to callers that hold a plain pointer. No state is kept between calls.
 */
#include "Fat/FatDbr.h"

#include <bit>

namespace lostpart {

// All eight bytes count, trailing spaces included. The FAT12 and FAT16 place is looked at first,
// so it decides if both places hold a type text.
FatType FatTypeOf(ByteView sector) {
    using namespace FatBoot;
    if (sector.Text(kType16) == "FAT12   ") return kFatType12;
    if (sector.Text(kType16) == "FAT16   ") return kFatType16;
    if (sector.Text(kType32) == "FAT32   ") return kFatType32;
    return kFatTypeNone;
}

bool IsValidFatBootRecord(ByteView sector) {
    using namespace FatBoot;
    const FatType type = FatTypeOf(sector);
    if (type == kFatTypeNone) return false;

    const uint32_t fatCount = sector.Get(kFatCount);
    const uint32_t sectorsPerCluster = sector.Get(kSectorsPerCluster);
    if (fatCount != 1 && fatCount != 2) return false;
    // Allows 1, 2, 4 and so on up to 128; 0 has no bit set and fails here.
    if (!std::has_single_bit(sectorsPerCluster) || sectorsPerCluster > 128) return false;
    if (sector.Get(kSignature) != kSignatureValue) return false;

    if (type == kFatType32) {
        return sector.Get(kFatSize32) != 0 && sector.Get(kTotalSectors32) <= kMaxFat32Sectors;
    }
    const uint32_t bytesPerSector = sector.Get(kBytesPerSector);
    const uint32_t rootEntries = sector.Get(kRootEntries);
    // The zero test must stand before the remainder. The root has to fill whole sectors: 512
    // entries take 16384 bytes, 32 sectors of 512, while 100 entries take 3200 and leave 128 over.
    if (rootEntries > 2048 || bytesPerSector == 0 || rootEntries * 32 % bytesPerSector != 0) return false;
    if (sector.Get(kFatSize16) == 0) return false;
    if (type == kFatType12) return sector.Get(kTotalSectors16) <= kMaxFat12Sectors;
    const uint32_t total16 = sector.Get(kTotalSectors16);
    return (total16 != 0 ? total16 : sector.Get(kTotalSectors32)) <= kMaxFat16Sectors;
}

FatDbrInfo ParseFatBootRecord(ByteView sector) {
    using namespace FatBoot;
    // Starts at zero, so a field that the type lacks reads as 0. DataClusters relies on this: with
    // rootEntries 0 its one formula serves FAT32 too.
    FatDbrInfo info{};
    info.fatType = FatTypeOf(sector);
    if (info.fatType == kFatTypeNone) return info;

    info.bytesPerSector = sector.Get(kBytesPerSector);
    info.sectorsPerCluster = sector.Get(kSectorsPerCluster);
    info.reservedSectors = sector.Get(kReservedSectors);
    info.fatCount = sector.Get(kFatCount);
    info.firstFatSector = info.reservedSectors;
    if (info.fatType == kFatType32) {
        info.rootCluster = sector.Get(kRootCluster);
        info.fatSectors = sector.Get(kFatSize32);
        info.totalSectors = sector.Get(kTotalSectors32);
        info.backupBootSector = sector.Get(kBackupBootSector);
        info.volumeId = sector.Get(kVolumeId32);
    } else {
        const uint16_t total16 = sector.Get(kTotalSectors16);
        info.fatSectors = sector.Get(kFatSize16);
        // A 16-bit count of 0 says that the 32-bit field holds the size, as for a volume of 100000
        // sectors.
        info.totalSectors = total16 != 0 ? total16 : sector.Get(kTotalSectors32);
        info.rootEntries = sector.Get(kRootEntries);
        info.volumeId = sector.Get(kVolumeId16);
    }
    return info;
}

std::optional<FatDbrInfo> ParseFatVolume(ByteView sector, uint32_t diskSectorSize) {
    if (!IsValidFatBootRecord(sector)) return {};
    const FatDbrInfo info = ParseFatBootRecord(sector);
    if (info.bytesPerSector != diskSectorSize) return {};
    return info;
}

// Pairs with the new in CreateFatDBR. The interface's destructor is protected, so this is how a
// holder of an IFatDBR frees it, and the pointer is dead afterwards.
void CFatDBR::Release() { delete this; }

int CFatDBR::IsValidDBR(const uint8_t* sector) { return IsValidFatBootRecord({sector, FatBoot::kSize}); }

// Fields that the type does not have are left as they were: all but the type for a sector that is
// no FAT boot record, the backup boot sector for FAT12 and FAT16.
void CFatDBR::ParseDBR(const uint8_t* sector, FatDbrInfo* out) {
    const FatDbrInfo info = ParseFatBootRecord({sector, FatBoot::kSize});
    if (info.fatType == kFatTypeNone) {
        out->fatType = kFatTypeNone;
        return;
    }
    // Saved because the assignment replaces the whole digest. The other fields that a type lacks
    // do become 0, such as rootCluster on FAT12.
    const uint32_t backup = out->backupBootSector;
    *out = info;
    if (info.fatType != kFatType32) out->backupBootSector = backup;
}

IFatDBR* CreateFatDBR() { return new CFatDBR; }

}  // namespace lostpart
