#include "Ntfs/NtfsStd.h"

#include "Common/Log.h"
#include "Ntfs/Format/NtfsFmt.h"
#include "Ntfs/NtfsLabel.h"
#include "Ntfs/NtfsRootDir.h"
#include "Ntfs/Records/VolumeRecord.h"
#include "Ntfs/Relocate/NtfsCpy.h"
#include "Ntfs/Relocate/NtfsResize.h"
#include "Ntfs/ResizeMove/NtfsResizeMove.h"

namespace lostpart {

CNtfsCpy* CNtfsStd::GetCopyInstance() {
    static CNtfsCpy mover;
    return &mover;
}

CNtfsResize* CNtfsStd::GetResizeInstance() {
    static CNtfsResize resizer;
    return &resizer;
}

CQuickMoveNtfs* CNtfsStd::GetQuickMoveInstance() {
    static CQuickMoveNtfs mover;
    return &mover;
}

uint32_t CNtfsStd::Format(NtfsFormatParam* param, IProgressCallback* progress) {
    CNtfsFmt formatter;
    return formatter.Format(param, progress);
}

int CNtfsStd::GetLabel(uint32_t disk, uint64_t start, WCHAR* buffer, uint32_t bufferBytes) {
    return CNtfsLabel(disk, start).GetLabel(buffer, bufferBytes);
}

int CNtfsStd::SetLabel(uint32_t disk, uint64_t start, const WCHAR* label) {
    return CNtfsLabel(disk, start).SetLabel(label);
}

int CNtfsStd::SetDirtyFlag(uint32_t disk, uint64_t start, int32_t dirty) {
    return WriteDirtyFlag(disk, start, dirty);
}

int CNtfsStd::GetNtfsVersion(uint32_t disk, uint64_t start, uint8_t* major, uint8_t* minor) {
    return ReadNtfsVersion(disk, start, major, minor);
}

ResizeEngine ChooseResizeEngine(const NtfsResizeParam& param, bool useShared) {
    // A copy is wanted at every size, the same one included.
    if (param.copy != 0) return ResizeEngine::kCopyWithResize;
    if (param.newSectors == param.oldSectors) return ResizeEngine::kNone;
    return useShared ? ResizeEngine::kSharedResize : ResizeEngine::kOwnResize;
}

int CNtfsStd::Resize(NtfsResizeParam* param, IProgressCallback* progress, uint32_t useShared, uint32_t) {
    switch (ChooseResizeEngine(*param, useShared != 0)) {
        case ResizeEngine::kNone: return 1;
        case ResizeEngine::kCopyWithResize: return CNtfsCpyEx().Copy(param, progress);
        case ResizeEngine::kSharedResize: return GetResizeInstance()->Resize(param, progress);
        case ResizeEngine::kOwnResize: return CNtfsResize().Resize(param, progress);
    }
    return 0;
}

int CNtfsStd::ResizeMove(NtfsResizeParam* param, IProgressCallback* progress) {
    Log("%s: ============== Enter into resize2");
    if (param->newSectors == param->oldSectors && param->newStartSector == param->startSector) return 1;
    const EngineStatus result = NTFSRESIZEMOVE::ResizeMovePartition(
        param->disk, param->startSector, param->newStartSector, static_cast<int64_t>(param->newSectors),
        static_cast<int64_t>(param->oldSectors), param->hiddenSectors, progress);
    return result == kStatusSuccess ? 1 : 0;
}

int CNtfsStd::Copy(NtfsCpyParam* param, IProgressCallback* progress, uint32_t useShared) {
    if (useShared != 0) return GetCopyInstance()->Move(param, progress);
    CNtfsCpy mover;
    return mover.Move(param, progress);
}

int CNtfsStd::QuickMove(NtfsQuickMoveParam* param, IProgressCallback* progress, uint32_t useShared,
                        uint32_t) {
    if (useShared != 0) return GetQuickMoveInstance()->Move(param, progress);
    CQuickMoveNtfs mover;
    return mover.Move(param, progress);
}

int CNtfsStd::GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* out, int (*cancel)()) {
    return CNtfsGetRootDir().GetRootDir(disk, start, out, cancel);
}

}  // namespace lostpart

INtfsStd* GetNtfsStd() {
    static lostpart::CNtfsStd ntfs;
    return &ntfs;
}
