#include "Ntfs/Relocate/NtfsResize.h"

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
    return NtfsRelocation(*progress).Run(request);
}

}  // namespace lostpart
