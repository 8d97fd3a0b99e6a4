// What the system services are made of, for their own sources and their tests.
#pragma once

#include <initializer_list>

#include "Base/Native.h"
#include "lostpart/system.h"

namespace lostpart {

constexpr DWORD kLoadDriverPrivilege = 10;
constexpr DWORD kBackupPrivilege = 17;
constexpr DWORD kRestorePrivilege = 18;

// Enables privileges on the process's token. Succeeds only when the token holds every one of them:
// Windows reports one that it lacks as success with ERROR_NOT_ALL_ASSIGNED.
bool EnablePrivileges(std::initializer_list<DWORD> privileges);

// Text for the host process's standard output.
void WriteStandardOutput(std::string_view text);

// Whether the running Windows's product type is that of a server edition.
BOOL IsServerProductType();

uint32_t ReadOsBuildNumber();
BOOL IsRunningWin10();
BOOL IsRunningWin11();
BOOL IsOfflineServerSystem(WCHAR driveLetter);

// The system services. GetSys gives the process's instance; tests make their own.
class CSys final : public ISys {
public:
    CSys();

    int GetDiskFreeSpace2(HANDLE volume, uint64_t* callerFreeBytes, uint64_t* totalBytes,
                          uint64_t* actualFreeBytes) override;
    int LoadDrive() override;
    int UnloadDrive() override;
    int GetDiskDrNumber(uint32_t disk) override;
    int IsWinPE() override;
    int StartCheck(uint32_t disk, uint64_t startSector, uint32_t argument, uint32_t flag,
                   CheckCallback callback, void* context) override;
    int StopCheck() override;
    int StartConvert(uint32_t disk, uint64_t startSector, const WCHAR* label, ConvertCallback callback,
                     void* context) override;
    int StopConvert() override;
    int IsServerSystem(WCHAR driveLetter) override { return IsOfflineServerSystem(driveLetter); }
    uint32_t GetOsBuildNumber() override { return ReadOsBuildNumber(); }
    int IsWin10() override { return IsRunningWin10(); }
    int IsWin11() override { return IsRunningWin11(); }

private:
    LoadedModule m_ntdll;
    entry::RtlInitUnicodeString m_initString;
    entry::ZwQueryVolumeInformationFile m_queryVolume;
    entry::NtLoadDriver m_loadDriver;
    entry::NtUnloadDriver m_unloadDriver;
    bool m_loaded = false;
    BOOL m_winPe = FALSE;
    bool m_winPeAsked = false;
};

}  // namespace lostpart
