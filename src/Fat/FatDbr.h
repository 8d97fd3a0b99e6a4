// The FAT boot sector: whether 512 bytes are a FAT12, FAT16 or FAT32 boot record, and the digest of
// the fields that the engine works with. No I/O.
#pragma once

#include <optional>

#include "Base/Bytes.h"
#include "Engine/BiosParameterBlock.h"
#include "lostpart/fat.h"

namespace lostpart {

namespace FatBoot {
using namespace Bpb;
constexpr size_t kSize = 512;
constexpr Region kOemName{3, 8};

constexpr uint8_t kExtendedSignatureValue = 0x29;

// FAT12 and FAT16.
constexpr Field<uint8_t> kDriveNumber16{36};
constexpr Field<uint8_t> kDirty16{37};
constexpr Field<uint8_t> kExtendedSignature16{38};
constexpr Field<uint32_t> kVolumeId16{39};
constexpr Region kLabel16{43, 11};
constexpr Region kType16{54, 8};

// FAT32.
constexpr Field<uint32_t> kFatSize32{36};
constexpr Field<uint16_t> kFlags32{40};
constexpr Field<uint16_t> kVersion32{42};
constexpr Field<uint32_t> kRootCluster{44};
constexpr Field<uint16_t> kFsInfoSector{48};
constexpr Field<uint16_t> kBackupBootSector{50};
constexpr Region kReserved32{52, 12};
constexpr Field<uint8_t> kDriveNumber32{64};
constexpr Field<uint8_t> kDirty32{65};
constexpr Field<uint8_t> kExtendedSignature32{66};
constexpr Field<uint32_t> kVolumeId32{67};
constexpr Region kLabel32{71, 11};
constexpr Region kType32{82, 8};
}  // namespace FatBoot

// The FAT32 sector that keeps the free-cluster count and where to look for a free cluster.
namespace FsInfo {
constexpr Region kLeadSignature{0, 4};
constexpr Region kStructureSignature{484, 4};
constexpr Field<uint32_t> kFreeClusters{488};
constexpr Field<uint32_t> kNextFree{492};
constexpr Field<uint32_t> kTrailSignature{508};
constexpr uint32_t kTrailValue = 0xAA550000;
}  // namespace FsInfo

// The largest volumes that a boot record of each type may state, in sectors.
constexpr uint32_t kMaxFat12Sectors = 32130;
constexpr uint32_t kMaxFat16Sectors = 8385930;
constexpr uint32_t kMaxFat32Sectors = 4294959636;

// Sector positions are relative to the partition's first sector.
struct FatDbrInfo {
    uint32_t bytesPerSector;
    uint32_t sectorsPerCluster;
    uint32_t reservedSectors;
    uint32_t rootCluster;  // FAT32
    uint32_t fatCount;
    uint32_t fatSectors;  // of one FAT
    uint32_t firstFatSector;
    uint32_t totalSectors;
    uint32_t rootEntries;       // FAT12 and FAT16
    uint32_t backupBootSector;  // FAT32
    uint32_t fatType;           // a FatType
    uint32_t volumeId;
};
static_assert(sizeof(FatDbrInfo) == 48);

class IFatDBR {
public:
    virtual void Release() = 0;
    // Reads 512 bytes.
    virtual int IsValidDBR(const uint8_t* sector) = 0;
    // Fills the digest by the type text alone, without validating. A sector that names no FAT type
    // only sets fatType, to kFatTypeNone.
    virtual void ParseDBR(const uint8_t* sector, FatDbrInfo* out) = 0;
    virtual int CheckFat() = 0;

protected:
    ~IFatDBR() = default;
};

class CFatDBR final : public IFatDBR {
public:
    void Release() override;
    int IsValidDBR(const uint8_t* sector) override;
    void ParseDBR(const uint8_t* sector, FatDbrInfo* out) override;
    int CheckFat() override { return 1; }
};

// On the heap; the caller releases it.
IFatDBR* CreateFatDBR();

// The same, for those who hold the bytes in a view.
FatType FatTypeOf(ByteView sector);
bool IsValidFatBootRecord(ByteView sector);
FatDbrInfo ParseFatBootRecord(ByteView sector);

// The digest of a boot record that the engine may compute with: valid, and of the disk's sector
// size, so that its sector numbers are the disk's.
std::optional<FatDbrInfo> ParseFatVolume(ByteView sector, uint32_t diskSectorSize);

}  // namespace lostpart
