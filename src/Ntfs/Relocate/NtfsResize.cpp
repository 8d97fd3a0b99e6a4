#include "Ntfs/Relocate/NtfsResize.h"

#include <algorithm>

#include "Ntfs/Relocate/Relocation.h"

namespace lostpart {
namespace {

RelocationRequest RequestOf(const NtfsResizeParam& param) {
    RelocationRequest request{};
    request.disk = param.disk;
    request.start = param.startSector;
    request.volume = INVALID_HANDLE_VALUE;
    request.oldSectors = param.oldSectors;
    request.newSectors = param.newSectors;
    request.sectorsPerCluster = param.sectorsPerCluster;
    request.idleShortText = TEXT("Resizing...");
    request.movingShortFormat = TEXT("%s/%s");
    request.fragmentMessage = TEXT(
        "The volume has too much file fragment, please defragment at first or reserve free space of 2GB or "
        "more for the partition, and retry!");
    return request;
}

}  // namespace

int CNtfsResize::Resize(const NtfsResizeParam* param, IProgressCallback* progress) {
    Log("%s: --------Resize NTFS Partition------------");
    if (param->newSectors == param->oldSectors) return 1;
    RelocationRequest request = RequestOf(*param);
    const bool expanding = param->newSectors > param->oldSectors;
    request.caption = expanding ? TEXT("Extending volume") : TEXT("Shrinking volume");
    request.bitmapCaption = expanding ? TEXT("Extending volume (Process volume bitmap: %d%%)")
                                      : TEXT("Shrinking volume (Process volume bitmap: %d%%)");
    return NtfsRelocation(*progress).Run(request);
}

int CNtfsCpyEx::Copy(const NtfsResizeParam* param, IProgressCallback* progress) {
    Log("%s: --------Copy NTFS Partition------------");
    RelocationRequest request = RequestOf(*param);
    if (param->source != nullptr) request.volume = param->source;
    request.toTarget = true;
    request.targetDisk = param->targetDisk;
    request.targetStart = param->targetStart;
    request.caption = TEXT("Moving data");
    request.bitmapCaption = TEXT("Moving data (Process volume bitmap: %d%%)");
    request.idleShortText = TEXT("Moving data...");
    return NtfsRelocation(*progress).Run(request);
}

int CQuickMoveNtfs::Move(const NtfsQuickMoveParam* param, IProgressCallback* progress) {
    Log("%s: --------Quickly Move NTFS Partition------------");
    if (param->startSector == param->newStartSector) return 1;
    RelocationRequest request{};
    request.disk = param->disk;
    request.start = param->startSector;
    request.volume = INVALID_HANDLE_VALUE;
    request.oldSectors = param->volumeSectors;
    request.newSectors = std::max(param->volumeSectors, param->partitionSectors);
    request.sectorsPerCluster = param->sectorsPerCluster;
    request.caption = TEXT("Filesystem Adjusting");
    request.bitmapCaption = TEXT("Process volume bitmap: %d%%");
    request.idleShortText = TEXT("Adjusting...");
    request.movingShortFormat = TEXT("Status:%s/%s");
    request.fragmentMessage = TEXT(
        "The partition has too much file fragment, please defragment at first or reserve free space of 2GB "
        "or more for the partition, and retry!");
    request.quickMove = true;
    request.newStart = param->newStartSector;
    request.partitionSectors = param->partitionSectors;
    request.setHiddenSectors = param->setHiddenSectors != 0;
    return NtfsRelocation(*progress).Run(request);
}

}  // namespace lostpart
