// Facts about the running Windows and the actions on it that the engines need.
#pragma once

#include "lostpart/types.h"

// One step of the disk-check tool, as the tool writes it. Only the two fields that tell the end of the
// check have a meaning here; the other bytes are the tool's and reach the callback unchanged.
struct CheckProgressInfo {
    uint8_t toolData[1028];
    uint32_t ended;  // nonzero: the check has ended
    uint8_t moreToolData[8];
    uint32_t phase;  // kCheckPhaseEnded: the check has ended
    uint8_t lastToolData[4];
};
constexpr uint32_t kCheckPhaseEnded = 2;
static_assert(sizeof(CheckProgressInfo) == 1048);
static_assert(offsetof(CheckProgressInfo, ended) == 1028);
static_assert(offsetof(CheckProgressInfo, phase) == 1040);

// The state of a conversion to NTFS. Texts are NUL-terminated ANSI.
struct ConvertProgressInfo {
    char text[1024];
    uint32_t percent;
    uint32_t stage;         // 0 while the file system is checked, 1 from then on
    uint32_t exitCode;      // of convert.exe, in the final record
    uint32_t isFinal;       // 1 in the last record of a conversion that was not stopped
    uint32_t shareReached;  // 1 once the counted conversion has come to its share of the percentage
    char detail[1024];      // the end of convert.exe's output, in the final record of a failure
};
static_assert(sizeof(ConvertProgressInfo) == 2068);
static_assert(offsetof(ConvertProgressInfo, percent) == 1024);
static_assert(offsetof(ConvertProgressInfo, stage) == 1028);
static_assert(offsetof(ConvertProgressInfo, exitCode) == 1032);
static_assert(offsetof(ConvertProgressInfo, isFinal) == 1036);
static_assert(offsetof(ConvertProgressInfo, shareReached) == 1040);
static_assert(offsetof(ConvertProgressInfo, detail) == 1044);

// A return of 0 stops the relay of the disk-check tool's records.
using CheckCallback = int (*)(void* record, void* context);
using ConvertCallback = void (*)(ConvertProgressInfo* record, void* context);

// One process-wide instance (GetSys), used from one thread at a time but for the two stop
// operations. Every operation gives 1 for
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
    // Runs the disk-check tool on a partition and relays its records until the check ends, the
    // callback returns 0 or the tool ends; 0 when the check could not run or the tool ended first.
    // The record stays valid after the call.
    virtual int StartCheck(uint32_t disk, uint64_t startSector, uint32_t argument, uint32_t flag,
                           CheckCallback callback, void* context) = 0;
    // Ends the running disk-check tool, from its callback or from any other thread; 0 when none runs.
    virtual int StopCheck() = 0;
    // Converts a FAT partition to NTFS in place with the system's convert.exe, reporting through the
    // callback, which a second thread of the library calls during the conversion's last part; never
    // at the same time as the calling thread. The label is the volume's current one, which
    // convert.exe asks for. 1 when convert.exe ran, whatever its result, or was stopped.
    virtual int StartConvert(uint32_t disk, uint64_t startSector, const WCHAR* label,
                             ConvertCallback callback, void* context) = 0;
    // Ends a conversion from its callback or from any other thread: a stopped conversion sends no
    // final record. 0 when none runs.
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
