#include "Ntfs/Relocate/NtfsResize.h"

#include <algorithm>
#include <iterator>

#include "Base/Format.h"
#include "Base/Text.h"
#include "Ntfs/Relocate/Relocation.h"

namespace lostpart {
namespace {

// The caller's name of the volume, for the texts; "volume" when it gives none.
WString VolumeName(const NtfsResizeParam& param) {
    const WStringView name = UpToNul(WStringView(param.volumeName, std::size(param.volumeName)));
    return name.empty() ? WString(TEXT("volume")) : WString(name);
}

RelocationRequest RequestOf(const NtfsResizeParam& param) {
    const WString name = VolumeName(param);
    RelocationRequest request{};
    request.disk = param.disk;
    request.start = param.startSector;
    request.volume = INVALID_HANDLE_VALUE;
    request.oldSectors = param.oldSectors;
    request.newSectors = param.newSectors;
    request.sectorsPerCluster = param.sectorsPerCluster;
    request.idleShortText = TEXT("Resizing...");
    request.movingShortFormat = TEXT("%s/%s");
    request.fragmentMessage = FormatText(
        TEXT("The %s has too much file fragment, please defragment at first or reserve free space of 2GB or "
             "more for the partition, and retry!"),
        name);
    request.volumeName = Narrow(name);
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
