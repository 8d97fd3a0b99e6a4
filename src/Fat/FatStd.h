// The FAT object, and what its operations are made of, for its sources and their tests.
#pragma once

#include "lostpart/fat.h"

namespace lostpart {

// The size of one FAT of a fresh volume, in sectors of the disk.
uint32_t CalcFatSectors(uint32_t disk, uint64_t totalSectors, uint32_t sectorsPerCluster,
                        uint32_t reservedSectors, int fatType);

// Which engine a resize runs on.
enum class ResizeEngine {
    kNone,          // the size stays: nothing to do
    kCopy,          // a copy to the target, resized on the way; there is no shared one
    kSharedResize,  // in place, on the process-wide engine
    kResize,        // in place, on an engine of this call
};
ResizeEngine ChooseResizeEngine(const FatResizeParam& param, uint32_t useShared);

class CFatStd final : public IFatStd {
public:
    CFatCpy* GetCopyInstance() override;
    CFatResize* GetResizeInstance() override;
    CQuickMoveFat* GetQuickMoveInstance() override;
    uint64_t GetUsedSectors(uint32_t disk, uint64_t start, uint32_t* consistent, int scanFat) override;
    uint32_t GetSystemSectors(uint32_t disk, uint64_t totalSectors, uint16_t sectorsPerCluster,
                              int fatType) override;
    int Format(FatFormatParam* param, IProgressCallback* progress) override;
    int GetMaxClusterSize(int64_t totalSectors, int fatType, int bytesPerSector) override;
    int GetMinClusterSize(int64_t totalSectors, int fatType, int bytesPerSector) override;
    int GetDefaultClusterSize(int64_t totalSectors, int fatType, int bytesPerSector) override;
    int GetLabel(uint32_t disk, uint64_t start, WCHAR* buffer, uint32_t bufferCharacters) override;
    int SetLabel(uint32_t disk, uint64_t start, const WCHAR* label) override;
    int SetDirtyFlag(uint32_t disk, uint64_t start, int dirty) override;
    int Copy(FatCpyParam* param, IProgressCallback* progress, uint32_t useShared) override;
    int Resize(FatResizeParam* param, IProgressCallback* progress, uint32_t useShared) override;
    int QuickMove(FatQuickMoveParam* param, IProgressCallback* progress, uint32_t useShared) override;
    int CheckFatTable(uint32_t disk, uint64_t sector, const uint8_t* candidate) override;
    int GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* items, int (*cancel)()) override;
};

}  // namespace lostpart
