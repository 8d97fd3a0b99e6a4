#include "Ntfs/NtfsStd.h"

#include "Common/Log.h"
#include "Ntfs/Format/NtfsFmt.h"
#include "Ntfs/NtfsLabel.h"
#include "Ntfs/NtfsRootDir.h"
#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "Ntfs/VolumeRecord.h"

namespace lostpart {

CNtfsCpy* CNtfsStd::GetCopyInstance() {
    // INTERIM: NTFS copy engine
    Log("%s: The NTFS copy engine is not available.");
    return nullptr;
}

CNtfsResize* CNtfsStd::GetResizeInstance() {
    // INTERIM: NTFS in-place resize engine
    Log("%s: The NTFS resize engine is not available.");
    return nullptr;
}

CQuickMoveNtfs* CNtfsStd::GetQuickMoveInstance() {
    // INTERIM: NTFS quick move engine
    Log("%s: The NTFS quick move engine is not available.");
    return nullptr;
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
    if (param.newSectors == param.oldSectors) return ResizeEngine::kNone;
    if (param.copy != 0) return ResizeEngine::kCopyWithResize;
    return useShared ? ResizeEngine::kSharedResize : ResizeEngine::kOwnResize;
}

int CNtfsStd::Resize(NtfsResizeParam* param, IProgressCallback*, uint32_t useShared, uint32_t) {
    switch (ChooseResizeEngine(*param, useShared != 0)) {
        case ResizeEngine::kNone: return 1;
        case ResizeEngine::kCopyWithResize:
            // INTERIM: NTFS copy with resize engine
            return Fail("%s: The NTFS copy with resize engine is not available.");
        case ResizeEngine::kSharedResize:
        case ResizeEngine::kOwnResize:
            // INTERIM: NTFS in-place resize engine
            return Fail("%s: The NTFS resize engine is not available.");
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

int CNtfsStd::Copy(NtfsCpyParam*, IProgressCallback*, uint32_t) {
    // INTERIM: NTFS copy engine
    return Fail("%s: The NTFS copy engine is not available.");
}

int CNtfsStd::QuickMove(NtfsQuickMoveParam*, IProgressCallback*, uint32_t, uint32_t) {
    // INTERIM: NTFS quick move engine
    return Fail("%s: The NTFS quick move engine is not available.");
}

int CNtfsStd::GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* out, int (*cancel)()) {
    return CNtfsGetRootDir().GetRootDir(disk, start, out, cancel);
}

}  // namespace lostpart

INtfsStd* GetNtfsStd() {
    static lostpart::CNtfsStd ntfs;
    return &ntfs;
}
