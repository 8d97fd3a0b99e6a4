// Facts about the running Windows and the actions on it that the engines need.
#pragma once

#include "lostpart/types.h"

// The records that the disk-check tool and the conversion hand to the caller's callback.
struct CheckProgressInfo;
struct ConvertProgressInfo;

// A return of 0 stops the relay of the disk-check tool's records.
using CheckCallback = int (*)(void* record, void* context);
using ConvertCallback = void (*)(ConvertProgressInfo* record, void* context);

// One process-wide instance (GetSys), used from one thread at a time. Every operation gives 1 for
// success and 0 for failure unless it says otherwise; the cause of a failure is in the log.
//
// A host calls by position in the virtual table, so the order is fixed.
class ISys {
public:
    // The free and total bytes of a volume opened with IVol::OpenDevVolume. Any pointer may be
    // null; a given actualFreeBytes asks for the full-size query, which also knows the quota.
    virtual int GetDiskFreeSpace2(HANDLE volume, uint64_t* callerFreeBytes, uint64_t* totalBytes,
                                  uint64_t* actualFreeBytes) = 0;
    // Loads and unloads the disk-access driver; a driver that is already loaded counts as loaded.
    virtual int LoadDrive() = 0;
    virtual int UnloadDrive() = 0;
    // The number of the disk's device object of the driver, negative when it has none.
    virtual int GetDiskDrNumber(uint32_t disk) = 0;
    // Whether the system runs from a Windows PE image; asked once.
    virtual int IsWinPE() = 0;
    // Runs the disk-check tool on a partition and relays its records until it ends.
    virtual int StartCheck(uint32_t disk, uint64_t startSector, uint32_t argument, uint32_t flag,
                           CheckCallback callback, void* context) = 0;
    // Ends the running disk-check tool; meant to be called from its callback.
    virtual int StopCheck() = 0;
    // Converts a FAT partition to NTFS in place, reporting through the callback.
    virtual int StartConvert(uint32_t disk, uint64_t startSector, const WCHAR* label,
                             ConvertCallback callback, void* context) = 0;
    virtual int StopConvert() = 0;
    // Whether the Windows installation on the drive, which is not running, is a server edition.
    virtual int IsServerSystem(WCHAR driveLetter) = 0;
    // The build of the running Windows, 0 when it is unknown.
    virtual uint32_t GetOsBuildNumber() = 0;
    virtual int IsWin10() = 0;
    virtual int IsWin11() = 0;

protected:
    ~ISys() = default;
};

ISys* GetSys();
