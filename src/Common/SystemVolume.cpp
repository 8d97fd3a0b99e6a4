// The volume that Windows runs from and the one that it boots from.
#include <new>

#include "Base/Format.h"
#include "Common/Log.h"
#include "Common/Names.h"
#include "Common/PartTable.h"
#include "Common/Registry.h"
#include "Common/Volume.h"

namespace lostpart {
namespace {

// Windows PE numbers no more disks than this.
constexpr uint32_t kDisks = 256;

bool HasAnyFile(const WCHAR* device, std::initializer_list<const WCHAR*> files) {
    return std::any_of(files.begin(), files.end(), [&](const WCHAR* file) {
        return IsNtFileExist(FormatText(TEXT("%s\\%s"), device, file).c_str());
    });
}

}  // namespace

template <typename Visit>
bool CVol::ForEachPartitionDevice(Visit visit) {
    for (uint32_t disk = 0; disk < kDisks; ++disk) {
        const bool done = ForEachTablePartition(disk, [&](uint64_t start) {
            WCHAR device[512] = {};
            return GetVolumeDevice(device, 512, disk, start) && visit(device, disk, start);
        });
        if (done) return true;
    }
    return false;
}

WCHAR CVol::GetSystemDriveLetter() try {
    if (!m_sys.IsWinPE()) {
        WCHAR directory[512] = {};
        const UINT length = GetSystemWindowsDirectoryW(directory, 512);
        return length > 0 && length < 512 ? directory[0] : kNoLetter;
    }
    WCHAR letter = kNoLetter;
    ForEachPartitionDevice([&](const WCHAR* device, uint32_t disk, uint64_t start) {
        if (!HasAnyFile(device,
                        {TEXT("Windows\\System32\\Config\\System"), TEXT("WinNT\\System32\\Config\\System")}))
            return false;
        GetDriveLetter(&letter, disk, start);
        return true;
    });
    return letter;
} catch (const std::bad_alloc&) {
    Log("%s: Not enough memory in GetSystemDriveLetter.");
    return kNoLetter;
}

int CVol::GetSystemVolumeDevice(WCHAR* out, int len) try {
    if (!m_sys.IsWinPE()) {
        RegistryKey setup;
        if (setup.Open(HKEY_LOCAL_MACHINE, TEXT("System\\Setup")) != ERROR_SUCCESS)
            return Fail("%s: Failed to RegOpenKey.");
        const auto partition = setup.ReadText(TEXT("SystemPartition"), 128);
        if (!partition) return Fail("%s: Failed to RegQueryValueEx.");
        return CopyOut(out, len, *partition);
    }
    // A partition with boot.ini comes before every one with bootmgr, wherever that lies.
    std::optional<WString> boot;
    std::optional<WString> bootManager;
    ForEachPartitionDevice([&](const WCHAR* device, uint32_t, uint64_t) {
        if (HasAnyFile(device, {TEXT("boot.ini")})) boot = device;
        if (!boot && !bootManager && HasAnyFile(device, {TEXT("bootmgr")})) bootManager = device;
        return boot.has_value();
    });
    const auto& system = boot ? boot : bootManager;
    return system && CopyOut(out, len, *system);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetSystemVolumeDevice.");
}

WCHAR CVol::GetSystemVolumeLetter() try {
    WCHAR system[128] = {};
    if (!GetSystemVolumeDevice(system, 128)) return kNoLetter;
    for (WCHAR letter = 'A'; letter <= 'Z'; ++letter) {
        WCHAR device[512] = {};
        if (GetLetterDevice(device, 512, letter) && EqualsNoCase(device, system)) return letter;
    }
    return kNoLetter;
} catch (const std::bad_alloc&) {
    Log("%s: Not enough memory in GetSystemVolumeLetter.");
    return kNoLetter;
}

int CVol::IsSystemVolume(uint32_t disk, uint64_t start) try {
    WCHAR device[512] = {};
    if (!GetVolumeDevice(device, 512, disk, start))
        return Fail("%s: Failed to GetVolumeDevice in IsSystemVolume.");
    WCHAR system[512] = {};
    if (!GetSystemVolumeDevice(system, 512))
        return Fail("%s: Failed to GetSystemVolumeDevice in IsSystemVolume.");
    return EqualsNoCase(device, system);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in IsSystemVolume.");
}

}  // namespace lostpart
