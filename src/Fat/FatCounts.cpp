// The FAT object's own computations: sectors in use, sectors of a fresh volume's structures.
#include "Fat/FatDbr.h"
#include "Fat/FatEntries.h"
#include "Fat/FatStd.h"
#include "Include/DiskIO.h"
#include "lostpart/volumes.h"

namespace lostpart {
namespace {

// A volume's layout in its own sectors, from a boot record that ParseFatVolume accepted.
struct Layout {
    explicit Layout(const FatDbrInfo& info)
        : bytesPerSector(info.bytesPerSector),
          sectorsPerCluster(info.sectorsPerCluster),
          reserved(info.reservedSectors),
          fats(uint64_t{info.fatCount} * info.fatSectors),
          rootSectors(uint64_t{info.rootEntries} * 32 / info.bytesPerSector),
          total(info.totalSectors) {}

    uint64_t System() const { return reserved + fats + rootSectors; }

    // Used and free clusters add up to no more than the volume, give or take the entries that the
    // last sector of a FAT may hold beyond its end; a sector of less than 4 bytes holds none.
    bool IsConsistent(uint64_t used, uint64_t freeSectors) const {
        const uint64_t slack = std::max<uint64_t>(bytesPerSector / 4, 1) - 1;
        return used + freeSectors <= total + slack * sectorsPerCluster;
    }

    uint64_t bytesPerSector;
    uint64_t sectorsPerCluster;
    uint64_t reserved;
    uint64_t fats;
    uint64_t rootSectors;
    uint64_t total;
};

struct ClusterCount {
    uint64_t used = 0;
    uint64_t free = 0;
};

// Counts the entries of the clusters from 2 on, as far as the first FAT holds them, all 32 bits of
// them; nothing when a piece does not read, since a partial count would pass for a whole one.
std::optional<ClusterCount> CountFat(const CDiskIO& disk, const FatDbrInfo& info, uint64_t clusters) {
    ClusterCount count;
    const bool read = ForEachFatEntry(disk, info, clusters + 2, 1024 * uint64_t{disk.SectorSize()},
                                      [&](uint64_t entry, uint32_t value) {
                                          if (entry >= 2) ++(value ? count.used : count.free);
                                      });
    if (!read) {
        Log("%s: Failed to read sector!");
        return {};
    }
    return count;
}

// What the mounted volume says is in use; nothing when it cannot tell.
std::optional<uint64_t> UsedByVolume(uint32_t disk, uint64_t start, const Layout& layout,
                                     uint32_t* consistent) {
    UniqueHandle volume(GetVol()->OpenDevVolume(disk, start, GENERIC_READ));
    if (!volume) {
        Log("%s: Failed to open volume by ZwCreateFile.");
        return {};
    }
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
    const bool answered = GetSys()->GetDiskFreeSpace2(volume.Get(), nullptr, &totalBytes, &freeBytes);
    volume.Reset();
    if (!answered || freeBytes > totalBytes) {
        Log("%s: Get the used sector of volume by GetDiskFreeSpace2 failed.");
        return {};
    }
    const auto clusterSectors = [&](uint64_t bytes) {
        return bytes / layout.bytesPerSector / layout.sectorsPerCluster * layout.sectorsPerCluster;
    };
    const uint64_t used =
        layout.rootSectors + clusterSectors(totalBytes - freeBytes) + layout.fats + layout.reserved;
    if (consistent) *consistent = layout.IsConsistent(used, clusterSectors(freeBytes));
    return used;
}

}  // namespace

uint64_t CFatStd::GetUsedSectors(uint32_t diskNumber, uint64_t start, uint32_t* consistent, int scanFat) {
    CDiskIO disk;
    if (!disk.Open(diskNumber, start)) {
        Log("%s: Failed to open DISK(%d) to get used sectors", diskNumber);
        return 0;
    }
    Bytes boot(std::max<size_t>(disk.SectorSize(), FatBoot::kSize));
    if (!disk.Read(MutableByteView(boot).Sub(0, disk.SectorSize()), 0)) {
        Log("%s: Failed to read sector!");
        return 0;
    }
    // The record's sector numbers are read as the disk's sectors; another size would misplace the FAT.
    const auto info = ParseFatVolume(boot, disk.SectorSize());
    if (!info) {
        Log("%s: Invalid DBR");
        return 0;
    }
    const Layout layout(*info);

    // One question to the system costs less than reading the FAT.
    if (info->fatType == kFatType32 && !scanFat) {
        const auto used = UsedByVolume(diskNumber, start, layout, consistent);
        if (used.value_or(0) != 0) return *used;
    }

    if (layout.total <= layout.System()) {
        Log("%s: Invalid file system.");
        return 0;
    }
    const auto count = CountFat(disk, *info, (layout.total - layout.System()) / layout.sectorsPerCluster);
    if (!count) return 0;
    const uint64_t used = layout.System() + layout.sectorsPerCluster * count->used;
    if (consistent) *consistent = layout.IsConsistent(used, layout.sectorsPerCluster * count->free);
    return used;
}

uint32_t CalcFatSectors(uint32_t disk, uint64_t totalSectors, uint32_t sectorsPerCluster,
                        uint32_t reservedSectors, int fatType) {
    const double clusterBytes = double(sectorsPerCluster) * GetDiskSectorSize(disk);
    const double data = double(totalSectors) - reservedSectors;
    // Two FATs share what the root directory of 512 entries leaves with the clusters.
    double sectors = 0;
    switch (fatType) {
        case kFatType32: sectors = data * 4.0 / (clusterBytes + 8.0); break;
        case kFatType12: sectors = (data - 32) * 1.5 / (clusterBytes + 3.0); break;
        case kFatType16: sectors = (data - 32) * 2 / (clusterBytes + 4.0); break;
        default: return 0;
    }
    sectors += 0.999999;
    return sectors <= 0 ? 0 : sectors >= double(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(sectors);
}

uint32_t CFatStd::GetSystemSectors(uint32_t disk, uint64_t totalSectors, uint16_t sectorsPerCluster,
                                   int fatType) {
    switch (fatType) {
        case kFatType32:
            return sectorsPerCluster +
                   2 * CalcFatSectors(disk, totalSectors, sectorsPerCluster, 32, fatType) + 32;
        case kFatType12:
        case kFatType16: return 2 * CalcFatSectors(disk, totalSectors, sectorsPerCluster, 1, fatType) + 33;
        default: return 0;
    }
}

}  // namespace lostpart
