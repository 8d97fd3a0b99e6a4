#include "Common/System.h"

#include <new>

#include "Base/Format.h"
#include "Base/Handle.h"
#include "Base/Native.h"
#include "Common/CheckTool.h"
#include "Common/Conversion.h"
#include "Common/Log.h"
#include "Common/Names.h"
#include "Common/Registry.h"
#include "Common/SymLink.h"

namespace lostpart {
namespace {

constexpr const WCHAR* kDriverService =
    TEXT("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\tirz");

// The number in "...\DRn", or -1.
int DrNumberOfTarget(WStringView target) {
    constexpr WStringView kDr = TEXT("\\DR");
    const size_t at = target.find(kDr);
    return at == WStringView::npos ? -1 : ParseInt(target.substr(at + kDr.size()));
}

// Windows PE has no ntdll.dll in its Windows folder, or says so in its start options.
BOOL AskWinPE() {
    WCHAR directory[512] = {};
    const WCHAR letter = GetSystemWindowsDirectoryW(directory, 512) < 512 ? directory[0] : WCHAR{};
    const auto exists = [&](const WCHAR* format) {
        return GetFileAttributesW(FormatText(format, letter).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    if (!exists(TEXT("%c:\\Windows\\System32\\ntdll.dll")) &&
        !exists(TEXT("%c:\\WinNT\\System32\\ntdll.dll")))
        return TRUE;

    RegistryKey control;
    if (control.Open(HKEY_LOCAL_MACHINE, TEXT("System\\CurrentControlSet\\Control")) != ERROR_SUCCESS)
        return FALSE;
    const WString options = LowerCase(control.ReadText(TEXT("SystemStartOptions"), 1024).value_or(WString()));
    return options.find(TEXT("winpe")) != WString::npos || options.find(TEXT(".wim")) != WString::npos;
}

}  // namespace

CSys::CSys()
    : m_ntdll(TEXT("ntdll.dll")),
      m_initString(m_ntdll.Find<entry::RtlInitUnicodeString>("RtlInitUnicodeString")),
      m_queryVolume(m_ntdll.Find<entry::ZwQueryVolumeInformationFile>("ZwQueryVolumeInformationFile")),
      m_loadDriver(m_ntdll.Find<entry::NtLoadDriver>("NtLoadDriver")),
      m_unloadDriver(m_ntdll.Find<entry::NtUnloadDriver>("NtUnloadDriver")) {
    m_loaded = m_initString && m_queryVolume && m_loadDriver && m_unloadDriver;
    if (!m_loaded) m_ntdll.Release();
}

int CSys::GetDiskFreeSpace2(HANDLE volume, uint64_t* callerFreeBytes, uint64_t* totalBytes,
                            uint64_t* actualFreeBytes) {
    if (!m_loaded) return FALSE;
    const auto put = [](uint64_t* out, LONGLONG units, uint64_t unit) {
        if (out) *out = static_cast<uint64_t>(units) * unit;
    };
    IO_STATUS_BLOCK status{};
    if (actualFreeBytes) {
        FILE_FS_FULL_SIZE_INFORMATION full{};
        if (NtSucceeded(m_queryVolume(volume, &status, &full, sizeof full, FileFsFullSizeInformation))) {
            const uint64_t unit = uint64_t{full.SectorsPerAllocationUnit} * full.BytesPerSector;
            put(callerFreeBytes, full.CallerAvailableAllocationUnits.QuadPart, unit);
            put(totalBytes, full.TotalAllocationUnits.QuadPart, unit);
            put(actualFreeBytes, full.ActualAvailableAllocationUnits.QuadPart, unit);
            return TRUE;
        }
    }
    FILE_FS_SIZE_INFORMATION size{};
    if (!NtSucceeded(m_queryVolume(volume, &status, &size, sizeof size, FileFsSizeInformation))) return FALSE;
    const uint64_t unit = uint64_t{size.SectorsPerAllocationUnit} * size.BytesPerSector;
    put(callerFreeBytes, size.AvailableAllocationUnits.QuadPart, unit);
    put(totalBytes, size.TotalAllocationUnits.QuadPart, unit);
    put(actualFreeBytes, size.AvailableAllocationUnits.QuadPart, unit);
    return TRUE;
}

int CSys::LoadDrive() {
    if (!m_loaded) return FALSE;
    UNICODE_STRING service{};
    m_initString(&service, kDriverService);
    if (!EnablePrivileges({kLoadDriverPrivilege}))
        return Fail("%s: Failed to EnablePrivilege(SE_LOAD_DRIVER_PRIVILEGE) in LoadDrive.");
    const NTSTATUS status = m_loadDriver(&service);
    return NtSucceeded(status) || status == kStatusImageAlreadyLoaded || Fail("%s: Failed to NtLoadDriver.");
}

// Windows asks for the same privilege to unload, which a process that has not loaded the driver
// itself has not enabled yet.
int CSys::UnloadDrive() {
    if (!m_loaded) return FALSE;
    UNICODE_STRING service{};
    m_initString(&service, kDriverService);
    EnablePrivileges({kLoadDriverPrivilege});
    return NtSucceeded(m_unloadDriver(&service)) || Fail("%s: Failed to NtUnloadDriver.");
}

int CSys::GetDiskDrNumber(uint32_t disk) try {
    const SymLinkPtr links(CreateSymLink());
    if (!links) return -1;
    const WString folder = FormatText(TEXT("\\Device\\Harddisk%d"), disk);
    const auto target = ResolveLink(*links, folder + TEXT("\\Partition0"));
    const int fromLink = target ? DrNumberOfTarget(*target) : -1;
    if (fromLink >= 0) return fromLink;

    // "DR" and up to three digits; longer names such as DRIVERS are other objects.
    const auto items = ListDirectory(*links, folder);
    if (!items) return -1;
    for (const WString& item : *items) {
        if (StartsWithNoCase(item, TEXT("DR")) && item.size() < 6)
            return ParseInt(WStringView(item).substr(2));
    }
    return fromLink;
} catch (const std::bad_alloc&) {
    Log("%s: Not enough memory in GetDiskDrNumber.");
    return -1;
}

int CSys::IsWinPE() try {
    if (!m_winPeAsked) {
        m_winPe = AskWinPE();
        m_winPeAsked = true;
    }
    return m_winPe;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in IsWinPE.");
}

int CSys::StartCheck(uint32_t disk, uint64_t startSector, uint32_t argument, uint32_t flag,
                     CheckCallback callback, void* context) {
    return CBrelto(disk, startSector, argument, flag, *GetVol()).StartCheck(callback, context);
}

int CSys::StopCheck() { return CBrelto::StopCheck(); }

int CSys::StartConvert(uint32_t disk, uint64_t startSector, const WCHAR* label, ConvertCallback callback,
                       void* context) {
    return CCnvFat(disk, startSector, label, *this, *GetVol()).StartConvert(callback, context);
}

int CSys::StopConvert() { return CCnvFat::StopConvert(); }

bool EnablePrivileges(std::initializer_list<DWORD> privileges) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put()))
        return false;
    for (const DWORD privilege : privileges) {
        TOKEN_PRIVILEGES change{};
        change.PrivilegeCount = 1;
        change.Privileges[0].Luid.LowPart = privilege;
        change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (!AdjustTokenPrivileges(token.Get(), FALSE, &change, sizeof change, nullptr, nullptr) ||
            GetLastError() == ERROR_NOT_ALL_ASSIGNED)
            return false;
    }
    return true;
}

void WriteStandardOutput(std::string_view text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

}  // namespace lostpart

ISys* GetSys() {
    static lostpart::CSys* const sys = new lostpart::CSys;
    return sys;
}
