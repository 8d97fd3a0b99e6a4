// The NTFS boot sector: sector 0 of the volume, the $Boot file.
#pragma once

#include <optional>

#include "Base/Bytes.h"
#include "Engine/BiosParameterBlock.h"
#include "Include/DiskIO.h"
#include "lostpart/ntfs.h"

namespace lostpart {

namespace NtfsBootSector {
using namespace Bpb;
constexpr size_t kSize = 512;
constexpr Region kOemId{3, 8};
constexpr Field<uint64_t> kTotalSectors{0x28};
constexpr Field<uint64_t> kMftCluster{0x30};
constexpr Field<uint64_t> kMftMirrCluster{0x38};
constexpr Field<int8_t> kClustersPerFileRecord{0x40};
constexpr Field<int8_t> kClustersPerIndexRecord{0x44};
constexpr Field<uint64_t> kSerialNumber{0x48};
constexpr std::string_view kOemIdValue{"NTFS    "};
}  // namespace NtfsBootSector

// File records are read whole into buffers of this size, so no boot sector may ask for more.
constexpr uint32_t kSmallestFileRecord = 1024;
constexpr uint32_t kLargestFileRecord = 16 * kKiB;

constexpr bool IsSupportedRecordSize(uint64_t size) {
    return size >= kSmallestFileRecord && size <= kLargestFileRecord && std::has_single_bit(size);
}

// A sectors-per-cluster byte of 240 or more is a shift in newer systems; here it counts as 0.
constexpr uint32_t SectorsPerCluster(uint8_t byte) { return byte < 240 ? byte : 0; }
inline uint32_t SectorsPerCluster(const NtfsDbrInfo& info) {
    return SectorsPerCluster(info.sectorsPerCluster);
}

class CNtfsDBR final : public INtfsDBR {
public:
    void Release() override { delete this; }
    uint32_t IsValidDBR(const uint8_t* sector) override;
    void ParseDBR(const uint8_t* sector, NtfsDbrInfo* out) override;
    uint32_t CheckMft(const uint8_t* sector, uint32_t disk, uint64_t startSector, HANDLE volume) override;

    // The same on a boot sector of at least 512 bytes; fewer read as zeros.
    static bool IsValid(ByteView sector);
    static NtfsDbrInfo Parse(ByteView sector);
};

// Where a cluster of the volume lies on the disk, counted from the volume's first sector: nothing
// when the sum does not fit.
std::optional<uint64_t> ClusterToSector(const NtfsDbrInfo& info, uint64_t cluster);

// Where the boot sector puts the first $MFT record, in sectors from the volume's first, and its size:
// nothing unless the record is of a supported size that is whole sectors of the disk.
struct MftRecordPlace {
    uint64_t sector;
    uint32_t size;
};
std::optional<MftRecordPlace> LocateFirstMftRecord(const NtfsDbrInfo& info, uint32_t sectorSize);

// Opens a volume for reading: through the caller's handle on the volume when one is given, else by disk
// number, based at start, and without the disk-access driver when it is missing.
bool OpenVolumeForReading(CDiskIO& disk, uint32_t number, uint64_t start, HANDLE volume);

// The boot sector of the volume whose first sector is the disk's base; nothing when it does not read.
std::optional<Bytes> ReadBootSector(const CDiskIO& disk);

// The file-record size of the volume, at least 1024 bytes, and 1024 whenever the boot sector does not
// read or gives a size that is not supported. A given handle is one on the volume, and start is then
// not used.
uint32_t GetNtfsFileRecordSize(uint32_t disk, uint64_t start, HANDLE volume);

}  // namespace lostpart
