#include "Fat/FatStd.h"

#include "Fat/FatDbr.h"
#include "Include/DiskIO.h"

using namespace lostpart;

IFatStd* GetFatStd() {
    static CFatStd fat;
    return &fat;
}

namespace lostpart {
namespace {

// The bytes with which every FAT begins: the media byte 0xF8 and the high bits of the first entry,
// alike for FAT12, FAT16 and FAT32.
constexpr Field<uint16_t> kFatHead{0};
constexpr uint16_t kFatHeadValue = 0xFFF8;

}  // namespace

int CFatStd::CheckFatTable(uint32_t diskNumber, uint64_t sector, const uint8_t* candidate) {
    // The search confirms its candidates with this, and must find them without the driver too.
    CDiskIO disk;
    if (!disk.OpenForReading(diskNumber, 0)) return 0;
    const uint32_t sectorSize = disk.SectorSize();
    Bytes boot(std::max<size_t>(sectorSize, FatBoot::kSize));
    if (!disk.Read(MutableByteView(boot).Sub(0, sectorSize), sector)) return 0;

    // A candidate that is a boot record speaks for the place, whatever lies there now: so a backup
    // is checked at its primary place without writing it there. All that counts is in its first 512
    // bytes.
    if (candidate && IsValidFatBootRecord({candidate, FatBoot::kSize})) {
        std::copy_n(candidate, FatBoot::kSize, boot.begin());
    } else if (!IsValidFatBootRecord(boot)) {
        return 0;
    }

    const auto fatSector = CheckedAdd(sector, ParseFatBootRecord(boot).reservedSectors);
    Bytes fat(sectorSize);
    return fatSector && disk.Read(fat, *fatSector) && ByteView(fat).Get(kFatHead) == kFatHeadValue;
}

}  // namespace lostpart
