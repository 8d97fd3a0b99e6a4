/*
 * Turns a FAT volume into a list of sector runs and carries those runs from source to target. Move
 * drives the steps in a fixed order: open both ends, check the boot record, build m_extents from
 * the first FAT, copy, then patch the copy's hidden sector count if asked. Positions in m_info and
 * m_extents count from the volume's first sector, so they fit both ends unchanged. The whole list
 * must exist before the first write, because an overlapping target can overwrite the FAT it comes
 * from.
 */
#include "Fat/FatCpy.h"

#include <bit>

#include "Engine/SectorCopy.h"
#include "Fat/FatEntries.h"

namespace lostpart {
namespace {

constexpr uint64_t kFatPieceBytes = 8 * kMiB;
// ReadUsedExtents compares this pointer, not the text, to tell a run of clusters from the system
// areas. Every cluster run must therefore use this constant and not a literal of its own.
constexpr const char* kContentFailure = "%s: copy the content of file system to fail.";

// Whether a cluster's entry says that it holds data. A FAT16 bad mark counts as data; on FAT12 and
// FAT32 the bad cluster is left out.
bool IsUsed(uint32_t entry, uint32_t fatType) {
    switch (fatType) {
        case kFatType12: return entry != 0 && entry != kFat12BadCluster;
        case kFatType16: return entry != 0;
        default: {
            // The top four bits are reserved on FAT32: an entry of 0xF0000000 masks to 0 and is a
            // free cluster.
            const uint32_t value = entry & kFat32EntryMask;
            return value != 0 && value != kFat32BadCluster;
        }
    }
}

}  // namespace

int CFatCpy::Move(FatCpyParam* param, IProgressCallback* progress) {
    m_param = *param;
    m_extents.clear();
    PhaseMeter meter(*progress);
    meter.SetCancelable(m_param.cancelable != 0);
    meter.BeginPhase(1.0);
    Log("%s: Begin move FAT Volume.");

    // The lambda gathers every early exit in one result, so that both disks are closed on failure
    // as well as on success.
    const bool moved = [&] {
        if (!OpenSource(meter) || !InitData(meter)) return Fail("%s: InitData to failed.");
        if (!CopyExtents(meter)) return Fail("%s: Exit copying fat partition.");
        return !m_param.setHiddenSectors || SetHiddenSectors(meter);
    }();
    m_source.Close();
    m_target.Close();
    if (!moved) return 0;
    meter.ClearTexts();
    Log("%s: End move FAT Volume.");
    return 1;
}

bool CFatCpy::OpenSource(PhaseMeter& meter) {
    // At a caller's handle the offset is 0: the handle's sector 0 has to be the volume's boot
    // sector.
    const bool opened = m_param.source == INVALID_HANDLE_VALUE
                            ? m_source.Open(m_param.sourceDisk, m_param.sourceStart)
                            : m_source.Borrow(m_param.source, 0);
    if (!opened) return meter.Fail(kStatusDiskNotOpened, "%s: Invalid handle.");
    if (!m_target.Open(m_param.targetDisk, m_param.targetStart))
        return meter.Fail(kStatusDiskNotOpened, "%s: Failed to open disk.");
    return true;
}

// Everything that can refuse the move is checked here, before the first write.
bool CFatCpy::InitData(PhaseMeter& meter) {
    const uint32_t sectorSize = m_source.SectorSize();
    // At least 512 bytes, because the boot record's fields are read at fixed offsets up to there.
    Bytes boot(std::max<size_t>(sectorSize, FatBoot::kSize));
    if (!m_source.Read(MutableByteView(boot).Sub(0, sectorSize), 0))
        return meter.Fail(kStatusInvalidFatBootRecord, "%s: Read DBR failed.");
    if (FatTypeOf(boot) == kFatTypeNone) return meter.Fail(kStatusInvalidFatBootRecord, "%s: Invalid DBR");
    m_info = ParseFatBootRecord(boot);

    // Zero has no bit set and is refused too, which keeps DataClusters from dividing by it.
    if (!std::has_single_bit(m_info.sectorsPerCluster))
        return meter.Fail(kStatusInvalidParameter, "%s: Invalid sectors per cluster: %d",
                          m_info.sectorsPerCluster);
    // The runs are counted in the volume's sectors and used as disk sectors at both ends, so all
    // three sizes must agree.
    if (m_info.bytesPerSector != sectorSize || m_target.SectorSize() != sectorSize)
        return meter.Fail(kStatusInvalidParameter,
                          "%s: Sector sizes differ: source %d, target %d, boot record %d", sectorSize,
                          m_target.SectorSize(), m_info.bytesPerSector);
    if (!IsValidFatBootRecord(boot)) return meter.Fail(kStatusInvalidFatBootRecord, "%s: Invalid DBR");

    const uint64_t total = m_info.totalSectors;
    if (!m_source.Holds(0, total))
        return meter.Fail(kStatusInvalidParameter, "%s: The source reaches past the end of its disk.");
    if (!m_target.Holds(0, total))
        return meter.Fail(kStatusInvalidParameter, "%s: The target reaches past the end of its disk.");
    // The target may overlap the source's FAT, so the runs are read before anything is written.
    return ReadUsedExtents(meter);
}

bool CFatCpy::ReadUsedExtents(PhaseMeter& meter) {
    const uint64_t reserved = m_info.reservedSectors;
    const uint64_t fats = uint64_t{m_info.fatCount} * m_info.fatSectors;
    const uint64_t root = uint64_t{m_info.rootEntries} * 32 / m_info.bytesPerSector;
    // The sector where cluster 2 begins. With 1 reserved sector, two FATs of 250 and 512 root
    // entries in 512-byte sectors it is 1 + 500 + 32 = 533. FAT32 has no fixed root, and its
    // rootEntries is 0.
    const uint64_t system = reserved + fats + root;
    if (system > m_info.totalSectors) return meter.Fail(kStatusInvalidParameter, "%s: Invalid file system.");
    m_extents.push_back({0, reserved, "%s: copy reserved sector failed."});
    m_extents.push_back({reserved, fats, "%s: copy FAT table failed."});
    if (m_info.fatType != kFatType32)
        m_extents.push_back({reserved + fats, root, "%s: CopyFat12or16RootDir failed."});

    const uint64_t clusterSectors = m_info.sectorsPerCluster;
    // Joins clusters that follow each other: at 8 sectors each, clusters 5, 6 and 7 become one run
    // of 24 sectors from system + 24. Needs a list that is not empty, and entries in ascending
    // order.
    const auto add = [&](uint64_t first, uint64_t count) {
        Extent& last = m_extents.back();
        if (last.failure == kContentFailure && last.first + last.count == first)
            last.count += count;
        else
            m_extents.push_back({first, count, kContentFailure});
    };
    // Only the entries of real clusters: a FAT's last sector may hold more than the volume has.
    const bool read = ForEachFatEntry(m_source, m_info, DataClusters(m_info) + 2, kFatPieceBytes,
                                      [&](uint64_t entry, uint32_t value) {
                                          // Entries 0 and 1 stand for no cluster, and entry - 2
                                          // would wrap for them.
                                          if (entry >= 2 && IsUsed(value, m_info.fatType))
                                              add(system + (entry - 2) * clusterSectors, clusterSectors);
                                      });
    if (!read)
        return meter.Fail(kStatusReadFailed, "%s: Failed to read sector for FAT%d FatTable!",
                          EntryBits(m_info.fatType));
    return true;
}

bool CFatCpy::CopyExtents(PhaseMeter& meter) {
    SectorCopy copy(m_source, m_target);
    copy.ReportTo(meter, m_param.sectors);
    // One direction holds for the order of the extents and for the sectors inside each. If the two
    // differed, an overlapping target could overwrite sectors that are still to be read.
    const bool fromLowEnd = SectorCopy::FromLowEnd(m_param.sourceStart, m_param.targetStart);
    const auto copyExtent = [&](const Extent& extent) {
        const EngineStatus status = copy.Copy(extent.first, extent.count, fromLowEnd);
        if (status == kStatusSuccess) return true;
        if (status == kStatusWriteFailed) meter.Fail(status, "%s: Copy data failed.");
        return Fail(extent.failure);
    };
    return fromLowEnd ? std::all_of(m_extents.begin(), m_extents.end(), copyExtent)
                      : std::all_of(m_extents.rbegin(), m_extents.rend(), copyExtent);
}

// The boot sector and, on FAT32, its backup, so that the two stay the same.
bool CFatCpy::SetHiddenSectors(PhaseMeter& meter) {
    const auto hidden = static_cast<uint32_t>(m_param.targetStart);
    const auto patch = [&](uint64_t sector) {
        Bytes boot(m_target.SectorSize());
        if (!m_target.Read(boot, sector)) return meter.Fail(kStatusReadFailed, "%s: Read DBR failed.");
        // A sector without a FAT type text stays untouched and counts as success, so a missing
        // backup does not fail a finished copy.
        if (FatTypeOf(boot) == kFatTypeNone) return true;
        MutableByteView(boot).Set(FatBoot::kHiddenSectors, hidden);
        return m_target.Write(boot, sector) || meter.Fail(kStatusWriteFailed, "%s: Write DBR failed.");
    };
    const uint32_t backup = m_info.backupBootSector;
    // A backup number of 0 means none, and one beyond the reserved area would point into the FATs
    // or the data.
    const bool hasBackup = m_info.fatType == kFatType32 && backup > 0 && backup < m_info.reservedSectors;
    return patch(0) && (!hasBackup || patch(backup));
}

}  // namespace lostpart
