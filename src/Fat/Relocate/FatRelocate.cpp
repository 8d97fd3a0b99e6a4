#include "Fat/Relocate/FatRelocate.h"

#include <bit>

#include "Fat/ClusList.h"
#include "Fat/FatClusMgr.h"
#include "Fat/FatEntries.h"
#include "Fat/FatFormat.h"
#include "Fat/Relocate/FatTree.h"
#include "Fat/Relocate/RelocWriter.h"

namespace lostpart {
namespace {

constexpr uint64_t kWriteTestSector = 6;

bool IsClusterSize(uint64_t sectors) {
    return std::has_single_bit(sectors) && sectors <= kMaxSectorsPerCluster;
}

// A partition of `sectors` from `start` that lies wholly on the disk.
bool OnDisk(const CDiskIO& disk, uint64_t start, uint64_t sectors) { return disk.Holds(start, sectors); }

bool Overlap(uint64_t aStart, uint64_t aSectors, uint64_t bStart, uint64_t bSectors) {
    return aStart < bStart + bSectors && bStart < aStart + aSectors;
}

// What a resize and a resized copy check alike, before the first write.
std::optional<RelocGeometry> CheckResize(const FatResizeParam& param, const OldVolume& volume,
                                         PhaseMeter& meter) {
    const FatDbrInfo& old = volume.info;
    if (old.fatType != kFatType32) {
        meter.Fail(kStatusNotFat32, "%s: The fat12 or fat16 does not support to be resized.");
        return {};
    }
    if (param.oldSectorsPerCluster != old.sectorsPerCluster || !IsClusterSize(param.newSectorsPerCluster)) {
        meter.Fail(kStatusInvalidParameter, "%s: Invalid sectors per cluster: %d, then %d.",
                   param.oldSectorsPerCluster, param.newSectorsPerCluster);
        return {};
    }
    const bool extend =
        static_cast<int64_t>(param.newTotalSectors) > static_cast<int64_t>(param.oldTotalSectors);
    if (extend ? param.newSectorsPerCluster < old.sectorsPerCluster
               : param.newSectorsPerCluster > old.sectorsPerCluster) {
        meter.Fail(kStatusInvalidParameter, "%s: Don't support the feature when shrink the FAT32.");
        return {};
    }
    auto geometry =
        ResizeGeometry(old, param.startSector, param.newTotalSectors, param.newSectorsPerCluster, meter);
    if (geometry) geometry->media = ByteView(volume.reserved).Get(FatBoot::kMedia);
    return geometry;
}

// What every engine does first: the Init phase and the disk, on which the caller may still cancel.
bool BeginRun(PhaseMeter& meter, const LogFormat& banner, CDiskIO& disk, uint32_t diskNumber) {
    Log(banner);
    meter.BeginPhase(0.01);
    meter.EndPhase();
    if (!disk.Open(diskNumber, 0)) return meter.Fail(kStatusDiskNotOpened, "%s: Open disk failed.");
    meter.SetCancelable(true);
    return true;
}

}  // namespace

std::optional<OldVolume> ReadOldVolume(const CDiskIO& disk, uint64_t start, PhaseMeter& meter) {
    const uint32_t sectorSize = disk.SectorSize();
    Bytes boot(std::max<size_t>(sectorSize, FatBoot::kSize));
    if (!disk.Read(MutableByteView(boot).Sub(0, sectorSize), start)) {
        Log("%s: Failed to read sector!");
        meter.Fail(kStatusInvalidFatBootRecord, "%s: Failed to get old filesystem info.");
        return {};
    }
    if (!IsValidFatBootRecord(boot)) {
        Log("%s: Invalid DBR");
        meter.Fail(kStatusInvalidFatBootRecord, "%s: Failed to get old filesystem info.");
        return {};
    }
    OldVolume volume{ParseFatBootRecord(boot), {}};
    const FatDbrInfo& info = volume.info;
    if (info.bytesPerSector != sectorSize) {
        meter.Fail(kStatusInvalidParameter,
                   "%s: The boot record's sectors of %u bytes are not the disk's %u.", info.bytesPerSector,
                   sectorSize);
        return {};
    }
    if (!IsClusterSize(info.sectorsPerCluster)) {
        meter.Fail(kStatusInvalidParameter, "%s: Invalid sectors per cluster: %d", info.sectorsPerCluster);
        return {};
    }
    if (!OnDisk(disk, start, info.totalSectors)) {
        meter.Fail(kStatusInvalidParameter, "%s: The volume reaches past the end of its disk.");
        return {};
    }
    volume.reserved.resize(uint64_t{info.reservedSectors} * sectorSize);
    if (!disk.Read(volume.reserved, start)) {
        meter.Fail(kStatusReadFailed, "%s: Failed to read sector!");
        return {};
    }
    return volume;
}

bool TestWrite(const CDiskIO& disk, uint64_t sector, PhaseMeter& meter) {
    Bytes bytes(disk.SectorSize());
    if (!disk.Read(bytes, sector) || !disk.Write(bytes, sector)) {
        Log("%s: Failed to read sector!");
        return meter.Fail(kStatusInvalidFatBootRecord, "%s: Failed to get old filesystem info.");
    }
    return true;
}

bool RunRelocation(const RelocJob& job, PhaseMeter& meter) {
    CFatClusMgr allocator;
    if (!allocator.Init(job.sourceDisk, job.sourceStart, -1))
        return meter.Fail(kStatusFatClusterManagerFailed, "%s: Failed to init FatClusMgr");
    const uint64_t used = std::max<uint32_t>(1, allocator.GetUsedClusterCount());
    meter.BeginPhase(0.02);
    meter.EndPhase();
    if (meter.Cancelled()) return false;

    CClusList chains;
    if (!chains.Init(job.sourceDisk, job.sourceStart)) {
        return meter.Fail(static_cast<EngineStatus>(chains.GetLastError()), "%s: Failed to init ClusList.");
    }
    meter.BeginPhase(0.1);
    meter.SetTexts(TEXT("Filesystem Scanning..."), job.texts.scanning);
    FatTree tree;
    const FatVolumeView view{job.source, job.geometry.oldDataStart, job.old.sectorsPerCluster,
                             job.old.bytesPerSector};
    if (!tree.Build(view, chains, job.old.rootCluster, used, meter))
        return Fail("%s: Failed to build fdt tree.");
    chains.FreeFatWindow();
    meter.EndPhase();

    meter.BeginPhase(0.07);
    meter.SetTexts(TEXT("Filesystem Analysing..."), job.texts.analysing);
    RelocPlanner planner(job.geometry, tree, job.copy);
    planner.Init(allocator.Used());
    if (!planner.Plan(meter)) return Fail("%s: Failed to enum FDT node.");
    meter.EndPhase();

    RelocWriter writer(job.geometry, tree, planner, job.source, job.target, meter);
    if (!writer.CheckPlan()) return Fail("%s: Failed to enum FDT node.");
    // Everything that can refuse has been checked; the write test is the first write.
    if (job.writeTestSector && !TestWrite(job.target, *job.writeTestSector, meter)) return false;
    // From here on the volume is only whole again at the end; a copy leaves its source alone.
    meter.SetCancelable(job.copy);
    meter.BeginPhase(0.6);
    meter.SetTexts(TEXT("Data Moving..."), job.texts.moving);
    if (!writer.MoveData()) return Fail("%s: Failed to move data.");
    meter.EndPhase();

    meter.BeginPhase(job.convertPhase ? 0.08 : 0.1);
    meter.SetTexts(TEXT("File Items Updating..."), TEXT("Updating Files"));
    if (!writer.UpdateDirectories()) return Fail("%s: Update 1st Cluster Number on each file fail.");
    meter.EndPhase();

    if (job.convertPhase) {
        meter.BeginPhase(0.02);
        meter.SetTexts(TEXT("FAT Table Rewriting..."), TEXT("Writing FAT"));
        meter.EndPhase();
    }
    meter.BeginPhase(0.1);
    if (!writer.WriteFats()) return Fail("%s: Failed to write FAT table.");
    meter.EndPhase();

    meter.SetTexts(TEXT("DBR Rewriting..."), TEXT("Writing DBR"));
    if (meter.Cancelled()) return false;
    if (!writer.WriteReservedArea(job.oldReserved, {planner.NewFirstCluster(0), job.hiddenSectors}))
        return Fail("%s: Failed to write Reserved Sector.");
    meter.Host().SetProgress(100);
    return true;
}

int Relocate(const RelocJob& job, PhaseMeter& meter) {
    if (!RunRelocation(job, meter)) return Fail("%s: Error in resizing FAT.");
    meter.ClearTexts();
    meter.SetCancelable(true);
    return 1;
}

int CFatResize::Resize(FatResizeParam* param, IProgressCallback* progress) {
    PhaseMeter meter(*progress);
    CDiskIO disk;
    if (!BeginRun(meter, "--------Resize FAT32 Partition------------", disk, param->disk)) return 0;
    if (param->newTotalSectors == param->oldTotalSectors) return 1;
    meter.SetTexts(TEXT("Filesystem Initializing..."), TEXT("Init..."));

    const auto volume = ReadOldVolume(disk, param->startSector, meter);
    if (!volume) return 0;
    const auto geometry = CheckResize(*param, *volume, meter);
    if (!geometry) return 0;
    if (!OnDisk(disk, param->startSector, geometry->newTotal))
        return meter.Fail(kStatusInvalidParameter, "%s: The new volume reaches past the end of its disk.");
    if (meter.Cancelled()) return 0;

    return Relocate({.sourceDisk = param->disk,
                     .sourceStart = param->startSector,
                     .source = disk,
                     .target = disk,
                     .old = volume->info,
                     .oldReserved = volume->reserved,
                     .geometry = *geometry,
                     .copy = false,
                     .convertPhase = true,
                     .writeTestSector = param->startSector + kWriteTestSector,
                     .hiddenSectors = std::nullopt,
                     .texts = {TEXT("Working..."), TEXT("Analysing..."), TEXT("Moving Data")}},
                    meter);
}

int CFatCpyEx::Copy(FatResizeParam* param, IProgressCallback* progress) {
    PhaseMeter meter(*progress);
    CDiskIO source;
    CDiskIO target;
    if (!BeginRun(meter, "--------Copy FAT32 Partition------------", source, param->disk)) return 0;
    if (!target.Open(param->targetDisk, 0)) return meter.Fail(kStatusDiskNotOpened, "%s: Open disk failed.");
    if (param->newTotalSectors == param->oldTotalSectors) return 1;
    meter.SetTexts(TEXT("Filesystem Initializing..."), TEXT("Init..."));

    if (target.SectorSize() != source.SectorSize()) {
        return meter.Fail(kStatusInvalidParameter, "%s: Sector sizes differ: source %u, target %u.",
                          source.SectorSize(), target.SectorSize());
    }
    const auto volume = ReadOldVolume(source, param->startSector, meter);
    if (!volume) return 0;
    auto geometry = CheckResize(*param, *volume, meter);
    if (!geometry) return 0;
    geometry->targetStart = param->targetStart;
    // The units that the old FATs hold on the source are the target's to fill.
    geometry->unitsBeforeOldData = true;
    if (!OnDisk(target, param->targetStart, geometry->newTotal))
        return meter.Fail(kStatusInvalidParameter, "%s: The target reaches past the end of its disk.");
    if (param->targetDisk == param->disk &&
        Overlap(param->startSector, volume->info.totalSectors, param->targetStart, geometry->newTotal))
        return meter.Fail(kStatusInvalidParameter, "%s: The target overlaps the source.");
    if (meter.Cancelled()) return 0;

    return Relocate({.sourceDisk = param->disk,
                     .sourceStart = param->startSector,
                     .source = source,
                     .target = target,
                     .old = volume->info,
                     .oldReserved = volume->reserved,
                     .geometry = *geometry,
                     .copy = true,
                     .convertPhase = true,
                     .writeTestSector = std::nullopt,
                     .hiddenSectors = std::nullopt,
                     .texts = {TEXT("Working..."), TEXT("Analysing..."), TEXT("Moving Data...")}},
                    meter);
}

int CQuickMoveFat::Move(FatQuickMoveParam* param, IProgressCallback* progress) {
    PhaseMeter meter(*progress);
    CDiskIO disk;
    if (!BeginRun(meter, "--------Quickly Move FAT32 Partition------------", disk, param->disk)) return 0;
    if (param->oldStart == param->newStart) return 1;
    const uint32_t spc = param->sectorsPerCluster;
    // Signed: a move towards the disk's start has a negative distance.
    const int64_t distance = static_cast<int64_t>(param->newStart) - static_cast<int64_t>(param->oldStart);
    if (!IsClusterSize(spc) || distance % spc != 0)
        return meter.Fail(kStatusInvalidParameter, "%s: The start sector of the partition moved is wrong.");
    meter.SetTexts(TEXT("Filesystem Initializing..."), TEXT("Init..."));

    const auto volume = ReadOldVolume(disk, param->oldStart, meter);
    if (!volume) return 0;
    const FatDbrInfo& old = volume->info;
    if (old.fatType != kFatType32)
        return meter.Fail(kStatusNotFat32, "%s: The fat12 or fat16 does not support to be resized.");
    if (old.sectorsPerCluster != spc)
        return meter.Fail(kStatusInvalidParameter, "%s: Invalid sectors per cluster: %d", spc);

    RelocGeometry geometry;
    geometry.bytesPerSector = old.bytesPerSector;
    geometry.fatCount = old.fatCount;
    geometry.oldSpc = spc;
    geometry.newSpc = spc;
    geometry.oldReserved = old.reservedSectors;
    geometry.newReserved = old.reservedSectors;
    geometry.oldFatSectors = old.fatSectors;
    geometry.newFatSectors = old.fatSectors;
    geometry.media = static_cast<uint8_t>(
        volume->reserved.empty() ? 0xF8 : ByteView(volume->reserved).Get(FatBoot::kMedia));
    geometry.newTotal = param->totalSectors;
    const uint64_t system = old.reservedSectors + uint64_t{old.fatCount} * old.fatSectors;
    geometry.newClusters = param->totalSectors > system ? (param->totalSectors - system) / spc : 0;
    geometry.oldDataStart = param->oldStart + system;
    geometry.targetStart = param->newStart;
    geometry.unitShift = distance / spc;
    geometry.unitsBeforeOldData = true;
    if (geometry.newTotal > UINT32_MAX)
        return meter.Fail(kStatusInvalidParameter, "%s: The new size %I64d leaves no FAT32 volume.",
                          geometry.newTotal);
    if (!CheckNewVolume(geometry, old, meter)) return 0;
    if (!OnDisk(disk, param->newStart, geometry.newTotal))
        return meter.Fail(kStatusInvalidParameter, "%s: The moved volume reaches past the end of its disk.");
    if (meter.Cancelled()) return 0;

    const std::optional<uint32_t> hidden =
        param->setHiddenSectors ? std::optional(static_cast<uint32_t>(param->newStart)) : std::nullopt;
    return Relocate({.sourceDisk = param->disk,
                     .sourceStart = param->oldStart,
                     .source = disk,
                     .target = disk,
                     .old = old,
                     .oldReserved = volume->reserved,
                     .geometry = geometry,
                     .copy = false,
                     .convertPhase = false,
                     .writeTestSector = param->oldStart + kWriteTestSector,
                     .hiddenSectors = hidden,
                     .texts = {TEXT("Working"), TEXT("Analysing"), TEXT("Moving Data")}},
                    meter);
}

}  // namespace lostpart
