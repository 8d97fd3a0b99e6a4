// What the volume services are made of, for their own sources and their tests.
#pragma once

#include <optional>
#include <vector>

#include "Base/Native.h"
#include "lostpart/system.h"
#include "lostpart/volumes.h"

namespace lostpart {

constexpr WCHAR kNoLetter = '*';
constexpr uint32_t kNoPartitionNumber = 0xFFFFFFFF;

// Whether an NT path, such as a file below a volume device, names something that exists; a file
// that the system holds open without sharing exists too.
BOOL IsNtFileExist(const WCHAR* path);

// A partition as the system's layout of a disk gives it.
struct LayoutPartition {
    uint32_t number;
    uint64_t start;  // in the disk's sectors
};

// The partitions of the disk's layout, from the old query or else the extended one; nothing, with
// the extended query's error as the last error, when neither answers.
std::optional<std::vector<LayoutPartition>> ReadDriveLayout(HANDLE disk);

// Copies a text with its terminator into a caller's buffer of len characters, or fails and leaves
// the buffer empty when it does not fit.
bool CopyOut(WCHAR* out, int len, WStringView text);

// The volume services. GetVol gives the process's instance; tests make their own, over system
// services of their own, since the process's instance keeps what it has learnt for good.
class CVol final : public IVol {
public:
    explicit CVol(ISys& sys = *GetSys());

    int LockDevVolume(HANDLE* out, uint32_t disk, uint64_t start) override;
    int LockVolume(HANDLE* out, WCHAR letter) override;
    int UnlockVolume(HANDLE volume) override;
    int MountVolume(WCHAR letter, uint32_t disk, uint64_t start) override;
    int DeleteMountPoint(WCHAR letter) override;
    int DismountVolume(HANDLE volume, WCHAR letter) override;
    int DismountDevVolume(uint32_t disk, uint64_t start) override;
    int GetVolumeDevice(WCHAR* out, int len, uint32_t disk, uint64_t start) override;
    int GetLetterDevice(WCHAR* out, int len, WCHAR letter) override;
    int GetSystemVolumeDevice(WCHAR* out, int len) override;
    int GetDriveLetter(WCHAR* out, uint32_t disk, uint64_t start) override;
    int GetVolumeGuid(WCHAR* out, int len, uint32_t disk, uint64_t start) override;
    int GetLetterVolumeGuid(WCHAR* out, int len, WCHAR letter) override;
    int GetStorageVolumeName(WCHAR* out, int len, uint32_t disk, uint64_t start) override;
    int GetPartitionNumber(uint32_t* out, uint32_t disk, uint64_t start) override;
    int GetPartitionNumberByVolume(uint32_t* out, uint32_t disk, uint64_t start) override;
    WCHAR GetSystemDriveLetter() override;
    WCHAR GetSystemVolumeLetter() override;
    int IsSystemVolume(uint32_t disk, uint64_t start) override;
    uint32_t GetPartitionOrdinal(uint32_t disk, uint64_t start) override;
    int GetPartArcName(WCHAR* out, int len, uint32_t disk, uint64_t start) override;
    int AllocVolumeGuid(uint32_t disk, uint64_t start) override;
    int GetPartitionByDevice(const WCHAR* device, uint32_t* disk, uint64_t* start) override;
    HANDLE OpenVolumeDevice(const WCHAR* path, uint32_t access) override;
    HANDLE OpenDevVolume(uint32_t disk, uint64_t start, uint32_t access) override;
    int MountVolumeDirectly(WCHAR letter, uint32_t disk, uint64_t start) override;

private:
    // The target of the partition's link "\Device\Harddiskd\Partitionp", and that link's name.
    struct PartitionLink {
        WString name;
        std::optional<WString> target;
    };
    std::optional<PartitionLink> FindPartitionLink(uint32_t disk, uint64_t start);
    // The first item of \GLOBAL?? (or \??) with the prefix that links to the partition's target.
    std::optional<WString> FindGlobalItem(uint32_t disk, uint64_t start, WStringView prefix);
    // Whether the letter has no device behind it, or this partition's own.
    bool IsLetterFreeFor(WCHAR letter, uint32_t disk, uint64_t start);
    // Calls visit(device) for the volume device of every partition of every disk's table until it
    // returns true; for Windows PE, where the registry does not tell.
    template <typename Visit>
    bool ForEachPartitionDevice(Visit visit);

    ISys& m_sys;
    LoadedModule m_ntdll;
    entry::RtlInitUnicodeString m_initString;
    entry::ZwCreateFile m_createFile;
    entry::ZwClose m_close;
    bool m_loaded = false;
};

}  // namespace lostpart
