// The NTFS object: its own queries, the check of the search, and the hand-over of the long operations
// to their engines.
#pragma once

#include "lostpart/ntfs.h"

namespace lostpart {

class CNtfsStd final : public INtfsStd {
public:
    CNtfsCpy* GetCopyInstance() override;
    CNtfsResize* GetResizeInstance() override;
    CQuickMoveNtfs* GetQuickMoveInstance() override;
    uint64_t GetUsedSectors(uint32_t disk, uint64_t start, uint32_t* consistent, uint32_t useBitmap) override;
    uint64_t GetSystemFilesSectors(uint64_t unused, int64_t totalSectors,
                                   uint16_t sectorsPerCluster) override;
    uint32_t GetDefaultClusterSize(uint64_t totalSectors, uint32_t bytesPerSector) override;
    uint32_t GetMinClusterSize(uint64_t totalSectors, uint32_t bytesPerSector) override;
    uint64_t GetMaxVolumeSectors(int32_t sectorsPerCluster, uint32_t bytesPerSector) override;
    uint32_t Format(NtfsFormatParam* param, IProgressCallback* progress) override;
    int GetLabel(uint32_t disk, uint64_t start, WCHAR* buffer, uint32_t bufferBytes) override;
    int SetLabel(uint32_t disk, uint64_t start, const WCHAR* label) override;
    int SetDirtyFlag(uint32_t disk, uint64_t start, int32_t dirty) override;
    int GetNtfsVersion(uint32_t disk, uint64_t start, uint8_t* major, uint8_t* minor) override;
    int Resize(NtfsResizeParam* param, IProgressCallback* progress, uint32_t useShared,
               uint32_t extra) override;
    int ResizeMove(NtfsResizeParam* param, IProgressCallback* progress) override;
    int Copy(NtfsCpyParam* param, IProgressCallback* progress, uint32_t useShared) override;
    int QuickMove(NtfsQuickMoveParam* param, IProgressCallback* progress, uint32_t useShared,
                  uint32_t extra) override;
    int CheckMftRecord(uint32_t disk, uint64_t sector, const uint8_t* candidate) override;
    int GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* out, int (*cancel)()) override;
};

// The engine that Resize hands a request to.
enum class ResizeEngine { kNone, kCopyWithResize, kSharedResize, kOwnResize };

// A copy always goes to the copy engine: resizing the source in its place instead would change the
// disk that the caller meant to read from.
ResizeEngine ChooseResizeEngine(const NtfsResizeParam& param, bool useShared);

}  // namespace lostpart
