// The parts of the simulated Windows behind its names: the object namespace, the registry, files,
// privileges, modules, and what Windows keeps about each volume.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/RawDevice.h"

namespace sim {

class Machine;

// The library's wide texts hold ASCII here; other code units become '?'.
std::string NarrowText(const WCHAR* text);
void WidenInto(std::string_view text, WCHAR* buffer, size_t capacity);

// Windows compares names without regard to case.
bool SameName(std::string_view a, std::string_view b);
struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

struct NamespaceEntry {
    enum class Kind { Directory, Link, Device };
    std::string path;
    Kind kind;
    std::string target;              // of a link
    std::shared_ptr<Volume> volume;  // of a volume device
};

// Explicit entries come on top of those that the drives and volumes give: for drive n the directory
// \Device\Harddiskn with its DR device and the link Partition0, for volume k (from 1, in the order of
// Machine::volumes) \Device\HarddiskVolumek, the partition link that the drive's own table gives it,
// its GUID link and the link of its letter in \GLOBAL??. "\??" is "\GLOBAL??".
class ObjectNamespace {
public:
    void AddDirectory(const std::string& path) { Add({path, NamespaceEntry::Kind::Directory, {}, {}}); }
    void AddLink(const std::string& path, const std::string& target) {
        Add({path, NamespaceEntry::Kind::Link, target, {}});
    }
    void AddDevice(const std::string& path) { Add({path, NamespaceEntry::Kind::Device, {}, {}}); }
    // Hides an entry, also one that a drive or volume gives.
    void Remove(const std::string& path);

    std::vector<NamespaceEntry> Entries(const Machine& machine) const;
    std::optional<NamespaceEntry> Find(const Machine& machine, std::string_view path) const;
    // The names of a directory's items, in the order in which they were made.
    std::vector<std::string> Items(const Machine& machine, std::string_view directory) const;

private:
    void Add(NamespaceEntry entry);

    std::vector<NamespaceEntry> m_added;
    std::set<std::string, NameLess> m_removed;
};

struct RegistryKey {
    std::map<std::string, std::string, NameLess> values;  // all REG_SZ
};

// Keys by their path below the root, such as "System\Setup".
using Hive = std::map<std::string, RegistryKey, NameLess>;

class Registry {
public:
    void Set(const std::string& key, const std::string& name, const std::string& value) {
        machine[key].values[name] = value;
    }
    // The key of the machine's hive or of a hive loaded under one of its names.
    const RegistryKey* Find(std::string_view path) const;

    Hive machine;
    std::map<std::string, Hive, NameLess> offlineHives;   // by the path of their file
    std::map<std::string, std::string, NameLess> loaded;  // the files of loaded hives, by name
    uint64_t opens = 0;
    uint64_t loads = 0;
};

// Files by their whole path, as the library names them: "C:\Windows\System32\ntdll.dll" or
// "\Device\HarddiskVolume3\bootmgr".
struct FileNode {
    bool isDirectory = false;
    bool isReadOnly = false;
    bool isInUse = false;  // open by the running system without sharing, as a loaded hive is
    std::shared_ptr<std::string> content = std::make_shared<std::string>();
};

class FileSystem {
public:
    void AddFile(const std::string& path, const std::string& content = "");
    void AddDirectory(const std::string& path, bool isReadOnly = false);
    const FileNode* Find(std::string_view path) const;
    std::string Content(std::string_view path) const;

    std::map<std::string, FileNode, NameLess> nodes;
    uint64_t probes = 0;  // GetFileAttributesW calls
};

// What Windows keeps about a volume beyond its place.
struct VolumeState {
    bool hasGuid = true;
    std::string mountName;  // what GetVolumeNameForVolumeMountPointW gives instead of the GUID path
    bool isLocked = false;
    int openFiles = 0;    // files that others have open: the volume cannot be locked
    int openDevices = 0;  // open volume devices; more than the one that locks are in the way too
    bool failsDismount = false;
    // So many calls of each fail first, as when the system is busy with the volume.
    uint32_t failingLocks = 0;
    uint32_t failingUnlocks = 0;
    uint32_t failingDismounts = 0;
    uint32_t dismounts = 0;
    uint64_t freeBytes = 0;
    uint32_t clusterSize = 4096;
    bool refusesFullSizeQuery = false;
    std::optional<NTFS_VOLUME_DATA_BUFFER> ntfsData;  // what a mounted NTFS answers; none: not NTFS
};

struct MountManager {
    bool assignsGuids = true;           // on an arrival notification
    uint32_t failingMountPoints = 0;    // so many SetVolumeMountPointW calls fail first
    std::vector<std::string> arrivals;  // the device names notified
    std::vector<std::string> createdPoints;
};

struct NtSystem {
    NtSystem();

    VolumeState& State(const Volume& volume) { return volumeStates[&volume]; }
    // The DR number of a drive's device object: the drive's number unless set here.
    int DrNumber(uint32_t disk) const;
    std::string VolumeGuid(const Machine& machine, const Volume& volume) const;

    ObjectNamespace objects;
    Registry registry;
    FileSystem files;
    MountManager mountManager;
    std::map<uint32_t, int> drNumbers;
    std::map<const Volume*, VolumeState> volumeStates;

    std::set<DWORD> heldPrivileges = {10, 17, 18};
    std::set<DWORD> enabledPrivileges;

    bool hasNtdll = true;
    std::set<std::string> missingEntries;  // of ntdll.dll and kernel32.dll
    int loadedLibraries = 0;               // LoadLibraryW less FreeLibrary
    DWORD productType = 48;                // PRODUCT_PROFESSIONAL
    std::string windowsDirectory = "C:\\Windows";
    std::string modulePath = "C:\\Program Files\\Host\\Host.exe";
    bool failsSystemDirectory = false;  // GetSystemDirectoryW
    bool failsModuleFileName = false;   // GetModuleFileNameW
    std::string standardOutput;
};

// The handle of the process's standard output, which is never closed.
inline const HANDLE kStandardOutput = reinterpret_cast<HANDLE>(uintptr_t{0x7FF30000});

// The layout that a drive's own table gives, as IOCTL_DISK_GET_DRIVE_LAYOUT_EX reports it: the four
// entries of the MBR and of each extended boot record, or the GPT's partitions.
struct LayoutEntry {
    uint64_t start;  // in bytes
    uint64_t size;
    uint32_t number;  // 0 for an empty entry or an extended partition
    uint8_t type;
};
struct DriveLayout {
    PARTITION_STYLE style = PARTITION_STYLE_RAW;
    std::vector<LayoutEntry> entries;
};
DriveLayout ReadDriveLayout(Drive& drive);
// Answers IOCTL_DISK_GET_DRIVE_LAYOUT and IOCTL_DISK_GET_DRIVE_LAYOUT_EX.
DWORD AnswerDriveLayout(Drive& drive, ControlRequest& request);

// A volume as its device or letter opens it.
class VolumeDevice : public RawDevice {
public:
    explicit VolumeDevice(std::shared_ptr<Volume> volume);
    ~VolumeDevice() override;

    DWORD Control(ControlRequest& request) override;
    const std::shared_ptr<Volume>& GetVolume() const { return m_volume; }

private:
    std::shared_ptr<Volume> m_volume;
    bool m_hasLock = false;
};

// An entry of ntdll.dll or kernel32.dll; null when it is missing.
FARPROC FindEntry(std::string_view module, std::string_view name);

BOOL WriteStandardOutput(std::string_view text, DWORD& done);

// Opens what Machine::OpenDevice does not know: the mount manager.
std::shared_ptr<Object> OpenNtDevice(std::string_view name);
// Opens or creates a file of the FileSystem.
HANDLE OpenFile(std::string_view path, DWORD access, DWORD disposition);

}  // namespace sim
