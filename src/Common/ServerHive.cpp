// Whether a Windows installation that is not running is a server edition, from its own System hive.
#include <new>

#include "Base/Format.h"
#include "Common/Log.h"
#include "Common/Names.h"
#include "Common/Registry.h"
#include "Common/System.h"

namespace lostpart {
namespace {

constexpr int kMountNames = 10;

// The hive under a free name of HKEY_LOCAL_MACHINE, unloaded when the scope ends.
class LoadedHive {
public:
    explicit LoadedHive(const WString& file) {
        for (int number = 1; number <= kMountNames; ++number) {
            const WString name = FormatText(TEXT("TempSystem%d"), number);
            if (EnablePrivileges({kRestorePrivilege, kBackupPrivilege}) &&
                RegLoadKeyW(HKEY_LOCAL_MACHINE, name.c_str(), file.c_str()) == ERROR_SUCCESS) {
                m_name = name;
                return;
            }
            Log("%s: Failed to LoadHive.");
        }
    }
    LoadedHive(const LoadedHive&) = delete;
    LoadedHive& operator=(const LoadedHive&) = delete;
    ~LoadedHive() {
        if (m_name.empty()) return;
        EnablePrivileges({kRestorePrivilege, kBackupPrivilege});
        if (RegUnLoadKeyW(HKEY_LOCAL_MACHINE, m_name.c_str()) != ERROR_SUCCESS)
            Log("%s: Failed to UnloadHive.");
    }

    bool IsLoaded() const { return !m_name.empty(); }
    const WString& Name() const { return m_name; }

private:
    WString m_name;
};

bool FileExists(const WString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

BOOL IsOfflineServerSystem(WCHAR driveLetter) try {
    if (!IsDriveLetter(driveLetter)) return FALSE;
    WString hive;
    for (const WCHAR* folder : {TEXT("Windows"), TEXT("WinNT")}) {
        hive = FormatText(TEXT("%c:\\%s\\System32\\Config\\System"), driveLetter, folder);
        if (FileExists(hive)) break;
        hive.clear();
    }
    if (hive.empty()) return FALSE;

    const LoadedHive loaded(hive);
    if (!loaded.IsLoaded()) return FALSE;
    RegistryKey options;
    for (const WCHAR* controlSet : {TEXT("ControlSet002"), TEXT("ControlSet001")}) {
        const WString path = FormatText(TEXT("%s\\%s\\Control\\ProductOptions"), loaded.Name(), controlSet);
        if (options.Open(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE | KEY_WOW64_64KEY) == ERROR_SUCCESS) {
            const WString type = options.ReadText(TEXT("ProductType"), 512).value_or(WString());
            return type == TEXT("LanmanNT") || type == TEXT("ServerNT");
        }
    }
    return FALSE;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in IsServerSystem.");
}

}  // namespace lostpart
