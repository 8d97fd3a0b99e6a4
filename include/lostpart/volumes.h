// The ways Windows names a partition, and what can be done to its volume.
//
// A partition is given by its disk number and its absolute start sector. Texts go into the caller's
// buffer of len characters with their terminator; a text that does not fit fails the call, since a
// cut device name could name another device. A letter is a wide character, and '*' stands for none.
#pragma once

#include "lostpart/types.h"

// One process-wide instance (GetVol), used from one thread at a time. Every operation gives 1 for
// success and 0 for failure unless it says otherwise; the cause of a failure is in the log.
//
// A host calls by position in the virtual table, so the order is fixed.
class IVol {
public:
    // Locks the volume for this process; *out is then its open handle, for UnlockVolume, or else
    // INVALID_HANDLE_VALUE.
    virtual int LockDevVolume(HANDLE* out, uint32_t disk, uint64_t start) = 0;
    virtual int LockVolume(HANDLE* out, WCHAR letter) = 0;
    // Unlocks and closes the handle, which is closed in any case.
    virtual int UnlockVolume(HANDLE volume) = 0;
    // Gives the volume the drive letter.
    virtual int MountVolume(WCHAR letter, uint32_t disk, uint64_t start) = 0;
    virtual int DeleteMountPoint(WCHAR letter) = 0;
    // Dismounts through the handle, or, when it is null or INVALID_HANDLE_VALUE, through the letter.
    virtual int DismountVolume(HANDLE volume, WCHAR letter) = 0;
    virtual int DismountDevVolume(uint32_t disk, uint64_t start) = 0;
    // The NT device of the volume, such as "\Device\HarddiskVolume4".
    virtual int GetVolumeDevice(WCHAR* out, int len, uint32_t disk, uint64_t start) = 0;
    virtual int GetLetterDevice(WCHAR* out, int len, WCHAR letter) = 0;
    virtual int GetSystemVolumeDevice(WCHAR* out, int len) = 0;
    virtual int GetDriveLetter(WCHAR* out, uint32_t disk, uint64_t start) = 0;
    // The volume GUID with its braces, 38 characters.
    virtual int GetVolumeGuid(WCHAR* out, int len, uint32_t disk, uint64_t start) = 0;
    // The GUID of the volume at the letter. The result is that of GetVolumeNameForVolumeMountPointW,
    // also when the name holds no GUID or the GUID does not fit; the text is then empty.
    virtual int GetLetterVolumeGuid(WCHAR* out, int len, WCHAR letter) = 0;
    virtual int GetStorageVolumeName(WCHAR* out, int len, uint32_t disk, uint64_t start) = 0;
    // The partition's number in the system's layout of the disk.
    virtual int GetPartitionNumber(uint32_t* out, uint32_t disk, uint64_t start) = 0;
    virtual int GetPartitionNumberByVolume(uint32_t* out, uint32_t disk, uint64_t start) = 0;
    // The letter of the Windows volume and of the volume that Windows boots from.
    virtual WCHAR GetSystemDriveLetter() = 0;
    virtual WCHAR GetSystemVolumeLetter() = 0;
    virtual int IsSystemVolume(uint32_t disk, uint64_t start) = 0;
    // The partition's place in the disk's MBR, primaries first and then the logical ones, from 1;
    // 0 when it has none.
    virtual uint32_t GetPartitionOrdinal(uint32_t disk, uint64_t start) = 0;
    virtual int GetPartArcName(WCHAR* out, int len, uint32_t disk, uint64_t start) = 0;
    // Asks the mount manager to give the volume a GUID.
    virtual int AllocVolumeGuid(uint32_t disk, uint64_t start) = 0;
    // The disk and start sector of the partition whose link names the device.
    virtual int GetPartitionByDevice(const WCHAR* device, uint32_t* disk, uint64_t* start) = 0;
    // Opens an NT path such as a volume device; the caller closes the handle with CloseHandle.
    virtual HANDLE OpenVolumeDevice(const WCHAR* path, uint32_t access) = 0;
    virtual HANDLE OpenDevVolume(uint32_t disk, uint64_t start, uint32_t access) = 0;
    // Gives the volume the letter through the mount manager alone.
    virtual int MountVolumeDirectly(WCHAR letter, uint32_t disk, uint64_t start) = 0;

protected:
    ~IVol() = default;
};

IVol* GetVol();
