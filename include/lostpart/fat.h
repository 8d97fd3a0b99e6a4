// The FAT object: counts, cluster sizes and the check of a boot sector, and the long operations on
// FAT12, FAT16 and FAT32 volumes.
//
// A partition is given by its disk number and its absolute start sector; every operation opens the
// disk itself and closes it before it returns. Operations give 1 for success and 0 for failure unless
// they say otherwise, and log the cause of a failure. Long operations run on the calling thread, report
// through the caller's IProgressCallback and pass it an EngineStatus when they fail.
#pragma once

#include <cstddef>
#include <vector>

#include "lostpart/progress.h"
#include "lostpart/rootdir.h"
#include "lostpart/types.h"

namespace lostpart {
class CFatCpy;
class CFatResize;
class CQuickMoveFat;
}  // namespace lostpart

// The FAT type codes of the records and operations.
enum FatType : int {
    kFatType32 = 0,
    kFatType12 = 2,
    kFatType16 = 3,
    kFatTypeNone = 12,  // not a FAT boot record
};

// The records that a caller fills. Their layout is part of the binary interface; the bytes named
// unused may hold anything.

struct FatFormatParam {
    uint32_t disk;
    uint8_t unused0[4];
    uint64_t startSector;
    uint64_t totalSectors;
    uint32_t hiddenSectors;  // written into the boot sector
    uint8_t unused1[4];
    WCHAR label[64];  // with its terminator
    uint32_t fatType;
    uint16_t sectorsPerCluster;
    uint16_t heads;
    uint16_t sectorsPerTrack;
    uint8_t unused2[2];
    int32_t alignment;  // FAT32: above 1, the data area begins on a multiple of so many sectors
};

struct FatCpyParam {
    HANDLE source;  // INVALID_HANDLE_VALUE: the source disk is opened by its number
    uint32_t sourceDisk;
    uint8_t unused0[4];
    // Where the source lies on its disk. Also give it with a source handle: it tells which end of an
    // overlapping move to copy first.
    uint64_t sourceStart;
    uint64_t sectors;  // to copy
    uint32_t targetDisk;
    uint8_t unused1[4];
    uint64_t targetStart;
    uint32_t setHiddenSectors;  // nonzero: the target's boot sector gets the target start
    uint8_t unused2[20];
    uint32_t cancelable;  // passed to IProgressCallback::SetCancelable
    uint8_t unused3[4];
};

struct FatResizeParam {
    uint32_t disk;
    uint8_t unused0[4];
    uint64_t startSector;
    uint64_t oldTotalSectors;
    uint64_t newTotalSectors;
    uint16_t oldSectorsPerCluster;
    uint16_t newSectorsPerCluster;
    uint8_t unused1[4];
    uint32_t targetDisk;
    uint8_t unused2[4];
    uint64_t targetStart;
    uint32_t copy;  // nonzero: the volume is copied to the target while it is resized
    uint8_t unused3[4];
};

struct FatQuickMoveParam {
    uint32_t disk;
    uint8_t unused0[4];
    uint64_t oldStart;
    uint64_t newStart;
    uint64_t totalSectors;
    uint16_t sectorsPerCluster;
    uint8_t unused1[2];
    uint32_t setHiddenSectors;  // nonzero: the boot sector gets the new start
};

static_assert(sizeof(FatFormatParam) == 176);
static_assert(offsetof(FatFormatParam, startSector) == 8);
static_assert(offsetof(FatFormatParam, totalSectors) == 16);
static_assert(offsetof(FatFormatParam, hiddenSectors) == 24);
static_assert(offsetof(FatFormatParam, label) == 32);
static_assert(offsetof(FatFormatParam, fatType) == 160);
static_assert(offsetof(FatFormatParam, sectorsPerCluster) == 164);
static_assert(offsetof(FatFormatParam, heads) == 166);
static_assert(offsetof(FatFormatParam, sectorsPerTrack) == 168);
static_assert(offsetof(FatFormatParam, alignment) == 172);

static_assert(sizeof(FatCpyParam) == 80);
static_assert(offsetof(FatCpyParam, sourceDisk) == 8);
static_assert(offsetof(FatCpyParam, sourceStart) == 16);
static_assert(offsetof(FatCpyParam, sectors) == 24);
static_assert(offsetof(FatCpyParam, targetDisk) == 32);
static_assert(offsetof(FatCpyParam, targetStart) == 40);
static_assert(offsetof(FatCpyParam, setHiddenSectors) == 48);
static_assert(offsetof(FatCpyParam, cancelable) == 72);

static_assert(sizeof(FatResizeParam) == 64);
static_assert(offsetof(FatResizeParam, startSector) == 8);
static_assert(offsetof(FatResizeParam, oldTotalSectors) == 16);
static_assert(offsetof(FatResizeParam, newTotalSectors) == 24);
static_assert(offsetof(FatResizeParam, oldSectorsPerCluster) == 32);
static_assert(offsetof(FatResizeParam, newSectorsPerCluster) == 34);
static_assert(offsetof(FatResizeParam, targetDisk) == 40);
static_assert(offsetof(FatResizeParam, targetStart) == 48);
static_assert(offsetof(FatResizeParam, copy) == 56);

static_assert(sizeof(FatQuickMoveParam) == 40);
static_assert(offsetof(FatQuickMoveParam, oldStart) == 8);
static_assert(offsetof(FatQuickMoveParam, newStart) == 16);
static_assert(offsetof(FatQuickMoveParam, totalSectors) == 24);
static_assert(offsetof(FatQuickMoveParam, sectorsPerCluster) == 32);
static_assert(offsetof(FatQuickMoveParam, setHiddenSectors) == 36);

// One process-wide instance (GetFatStd). Only the queries may run beside each other; long operations
// run one at a time.
//
// A host calls by position in the virtual table, so the order is fixed.
class IFatStd {
public:
    // The process-wide engines that the long operations use when asked for the shared instance.
    virtual lostpart::CFatCpy* GetCopyInstance() = 0;
    virtual lostpart::CFatResize* GetResizeInstance() = 0;
    virtual lostpart::CQuickMoveFat* GetQuickMoveInstance() = 0;

    // The sectors in use: the reserved area, the FATs, the root directory and the used clusters; 0
    // on failure. *consistent is 0 when used and free clusters add up to more than the volume. scanFat
    // counts the FAT even where the mounted volume could tell.
    virtual uint64_t GetUsedSectors(uint32_t disk, uint64_t start, uint32_t* consistent, int scanFat) = 0;
    // What a fresh volume of this size and type spends on its own structures.
    virtual uint32_t GetSystemSectors(uint32_t disk, uint64_t totalSectors, uint16_t sectorsPerCluster,
                                      int fatType) = 0;
    virtual int Format(FatFormatParam* param, IProgressCallback* progress) = 0;

    // Sectors per cluster for a volume; 0 for a sector size other than 512, 1024, 2048 and 4096.
    virtual int GetMaxClusterSize(int64_t totalSectors, int fatType, int bytesPerSector) = 0;
    virtual int GetMinClusterSize(int64_t totalSectors, int fatType, int bytesPerSector) = 0;
    virtual int GetDefaultClusterSize(int64_t totalSectors, int fatType, int bytesPerSector) = 0;

    virtual int GetLabel(uint32_t disk, uint64_t start, WCHAR* buffer, uint32_t bufferCharacters) = 0;
    virtual int SetLabel(uint32_t disk, uint64_t start, const WCHAR* label) = 0;
    virtual int SetDirtyFlag(uint32_t disk, uint64_t start, int dirty) = 0;

    // useShared chooses the process-wide engine over one for this call alone.
    virtual int Copy(FatCpyParam* param, IProgressCallback* progress, uint32_t useShared) = 0;
    // With the copy flag set, the volume is copied to the target, and the source is left as it is.
    virtual int Resize(FatResizeParam* param, IProgressCallback* progress, uint32_t useShared) = 0;
    virtual int QuickMove(FatQuickMoveParam* param, IProgressCallback* progress, uint32_t useShared) = 0;

    // Whether the sector holds the boot sector of a FAT volume whose first FAT begins where it says.
    // The candidate (512 bytes, may be null) stands for the sector on the disk when it is a valid boot
    // record itself, so that a backup can be checked at its primary place without writing it there.
    // Reads only, and works without the disk-access driver.
    virtual int CheckFatTable(uint32_t disk, uint64_t sector, const uint8_t* candidate) = 0;

    // Appends the entries of the root directory; the caller frees them. cancel, when given, stops the
    // listing by returning nonzero.
    virtual int GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* items,
                           int (*cancel)()) = 0;

protected:
    ~IFatStd() = default;
};

IFatStd* GetFatStd();
