// The operations of the FAT object that hand the work to an engine.
#include "Common/Log.h"
#include "Fat/FatCpy.h"
#include "Fat/FatFormat.h"
#include "Fat/FatLabel.h"
#include "Fat/FatRootDir.h"
#include "Fat/FatStd.h"
#include "Fat/Relocate/FatRelocate.h"

namespace lostpart {
namespace {

int MoveVolume(FatCpyParam& param, IProgressCallback& progress, bool shared) {
    if (shared) return GetFatStd()->GetCopyInstance()->Move(&param, &progress);
    CFatCpy mover;
    return mover.Move(&param, &progress);
}

int ResizeInPlace(FatResizeParam& param, IProgressCallback& progress, bool shared) {
    if (shared) return GetFatStd()->GetResizeInstance()->Resize(&param, &progress);
    CFatResize engine;
    return engine.Resize(&param, &progress);
}

int CopyResized(FatResizeParam& param, IProgressCallback& progress) {
    CFatCpyEx engine;
    return engine.Copy(&param, &progress);
}

int MoveStart(FatQuickMoveParam& param, IProgressCallback& progress, bool shared) {
    if (shared) return GetFatStd()->GetQuickMoveInstance()->Move(&param, &progress);
    CQuickMoveFat engine;
    return engine.Move(&param, &progress);
}

}  // namespace

ResizeEngine ChooseResizeEngine(const FatResizeParam& param, uint32_t useShared) {
    if (param.newTotalSectors == param.oldTotalSectors) return ResizeEngine::kNone;
    // A copy never touches the source, so the flag decides before the choice of instance does.
    if (param.copy) return ResizeEngine::kCopy;
    return useShared ? ResizeEngine::kSharedResize : ResizeEngine::kResize;
}

CFatCpy* CFatStd::GetCopyInstance() {
    static CFatCpy mover;
    return &mover;
}

CFatResize* CFatStd::GetResizeInstance() {
    static CFatResize engine;
    return &engine;
}

CQuickMoveFat* CFatStd::GetQuickMoveInstance() {
    static CQuickMoveFat engine;
    return &engine;
}

int CFatStd::Format(FatFormatParam* param, IProgressCallback* progress) {
    return CFatFormat(*param, *progress).Format();
}

int CFatStd::GetLabel(uint32_t disk, uint64_t start, WCHAR* buffer, uint32_t bufferCharacters) {
    return CFatLabel(disk, start).GetLabel(buffer, bufferCharacters);
}

int CFatStd::SetLabel(uint32_t disk, uint64_t start, const WCHAR* label) {
    return CFatLabel(disk, start).SetLabel(label);
}

int CFatStd::Copy(FatCpyParam* param, IProgressCallback* progress, uint32_t useShared) {
    return MoveVolume(*param, *progress, useShared != 0);
}

int CFatStd::Resize(FatResizeParam* param, IProgressCallback* progress, uint32_t useShared) {
    const DWORD began = GetTickCount();
    int result = 0;
    switch (ChooseResizeEngine(*param, useShared)) {
        case ResizeEngine::kNone: break;
        case ResizeEngine::kCopy: result = CopyResized(*param, *progress); break;
        case ResizeEngine::kSharedResize: result = ResizeInPlace(*param, *progress, true); break;
        case ResizeEngine::kResize: result = ResizeInPlace(*param, *progress, false); break;
    }
    Log("%s: Fat32 Resize Operation Time: %d", static_cast<int>(GetTickCount() - began));
    return result;
}

int CFatStd::QuickMove(FatQuickMoveParam* param, IProgressCallback* progress, uint32_t useShared) {
    return MoveStart(*param, *progress, useShared != 0);
}

int CFatStd::GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* items, int (*cancel)()) {
    CFatGetRootDir lister;
    return lister.GetRootDir(disk, start, items, cancel);
}

}  // namespace lostpart
