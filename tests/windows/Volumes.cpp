// volumes: formats and resizes a volume on a disk through the library's FAT and NTFS objects, as a
// Windows host that links the static library does. The disk is the whole of \\.\PhysicalDriveN, reached
// for writing through the disk-access driver's device, which the caller puts in place as a file; this
// program makes the kernel objects by which the library finds that device.
//
//   volumes format-fat32 N LABEL      the whole disk becomes one volume
//   volumes format-ntfs N LABEL
//   volumes resize-fat32 N SECTORS    the volume that fills the disk gets the new size in place
//   volumes resize-ntfs N SECTORS
//
// It prints what it did, and exits with 0 when the operation succeeded.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "lostpart/fat.h"
#include "lostpart/ntfs.h"

namespace {

void Print(std::string_view text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

// The operation's progress is of no interest here; its status is.
class Progress final : public IProgressCallback {
public:
    void SetProgress(int) override {}
    void SetErrorCode(int code) override { status = code; }
    void SetCancelable(int) override {}
    void ShowMessage(const WCHAR*) override {}
    void SetStatusText(const WCHAR*) override {}
    void SetShortStatus(const WCHAR*) override {}
    void BeginOperation() override {}
    int GetProgress() override { return 0; }
    int GetScale() override { return 100; }
    int IsCancelled() override { return 0; }

    int status = 0;
};

using CreateDirectoryObject = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
using CreateSymbolicLinkObject = NTSTATUS(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, UNICODE_STRING*);
constexpr ACCESS_MASK kDirectoryAllAccess = STANDARD_RIGHTS_REQUIRED | 0xF;
constexpr ACCESS_MASK kSymbolicLinkAllAccess = STANDARD_RIGHTS_REQUIRED | 0x1;

template <typename Function>
Function Find(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

UNICODE_STRING Counted(std::wstring& text) {
    const auto bytes = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    return {bytes, bytes, text.data()};
}

// \Device\HarddiskN\Partition0 pointing at \Device\HarddiskN\DRN, as the driver makes them for the
// disk; the objects last as long as this process.
bool MakeDriverLinks(unsigned disk) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto createDirectory = Find<CreateDirectoryObject>(ntdll, "NtCreateDirectoryObject");
    const auto createLink = Find<CreateSymbolicLinkObject>(ntdll, "NtCreateSymbolicLinkObject");
    if (!createDirectory || !createLink) return false;

    std::wstring folder = L"\\Device\\Harddisk" + std::to_wstring(disk);
    std::wstring link = folder + L"\\Partition0";
    std::wstring target = folder + L"\\DR" + std::to_wstring(disk);
    UNICODE_STRING folderName = Counted(folder), linkName = Counted(link), targetName = Counted(target);
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.ObjectName = &folderName;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    HANDLE folderHandle = nullptr, linkHandle = nullptr;
    if (!NT_SUCCESS(createDirectory(&folderHandle, kDirectoryAllAccess, &attributes))) return false;
    attributes.ObjectName = &linkName;
    return NT_SUCCESS(createLink(&linkHandle, kSymbolicLinkAllAccess, &attributes, &targetName));
}

// A disk as it was before the operation: its size in sectors of 512 bytes, and its first sector.
struct Disk {
    unsigned number = 0;
    uint64_t sectors = 0;
    uint8_t boot[512] = {};

    template <typename Value>
    Value BootField(size_t offset) const {
        Value value{};
        std::memcpy(&value, boot + offset, sizeof value);
        return value;
    }
};

bool ReadDisk(Disk& disk) {
    const std::wstring path = L"\\\\.\\PhysicalDrive" + std::to_wstring(disk.number);
    const HANDLE drive = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
    if (drive == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    DWORD done = 0;
    const bool read = GetFileSizeEx(drive, &size) &&
                      ReadFile(drive, disk.boot, sizeof disk.boot, &done, nullptr) &&
                      done == sizeof disk.boot;
    CloseHandle(drive);
    disk.sectors = static_cast<uint64_t>(size.QuadPart) / 512;
    return read && disk.sectors != 0;
}

// What both format records hold alike: a volume labelled as asked, on the usual geometry.
template <typename Param>
Param FormatParam(unsigned disk, std::string_view label) {
    Param param{};
    param.disk = disk;
    for (size_t i = 0; i < label.size() && i + 1 < std::size(param.label); ++i)
        param.label[i] = static_cast<WCHAR>(label[i]);
    param.heads = 255;
    param.sectorsPerTrack = 63;
    return param;
}

int FormatFat32(const Disk& disk, const char* label, Progress& progress) {
    IFatStd& fat = *GetFatStd();
    auto param = FormatParam<FatFormatParam>(disk.number, label);
    param.totalSectors = disk.sectors;
    param.fatType = kFatType32;
    param.sectorsPerCluster =
        static_cast<uint16_t>(fat.GetDefaultClusterSize(static_cast<int64_t>(disk.sectors), kFatType32, 512));
    return fat.Format(&param, &progress);
}

int FormatNtfs(const Disk& disk, const char* label, Progress& progress) {
    INtfsStd& ntfs = *GetNtfsStd();
    auto param = FormatParam<NtfsFormatParam>(disk.number, label);
    param.sectors = disk.sectors;
    param.sectorsPerCluster = static_cast<uint16_t>(ntfs.GetDefaultClusterSize(disk.sectors, 512));
    return static_cast<int>(ntfs.Format(&param, &progress));
}

// A number of at most 18 digits; none for any other text.
std::optional<uint64_t> Number(const char* argument) {
    const std::string_view text = argument;
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return {};
    return std::stoull(argument);
}

// In place, to the new size; the clusters stay as large as they are.
int ResizeFat32(const Disk& disk, const char* size, Progress& progress) {
    FatResizeParam param{};
    param.disk = disk.number;
    param.oldTotalSectors = disk.BootField<uint32_t>(32);
    param.newTotalSectors = Number(size).value_or(0);
    param.oldSectorsPerCluster = param.newSectorsPerCluster = disk.boot[13];
    param.targetDisk = disk.number;
    return param.newTotalSectors != 0 && GetFatStd()->Resize(&param, &progress, 0);
}

int ResizeNtfs(const Disk& disk, const char* size, Progress& progress) {
    NtfsResizeParam param{};
    param.disk = disk.number;
    param.oldSectors = disk.sectors;
    param.volumeSectors = disk.BootField<uint64_t>(40);
    param.newSectors = Number(size).value_or(0);
    param.sectorsPerCluster = disk.boot[13];
    std::wcsncpy(param.volumeName, L"LETTERS", std::size(param.volumeName) - 1);
    param.targetDisk = disk.number;
    param.source = INVALID_HANDLE_VALUE;
    return param.newSectors != 0 && GetNtfsStd()->Resize(&param, &progress, 0, 0);
}

struct Operation {
    std::string_view name;
    int (*run)(const Disk& disk, const char* argument, Progress& progress);
};
constexpr Operation kOperations[] = {{"format-fat32", FormatFat32},
                                     {"format-ntfs", FormatNtfs},
                                     {"resize-fat32", ResizeFat32},
                                     {"resize-ntfs", ResizeNtfs}};

int Run(int argc, char** argv) {
    const Operation* operation = nullptr;
    for (const Operation& candidate : kOperations) {
        if (argc == 4 && candidate.name == argv[1]) operation = &candidate;
    }
    const std::optional<uint64_t> number = argc == 4 ? Number(argv[2]) : std::nullopt;
    if (!operation || !number || *number > 99) {
        Print(
            "usage: volumes format-fat32|format-ntfs N LABEL\n"
            "       volumes resize-fat32|resize-ntfs N SECTORS\n");
        return 2;
    }
    Disk disk;
    disk.number = static_cast<unsigned>(*number);
    if (!ReadDisk(disk) || !MakeDriverLinks(disk.number)) {
        Print("volumes: disk " + std::string(argv[2]) + " is not there for writing\n");
        return 1;
    }
    Progress progress;
    const int done = operation->run(disk, argv[3], progress);
    Print(std::string(operation->name) + " on disk " + argv[2] + " of " + std::to_string(disk.sectors) +
          " sectors" +
          (done ? ": done\n" : ": failed with status " + std::to_string(progress.status) + "\n"));
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
