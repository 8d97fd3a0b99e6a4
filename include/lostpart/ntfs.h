// The NTFS object: questions about NTFS volumes, the check that confirms a found one, and the long
// operations on them.
//
// A partition is given by its disk number and its absolute start sector. Every operation gives 1 for
// success and 0 for failure unless it says otherwise; the cause of a failure is in the log, and a long
// operation also passes an EngineStatus to its callback. One NTFS operation runs at a time in a
// process.
#pragma once

#include <vector>

#include "lostpart/progress.h"
#include "lostpart/rootdir.h"

// The records below are part of the binary interface: a host fills them by offset.

// For Format.
#pragma pack(push, 2)
struct NtfsFormatParam {
    uint32_t disk;
    uint32_t reserved04;
    uint64_t startSector;
    uint64_t sectors;  // of the partition
    uint32_t hiddenSectors;
    uint32_t reserved1C;
    WCHAR label[64];
    uint16_t sectorsPerCluster;
    uint16_t heads;
    uint16_t sectorsPerTrack;
};
#pragma pack(pop)
static_assert(sizeof(NtfsFormatParam) == 166);
static_assert(offsetof(NtfsFormatParam, startSector) == 8 && offsetof(NtfsFormatParam, sectors) == 16);
static_assert(offsetof(NtfsFormatParam, hiddenSectors) == 24 && offsetof(NtfsFormatParam, label) == 32);
static_assert(offsetof(NtfsFormatParam, sectorsPerCluster) == 160 &&
              offsetof(NtfsFormatParam, heads) == 162 && offsetof(NtfsFormatParam, sectorsPerTrack) == 164);

// For Resize and ResizeMove.
struct NtfsResizeParam {
    uint32_t disk;
    uint64_t startSector;
    uint64_t oldSectors;     // of the partition
    uint64_t volumeSectors;  // of the volume now
    uint64_t newSectors;
    uint32_t reserved28;  // carried into the engine, never read
    uint16_t sectorsPerCluster;
    uint16_t reserved2E;
    uint16_t reserved30;
    WCHAR volumeName[129];  // names the volume in the message to the user and the log; "volume" when empty
    uint32_t targetDisk;    // for a copy
    uint64_t targetStart;
    uint32_t copy;            // 1: copy to the target, resizing on the way
    HANDLE source;            // 0 or INVALID_HANDLE_VALUE: the disk is opened by number
    uint64_t newStartSector;  // ResizeMove
    uint64_t hiddenSectors;   // ResizeMove: for the boot record
};
static_assert(offsetof(NtfsResizeParam, startSector) == 0x08 &&
              offsetof(NtfsResizeParam, oldSectors) == 0x10);
static_assert(offsetof(NtfsResizeParam, volumeSectors) == 0x18 &&
              offsetof(NtfsResizeParam, newSectors) == 0x20);
static_assert(offsetof(NtfsResizeParam, reserved28) == 0x28 &&
              offsetof(NtfsResizeParam, sectorsPerCluster) == 0x2C);
static_assert(offsetof(NtfsResizeParam, reserved2E) == 0x2E && offsetof(NtfsResizeParam, reserved30) == 0x30);
static_assert(offsetof(NtfsResizeParam, volumeName) == 0x32 &&
              offsetof(NtfsResizeParam, targetDisk) == 0x134);
static_assert(offsetof(NtfsResizeParam, targetStart) == 0x138 && offsetof(NtfsResizeParam, copy) == 0x140);
static_assert(offsetof(NtfsResizeParam, source) == 0x148 &&
              offsetof(NtfsResizeParam, newStartSector) == 0x150);
static_assert(offsetof(NtfsResizeParam, hiddenSectors) == 0x158 && sizeof(NtfsResizeParam) == 0x160);

// For Copy.
struct NtfsCpyParam {
    uint32_t sourceDisk;
    uint64_t sourceStart;
    uint64_t sectors;  // to copy: the total of the progress
    uint32_t targetDisk;
    uint64_t targetStart;
    uint64_t clusters;
    uint16_t sectorsPerCluster;
    uint32_t setHiddenSectors;
    uint8_t reserved38[16];
    uint32_t cancelable;
    HANDLE source;  // 0 or INVALID_HANDLE_VALUE: the disk is opened by number
};
static_assert(offsetof(NtfsCpyParam, sourceStart) == 0x08 && offsetof(NtfsCpyParam, sectors) == 0x10);
static_assert(offsetof(NtfsCpyParam, targetDisk) == 0x18 && offsetof(NtfsCpyParam, targetStart) == 0x20);
static_assert(offsetof(NtfsCpyParam, clusters) == 0x28 && offsetof(NtfsCpyParam, sectorsPerCluster) == 0x30);
static_assert(offsetof(NtfsCpyParam, setHiddenSectors) == 0x34 && offsetof(NtfsCpyParam, cancelable) == 0x48);
static_assert(offsetof(NtfsCpyParam, source) == 0x50 && sizeof(NtfsCpyParam) == 88);

// For QuickMove.
struct NtfsQuickMoveParam {
    uint32_t disk;
    uint64_t startSector;
    uint64_t newStartSector;
    uint64_t volumeSectors;
    uint64_t partitionSectors;
    uint16_t sectorsPerCluster;
    uint32_t setHiddenSectors;
};
static_assert(offsetof(NtfsQuickMoveParam, startSector) == 0x08 &&
              offsetof(NtfsQuickMoveParam, newStartSector) == 0x10);
static_assert(offsetof(NtfsQuickMoveParam, volumeSectors) == 0x18 &&
              offsetof(NtfsQuickMoveParam, partitionSectors) == 0x20);
static_assert(offsetof(NtfsQuickMoveParam, sectorsPerCluster) == 0x28 &&
              offsetof(NtfsQuickMoveParam, setHiddenSectors) == 0x2C && sizeof(NtfsQuickMoveParam) == 48);

// What an NTFS boot sector says, as INtfsDBR::ParseDBR gives it.
#pragma pack(push, 1)
struct NtfsDbrInfo {
    uint32_t bytesPerSector;
    uint64_t mftCluster;
    uint64_t mftMirrCluster;
    uint64_t totalSectors;
    uint8_t sectorsPerCluster;  // the raw byte: 240 and above count as 0 wherever clusters become sectors
    char oemId[8];
    uint32_t fileRecordSize;   // in bytes
    uint32_t indexRecordSize;  // in bytes
    uint64_t serialNumber;
};
#pragma pack(pop)
static_assert(sizeof(NtfsDbrInfo) == 53 && offsetof(NtfsDbrInfo, sectorsPerCluster) == 28 &&
              offsetof(NtfsDbrInfo, fileRecordSize) == 37);

// The parser of NTFS boot sectors. It holds no state. A host calls by position in the virtual table,
// so the order is fixed.
class INtfsDBR {
public:
    virtual void Release() = 0;
    // Whether the 512 bytes are an NTFS boot sector; a null sector is not one.
    virtual uint32_t IsValidDBR(const uint8_t* sector) = 0;
    // Fills every field from the 512 bytes without judging them; a null sector reads as zeros.
    virtual void ParseDBR(const uint8_t* sector, NtfsDbrInfo* out) = 0;
    // 0 only when the sector is not NTFS or the first $MFT record that it places is no file record.
    // A given handle is one on the volume, and startSector is then not used.
    virtual uint32_t CheckMft(const uint8_t* sector, uint32_t disk, uint64_t startSector, HANDLE volume) = 0;

protected:
    ~INtfsDBR() = default;
};

// Null when memory runs out.
INtfsDBR* CreateNtfsDBR();

namespace lostpart {
class CNtfsCpy;
class CNtfsResize;
class CQuickMoveNtfs;
}  // namespace lostpart

// One process-wide instance (GetNtfsStd). A host calls by position in the virtual table, so the order
// is fixed. The long operations run on the calling thread; useShared runs them on the engine that the
// matching instance getter hands out, else on one made for the call.
class INtfsStd {
public:
    virtual lostpart::CNtfsCpy* GetCopyInstance() = 0;
    virtual lostpart::CNtfsResize* GetResizeInstance() = 0;
    virtual lostpart::CQuickMoveNtfs* GetQuickMoveInstance() = 0;
    // The sectors in use, 0 on failure. *consistent becomes 0 when the volume claims more clusters
    // than the boot sector has room for. useBitmap 0 asks the mounted file system first.
    virtual uint64_t GetUsedSectors(uint32_t disk, uint64_t start, uint32_t* consistent,
                                    uint32_t useBitmap) = 0;
    // What the system files of a volume formatted here take, in sectors of 512 bytes.
    virtual uint64_t GetSystemFilesSectors(uint64_t unused, int64_t totalSectors,
                                           uint16_t sectorsPerCluster) = 0;
    // Sectors per cluster; 0 for a sector size other than 512, 1024, 2048 or 4096.
    virtual uint32_t GetDefaultClusterSize(uint64_t totalSectors, uint32_t bytesPerSector) = 0;
    virtual uint32_t GetMinClusterSize(uint64_t totalSectors, uint32_t bytesPerSector) = 0;
    // The sectors of 2^32 clusters.
    virtual uint64_t GetMaxVolumeSectors(int32_t sectorsPerCluster, uint32_t bytesPerSector) = 0;
    virtual uint32_t Format(NtfsFormatParam* param, IProgressCallback* progress) = 0;
    virtual int GetLabel(uint32_t disk, uint64_t start, WCHAR* buffer, uint32_t bufferBytes) = 0;
    virtual int SetLabel(uint32_t disk, uint64_t start, const WCHAR* label) = 0;
    virtual int SetDirtyFlag(uint32_t disk, uint64_t start, int32_t dirty) = 0;
    virtual int GetNtfsVersion(uint32_t disk, uint64_t start, uint8_t* major, uint8_t* minor) = 0;
    // In place, or to the target when param->copy is set; a copy is made at every size, the same one
    // included, and its target must not overlap the source. extra is passed on to the engine.
    // The caller first locks the volume, which must have been dismounted cleanly: $LogFile is emptied
    // without being replayed. Shrinking forgets the bad clusters that $BadClus lists; extending keeps
    // them. Everything that can refuse the operation is checked before the first write; a failure
    // after it leaves what was written.
    virtual int Resize(NtfsResizeParam* param, IProgressCallback* progress, uint32_t useShared,
                       uint32_t extra) = 0;
    // Moves the start and changes the size in one operation.
    virtual int ResizeMove(NtfsResizeParam* param, IProgressCallback* progress) = 0;
    // Copies the clusters in use to the same places at the target, leaving out the bad ones; a sector
    // that does not read is written as zeros. No backup boot sector is written: that is the caller's.
    // The caller locks the source volume first.
    virtual int Copy(NtfsCpyParam* param, IProgressCallback* progress, uint32_t useShared) = 0;
    // Moves the start of the volume by whole clusters, and at least by its boot area, keeping its size:
    // the clusters stay where they lie on the disk and are renumbered, except those that would fall
    // outside the moved volume or under its new boot area, which move. partitionSectors is the size of
    // the partition at the new start; when it is larger than the volume, its last sector gets the
    // backup boot sector. The caller first locks the volume, which must have been dismounted cleanly:
    // $LogFile is emptied without being replayed, and the bad clusters that $BadClus lists are
    // forgotten. Everything that can refuse the move is checked before the first write ($LogFile,
    // $Bitmap or $BadClus with an attribute list is refused with 220); once writing has begun, a cancel
    // is not acted on. extra is not read.
    virtual int QuickMove(NtfsQuickMoveParam* param, IProgressCallback* progress, uint32_t useShared,
                          uint32_t extra) = 0;
    // 1 when an NTFS volume starts at the sector: its boot sector places a first $MFT record that is
    // the $MFT's own. The boot sector is the candidate (512 bytes, may be null) when that is valid,
    // else the one on the disk, so that a backup copy can be checked at its primary place without
    // writing it there. Reads only, and works without the disk-access driver.
    virtual int CheckMftRecord(uint32_t disk, uint64_t sector, const uint8_t* candidate) = 0;
    // Appends the root directory's entries to out, which then owns them, also those appended before
    // a failure. cancel may be null; when it answers non-zero the listing stops and fails.
    virtual int GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* out,
                           int (*cancel)()) = 0;

protected:
    ~INtfsStd() = default;
};

INtfsStd* GetNtfsStd();
