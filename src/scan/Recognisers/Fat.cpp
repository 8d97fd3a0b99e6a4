// FAT12, FAT16 and FAT32 boot sectors.
#include <optional>

#include "Fat/FatDbr.h"
#include "scan/Guid.h"
#include "scan/Recognisers/Label.h"
#include "scan/Recognisers/Recognisers.h"
#include "scan/Schemes/Geometry.h"

namespace lostpart {
namespace {

namespace DirectoryEntry {
constexpr size_t kSize = 32;
constexpr Region kName{0, 11};
constexpr Field<uint8_t> kFirstByte{0};
constexpr Field<uint8_t> kAttributes{11};
}  // namespace DirectoryEntry

constexpr uint8_t kVolumeLabelAttribute = 0x08;
// Includes the volume label bit, so a long name entry would pass for a label unless all four bits
// are compared.
constexpr uint8_t kLongNameAttributes = 0x0F;
constexpr uint8_t kDeletedEntry = 0xE5;

// The boot sector's counts, where a 16-bit field that is zero has given way to its 32-bit
// counterpart.
struct FatLayout {
    uint32_t bytesPerSector;
    uint32_t sectorsPerCluster;
    uint32_t fatCount;
    uint32_t reservedSectors;
    uint32_t rootEntries;
    uint32_t fatSectors;
    uint32_t totalSectors;
    // Derived rather than read: ReadLayout sets it once the metadata is known to fit.
    uint64_t clusters;
};

bool IsClusterSize(uint32_t sectors) {
    return sectors != 0 && sectors <= 128 && std::has_single_bit(sectors);
}

// The layout that the boot sector states, when the basic fields are plausible for this disk.
std::optional<FatLayout> ReadLayout(const Disk& disk, ByteView sector) {
    using namespace FatBoot;
    const uint8_t jump = sector.Get(kJumpOpcode);
    const uint8_t media = sector.Get(kMedia);
    const uint32_t fatCount = sector.Get(kFatCount);
    FatLayout layout{sector.Get(kBytesPerSector),
                     sector.Get(kSectorsPerCluster),
                     fatCount,
                     sector.Get(kReservedSectors),
                     sector.Get(kRootEntries),
                     sector.Get(kFatSize16) ? sector.Get(kFatSize16) : sector.Get(kFatSize32),
                     sector.Get(kTotalSectors16) ? sector.Get(kTotalSectors16) : sector.Get(kTotalSectors32),
                     0};
    if (sector.Get(kSignature) != kSignatureValue) return {};
    // Either a short jump followed by a NOP (EB xx 90) or a near jump (E9).
    if (!(jump == 0xEB && sector.Get(kJumpNop) == 0x90) && jump != 0xE9) return {};
    if (fatCount != 1 && fatCount != 2) return {};
    if (!IsClusterSize(layout.sectorsPerCluster)) return {};
    if (media != 0xF0 && media < 0xF8) return {};
    // The divisions by this size, here and in the callers, rely on it not being zero.
    if (layout.bytesPerSector == 0 || layout.bytesPerSector != disk.sectorSize) return {};

    const uint32_t bps = layout.bytesPerSector;
    // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, which take 14 sectors
    // of 512.
    const uint64_t rootSectors = (uint64_t{layout.rootEntries} * 32 + bps - 1) / bps;
    const uint64_t metadata = rootSectors + uint64_t{fatCount} * layout.fatSectors + layout.reservedSectors;
    // Keeps the subtraction below from wrapping.
    if (metadata > layout.totalSectors) return {};
    // A volume of 2880 sectors with 1 reserved sector, two FATs of 9 and 14 root sectors has 33
    // sectors of metadata, which leaves 2847 clusters of one sector.
    layout.clusters = (layout.totalSectors - metadata) / layout.sectorsPerCluster;
    return layout;
}

// The kind that the cluster count makes of the volume, and the bytes its FAT must have.
std::optional<std::pair<FsKind, uint64_t>> KindOf(const FatLayout& layout, ByteView sector) {
    using namespace FatBoot;
    const uint64_t clusters = layout.clusters;
    const uint64_t bps = layout.bytesPerSector;
    // Sixteen entries of 32 bytes fill 512 bytes.
    const bool rootFits = layout.rootEntries != 0 && layout.rootEntries % 16 == 0;
    const uint16_t fatSize16 = sector.Get(kFatSize16);
    if (clusters < 4085) {
        if (!rootFits || fatSize16 == 0 || fatSize16 > 256) return {};
        // An entry takes one and a half bytes. Adding a sector's worth of entries makes the
        // caller's truncating division round up: 2847 clusters give (2847 + 341 + 1) * 3 / 2 =
        // 4783 bytes, which is 9 sectors of 512.
        return std::pair{kFsFat12, (clusters + 2 * bps / 3 + 1) * 3 / 2};
    }
    if (clusters < 65525) {
        if (!rootFits || fatSize16 == 0) return {};
        // The same rounding with entries of two bytes.
        return std::pair{kFsFat16, (clusters + bps / 2 + 1) * 2};
    }
    const uint32_t rootCluster = sector.Get(kRootCluster);
    // FAT32 leaves these 16-bit fields and the root entry count at zero.
    if (sector.Get(kTotalSectors16) != 0 || fatSize16 != 0 || layout.rootEntries != 0) return {};
    // Clusters are numbered from 2, so 70000 of them run from 2 to 70001.
    if (rootCluster < 2 || rootCluster >= clusters + 2) return {};
    return std::pair{kFsFat32, (clusters + bps / 4 + 1) * 4};
}

// Where the root directory's first cluster begins on the disk.
std::optional<uint64_t> RootDirectoryPosition(const Disk& disk, const Partition& record, ByteView sector) {
    using namespace FatBoot;
    // The caller makes sure that the root cluster is at least 2, or the subtraction would wrap.
    const uint64_t rootSector = sector.Get(kReservedSectors) +
                                uint64_t{sector.Get(kFatCount)} * sector.Get(kFatSize32) +
                                uint64_t{sector.Get(kRootCluster) - 2} * sector.Get(kSectorsPerCluster);
    const auto relative = CheckedMultiply(rootSector, disk.sectorSize);
    return relative ? CheckedAdd(record.offset, *relative) : std::nullopt;
}

// The name in the last label entry before the directory's end; empty when there is none.
std::string_view LabelEntryName(ByteView entries, uint64_t count) {
    std::string_view name;
    for (uint64_t index = 0; index < count; ++index) {
        const ByteView entry = entries.Sub(index * DirectoryEntry::kSize, DirectoryEntry::kSize);
        const uint8_t attributes = entry.Get(DirectoryEntry::kAttributes);
        const uint8_t first = entry.Get(DirectoryEntry::kFirstByte);
        // A label entry has the label bit but not all four long name bits, and its first byte does
        // not mark it as deleted.
        if ((attributes & kVolumeLabelAttribute) &&
            (attributes & kLongNameAttributes) != kLongNameAttributes && first != kDeletedEntry) {
            name = entry.Text(DirectoryEntry::kName);
        }
        // A first byte of zero ends the directory; what follows is not in use.
        if (first == 0) break;
    }
    return name;
}

// The label entry of the root directory's first cluster, else the boot sector's.
void SetFat32Label(Disk& disk, Partition& record, ByteView sector) {
    // Cleared first, so that the test at the end sees only what this call has found.
    SetLabel(record, "");
    const uint32_t sectorsPerCluster = sector.Get(FatBoot::kSectorsPerCluster);
    // Limits the buffer to 128 sectors and meets the precondition of RootDirectoryPosition.
    if (IsClusterSize(sectorsPerCluster) && sector.Get(FatBoot::kRootCluster) >= 2) {
        const auto position = RootDirectoryPosition(disk, record, sector);
        Bytes cluster(uint64_t{sectorsPerCluster} * disk.sectorSize);
        const auto count = static_cast<uint32_t>(cluster.size());
        if (position && disk.PreadBuffer(&disk, cluster.data(), count, *position)) {
            SetFatLabel(record, LabelEntryName(cluster, uint64_t{sectorsPerCluster} * 16));
        }
    }
    // Reached with an empty label after a failed read, without a label entry, or when SetFatLabel
    // refused the name.
    if (record.volumeLabel[0] == '\0') SetFatLabel(record, sector.Text(FatBoot::kLabel32));
}

// Needs record.fsKind, so CheckFatBootSector has to run first.
void SetFatInfo(Disk& disk, ByteView sector, Partition& record) {
    using namespace FatBoot;
    SetInfoText(record, record.fsKind == kFsFat12 ? "FAT12" : record.fsKind == kFsFat16 ? "FAT16" : "FAT32");
    if (record.fsKind == kFsFat32) return SetFat32Label(disk, record, sector);
    SetLabel(record, "");
    // This signature value says that the extended fields, the label among them, are present.
    if (sector.Get(kExtendedSignature16) == 0x29) SetFatLabel(record, sector.Text(kLabel16));
}

}  // namespace

// Gives 0 when the sector is accepted and 1 otherwise. The kind is stored before the last two
// tests, so a refused record may have it changed.
int CheckFatBootSector(const Disk& disk, ByteView sector, Partition& record) {
    const auto layout = ReadLayout(disk, sector);
    if (!layout) return 1;
    const auto kind = KindOf(*layout, sector);
    if (!kind) return 1;
    record.fsKind = kind->first;
    // A record size of zero sets no limit.
    if (record.size != 0 && layout->totalSectors > record.size / layout->bytesPerSector) return 1;
    // True, and so 1, when the FAT is too short to have an entry for every cluster.
    return layout->fatSectors < kind->second / layout->bytesPerSector;
}

int CheckFatAtSector(Disk& disk, ByteView sector, Partition& record) {
    if (CheckFatBootSector(disk, sector, record)) return 1;
    const uint32_t bps = sector.Get(FatBoot::kBytesPerSector);
    const uint16_t total16 = sector.Get(FatBoot::kTotalSectors16);
    record.superblockOffset = 0;
    record.backupOffset = 0;
    record.superblockSize = 512;
    // Replaces the size that the record came with by the one the boot sector states.
    record.size = uint64_t{bps} * (total16 ? total16 : sector.Get(FatBoot::kTotalSectors32));
    SetFatInfo(disk, sector, record);

    const Geometry geometry = Geometry::Of(disk);
    // Judged by the volume's last byte, since a volume may begin below the limit and end above it.
    const bool belowCylinder1025 =
        geometry.CylinderOf(geometry.SectorOf(record.offset + record.size - 1)) < 1025;
    switch (record.fsKind) {
        case kFsFat12: record.mbrType = 0x01; break;
        // A 16-bit sector count gives 0x04 wherever the volume lies; only the larger ones depend
        // on the cylinder.
        case kFsFat16: record.mbrType = total16 ? 0x04 : belowCylinder1025 ? 0x06 : 0x0E; break;
        default:
            record.mbrType = belowCylinder1025 ? 0x0B : 0x0C;
            record.typeCodeA = 13;
            break;
    }
    // Reads the label that SetFatInfo has just stored, so it must stay after that call.
    const bool efi = record.fsKind == kFsFat32 && std::string_view(record.volumeLabel) == "EFI";
    record.typeGuid = efi ? TypeGuid::kEfiSystem : TypeGuid::kBasicData;
    return 0;
}

// Unlike CheckFatAtSector, keeps the record's size and types: the size serves as a limit, and only
// the kind and the texts are set.
int ProbeFat(Disk& disk, Partition& record) {
    Bytes region(3 * uint64_t{disk.sectorSize});
    if (!disk.PreadBuffer(&disk, region.data(), static_cast<uint32_t>(region.size()), record.offset))
        return 1;
    if (CheckFatBootSector(disk, region, record)) return 1;
    SetFatInfo(disk, region, record);
    return 0;
}

}  // namespace lostpart
