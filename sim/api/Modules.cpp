// The calls of win32/modules.h.
#include <algorithm>

#include "sim/Machine.h"

using sim::Finish;
using sim::Machine;

namespace {

const auto kNtdll = reinterpret_cast<HMODULE>(uintptr_t{0x7FF10000});
const auto kKernel32 = reinterpret_cast<HMODULE>(uintptr_t{0x7FF20000});

HMODULE ModuleOf(const WCHAR* name) {
    const std::string text = sim::NarrowText(name);
    if (sim::SameName(text, "ntdll.dll") || sim::SameName(text, "ntdll")) {
        if (Machine::Get().nt.hasNtdll) return kNtdll;
    } else if (sim::SameName(text, "kernel32.dll") || sim::SameName(text, "kernel32")) {
        return kKernel32;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

std::string ParentPath(std::string_view path) {
    const size_t slash = path.find_last_of('\\');
    return std::string(path.substr(0, slash == std::string_view::npos ? 0 : slash));
}

// The letter of a mount point "X:\".
char MountLetter(const WCHAR* mountPoint) {
    const std::string text = sim::NarrowText(mountPoint);
    if (text.size() != 3 || text[1] != ':' || text[2] != '\\' || !std::isalpha(text[0])) return 0;
    return static_cast<char>(std::toupper(text[0]));
}

std::string VolumeName(const Machine& machine, const sim::Volume& volume) {
    return R"(\\?\Volume)" + machine.nt.VolumeGuid(machine, volume) + "\\";
}

}  // namespace

HMODULE LoadLibraryW(const WCHAR* name) {
    const HMODULE module = ModuleOf(name);
    if (module) ++Machine::Get().nt.loadedLibraries;
    return module;
}

HMODULE GetModuleHandleW(const WCHAR* name) { return ModuleOf(name); }

BOOL FreeLibrary(HMODULE module) {
    if (module != kNtdll && module != kKernel32) return Finish(ERROR_INVALID_HANDLE);
    --Machine::Get().nt.loadedLibraries;
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    const FARPROC entry = module == kNtdll      ? sim::FindEntry("ntdll", name)
                          : module == kKernel32 ? sim::FindEntry("kernel32", name)
                                                : nullptr;
    if (!entry || Machine::Get().nt.missingEntries.contains(name)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return entry;
}

// As from Windows XP on, a path that does not fit is cut and terminated.
DWORD GetModuleFileNameA(HMODULE module, char* path, DWORD size) {
    if (module != nullptr || size == 0) return Finish(ERROR_INVALID_PARAMETER);
    const std::string& text = Machine::Get().nt.modulePath;
    const size_t copied = text.copy(path, size - 1);
    path[copied] = 0;
    if (copied < text.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(copied);
}

UINT GetSystemWindowsDirectoryW(WCHAR* path, UINT size) {
    const std::string& text = Machine::Get().nt.windowsDirectory;
    if (text.empty()) return Finish(ERROR_FILE_NOT_FOUND);
    if (size <= text.size()) return static_cast<UINT>(text.size() + 1);
    sim::WidenInto(text, path, size);
    return static_cast<UINT>(text.size());
}

DWORD GetFileAttributesW(const WCHAR* path) {
    sim::FileSystem& files = Machine::Get().nt.files;
    ++files.probes;
    const sim::FileNode* node = files.Find(sim::NarrowText(path));
    if (!node) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return node->isDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

BOOL CreateDirectoryA(const char* path, SECURITY_ATTRIBUTES*) {
    sim::FileSystem& files = Machine::Get().nt.files;
    const sim::FileNode* parent = files.Find(ParentPath(path));
    if (files.Find(path)) return Finish(ERROR_ALREADY_EXISTS);
    if (!parent || !parent->isDirectory) return Finish(ERROR_PATH_NOT_FOUND);
    if (parent->isReadOnly) return Finish(ERROR_ACCESS_DENIED);
    files.AddDirectory(path);
    return TRUE;
}

BOOL SetVolumeMountPointW(const WCHAR* mountPoint, const WCHAR* volumeName) {
    Machine& machine = Machine::Get();
    sim::MountManager& manager = machine.nt.mountManager;
    const char letter = MountLetter(mountPoint);
    if (letter == 0) return Finish(ERROR_INVALID_PARAMETER);
    if (manager.failingMountPoints > 0) {
        --manager.failingMountPoints;
        return Finish(ERROR_NOT_READY);
    }
    const std::string name = sim::NarrowText(volumeName);
    for (const auto& volume : machine.volumes) {
        if (!machine.nt.State(*volume).hasGuid || !sim::SameName(VolumeName(machine, *volume), name))
            continue;
        if (const auto holder = machine.FindVolume(letter); holder && holder != volume)
            return Finish(ERROR_DIR_NOT_EMPTY);
        volume->letter = letter;
        return TRUE;
    }
    return Finish(ERROR_FILE_NOT_FOUND);
}

BOOL DeleteVolumeMountPointW(const WCHAR* mountPoint) {
    const auto volume = Machine::Get().FindVolume(MountLetter(mountPoint));
    if (!volume) return Finish(ERROR_FILE_NOT_FOUND);
    volume->letter = 0;
    return TRUE;
}

BOOL GetVolumeNameForVolumeMountPointW(const WCHAR* mountPoint, WCHAR* volumeName, DWORD size) {
    Machine& machine = Machine::Get();
    const auto volume = machine.FindVolume(MountLetter(mountPoint));
    if (!volume || !machine.nt.State(*volume).hasGuid) return Finish(ERROR_FILE_NOT_FOUND);
    const std::string& mountName = machine.nt.State(*volume).mountName;
    const std::string name = mountName.empty() ? VolumeName(machine, *volume) : mountName;
    if (size <= name.size()) return Finish(206);  // ERROR_FILENAME_EXCED_RANGE
    sim::WidenInto(name, volumeName, size);
    return TRUE;
}

HANDLE GetStdHandle(DWORD which) {
    if (which == STD_OUTPUT_HANDLE) return sim::kStandardOutput;
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
}

namespace sim {

BOOL WriteStandardOutput(std::string_view text, DWORD& done) {
    Machine::Get().nt.standardOutput += text;
    done = static_cast<DWORD>(text.size());
    return TRUE;
}

}  // namespace sim
