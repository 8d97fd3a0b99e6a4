// Which Windows runs: its build, whether it is Windows 10 or 11, and whether it is a server edition.
#include <algorithm>
#include <array>
#include <new>

#include "Base/Format.h"
#include "Common/Log.h"
#include "Common/Names.h"
#include "Common/Registry.h"
#include "Common/System.h"

namespace lostpart {
namespace {

// Windows Server 2022 calls itself by the build of Windows 11.
constexpr uint32_t kWindows11Build = 22000;

// The product types of GetProductInfo that are server editions.
constexpr std::array<DWORD, 56> kServerProductTypes = {
    7,  8,  9,  10, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25,  29, 30,
    31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 50,  51, 52,
    53, 54, 55, 56, 59, 60, 61, 62, 63, 64, 76, 77, 79, 80, 95, 96, 145, 146};

struct Version {
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
};

// The version that the host's manifest lets GetVersionExW report; all 0 when it fails.
Version ReportedVersion() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) return {};
    return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

// The true version, from ntdll, or the reported one when ntdll lacks the entry.
Version TrueVersion() {
    const LoadedModule ntdll(TEXT("ntdll.dll"));
    if (!ntdll) {
        WriteStandardOutput("Failed to load ntdll.dll\n");
        return ReportedVersion();
    }
    const auto numbers = ntdll.Find<entry::RtlGetNtVersionNumbers>("RtlGetNtVersionNumbers");
    if (!numbers) {
        WriteStandardOutput("Failed to get RtlGetNtVersionNumbers\n");
        return ReportedVersion();
    }
    Version version;
    numbers(&version.major, &version.minor, &version.build);
    // The top four bits tell a checked build from a free one.
    version.build &= 0x0FFFFFFF;
    return version;
}

void PrintVersion(const Version& version, std::string_view name, bool matches) {
    WriteStandardOutput(
        FormatText("Current os version: %d.%d BuildID: %d\n", version.major, version.minor, version.build));
    WriteStandardOutput(FormatText("Current OS is %s%s.\n", matches ? "" : "not ", name));
}

}  // namespace

uint32_t ReadOsBuildNumber() try {
    RegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, TEXT("Software\\Microsoft\\Windows NT\\CurrentVersion")) !=
        ERROR_SUCCESS) {
        Log("%s: Failed to open key");
        return 0;
    }
    const WString product = key.ReadText(TEXT("ProductName"), 128).value_or(WString());
    if (product.find(TEXT("Windows Server 2022")) != WString::npos) return kWindows11Build;

    auto build = key.ReadText(TEXT("CurrentBuildNumber"), 64);
    if (!build) build = key.ReadText(TEXT("CurrentBuildNumber"), 64);
    if (!build) {
        Log("%s: Failed to get current os build version. %d", GetLastError());
        return 0;
    }
    const int number = ParseInt(*build);
    Log("%s: Build Number: %d", number);
    return static_cast<uint32_t>(std::max(number, 0));
} catch (const std::bad_alloc&) {
    Log("%s: Not enough memory in GetOsBuildNumber.");
    return 0;
}

BOOL IsServerProductType() {
    const LoadedModule ntdll(TEXT("ntdll.dll"));
    const auto getVersion = ntdll.Find<entry::RtlGetVersion>("RtlGetVersion");
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!getVersion || !NtSucceeded(getVersion(reinterpret_cast<OSVERSIONINFOW*>(&version)))) return FALSE;

    const auto getProductInfo =
        FindEntry<entry::GetProductInfo>(GetModuleHandleW(TEXT("kernel32.dll")), "GetProductInfo");
    DWORD type = 0;
    if (!getProductInfo || !getProductInfo(version.dwMajorVersion, version.dwMinorVersion, 0, 0, &type))
        return FALSE;
    WriteStandardOutput("\nDetech Server OS: ");
    return std::find(kServerProductTypes.begin(), kServerProductTypes.end(), type) !=
           kServerProductTypes.end();
}

BOOL IsRunningWin10() try {
    // GetVersionExW reports what the host's manifest allows, so the true version comes first where
    // it is known to tell Windows 10 from 11.
    const Version version =
        !IsServerProductType() && ReadOsBuildNumber() < kWindows11Build ? TrueVersion() : ReportedVersion();
    PrintVersion(version, "win10", version.major >= 10);
    return version.major >= 10;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in IsWin10.");
}

BOOL IsRunningWin11() try {
    Version version = TrueVersion();
    version.build = ReadOsBuildNumber();
    const bool isWin11 = version.major >= 10 && version.build >= kWindows11Build;
    PrintVersion(version, "win11", isWin11);
    return isWin11;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in IsWin11.");
}

}  // namespace lostpart
