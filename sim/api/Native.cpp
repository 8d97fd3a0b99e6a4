// The entries of ntdll.dll and kernel32.dll that the library looks up at run time.
#include <winternl.h>

#include <cstring>
#include <map>

#include "sim/Machine.h"

using sim::Machine;
using sim::NamespaceEntry;

namespace {

constexpr NTSTATUS kSuccess = 0;
constexpr auto kNoMoreEntries = static_cast<NTSTATUS>(0x8000001A);
constexpr auto kInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr auto kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
constexpr auto kInvalidHandle = static_cast<NTSTATUS>(0xC0000008);
constexpr auto kInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr auto kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr auto kBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
constexpr auto kObjectTypeMismatch = static_cast<NTSTATUS>(0xC0000024);
constexpr auto kObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr auto kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr auto kPrivilegeNotHeld = static_cast<NTSTATUS>(0xC0000061);
constexpr auto kImageAlreadyLoaded = static_cast<NTSTATUS>(0xC000010E);
constexpr DWORD kLoadDriverPrivilege = 10;

class LinkObject : public sim::Object {
public:
    explicit LinkObject(std::string linkTarget) : target(std::move(linkTarget)) {}
    const std::string target;
};

class DirectoryObject : public sim::Object {
public:
    explicit DirectoryObject(std::string directoryPath) : path(std::move(directoryPath)) {}
    const std::string path;
};

std::string NameOf(const OBJECT_ATTRIBUTES* attributes) {
    if (!attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer) return {};
    const UNICODE_STRING& name = *attributes->ObjectName;
    std::string text;
    for (size_t at = 0; at < name.Length / 2u; ++at)
        text += name.Buffer[at] < 0x80 ? char(name.Buffer[at]) : '?';
    return text;
}

std::string NameOf(const UNICODE_STRING* name) {
    OBJECT_ATTRIBUTES attributes{};
    attributes.ObjectName = const_cast<UNICODE_STRING*>(name);
    return NameOf(&attributes);
}

NTSTATUS OpenObject(HANDLE* handle, const OBJECT_ATTRIBUTES* attributes, NamespaceEntry::Kind kind,
                    ACCESS_MASK access) {
    Machine& machine = Machine::Get();
    const auto entry = machine.nt.objects.Find(machine, NameOf(attributes));
    if (!entry) return kObjectNameNotFound;
    if (entry->kind != kind) return kObjectTypeMismatch;
    std::shared_ptr<sim::Object> object;
    if (kind == NamespaceEntry::Kind::Link)
        object = std::make_shared<LinkObject>(entry->target);
    else
        object = std::make_shared<DirectoryObject>(entry->path);
    *handle = machine.handles.Open(object, access);
    return kSuccess;
}

void WINAPI RtlInitUnicodeString(UNICODE_STRING* string, const WCHAR* text) {
    size_t length = 0;
    while (text && text[length] != 0) ++length;
    string->Length = static_cast<USHORT>(std::min<size_t>(length * 2, 0xFFFC));
    string->MaximumLength = text ? static_cast<USHORT>(string->Length + 2) : 0;
    string->Buffer = const_cast<WCHAR*>(text);
}

NTSTATUS WINAPI ZwOpenSymbolicLinkObject(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes) {
    return OpenObject(handle, attributes, NamespaceEntry::Kind::Link, access);
}

NTSTATUS WINAPI ZwQuerySymbolicLinkObject(HANDLE handle, UNICODE_STRING* target, ULONG* returned) {
    const auto link = Machine::Get().handles.Find<LinkObject>(handle);
    if (!link) return kInvalidHandle;
    const size_t bytes = link->target.size() * 2;
    if (returned) *returned = static_cast<ULONG>(bytes);
    if (bytes > target->MaximumLength) return kBufferTooSmall;
    for (size_t at = 0; at < link->target.size(); ++at)
        target->Buffer[at] = static_cast<unsigned char>(link->target[at]);
    target->Length = static_cast<USHORT>(bytes);
    return kSuccess;
}

NTSTATUS WINAPI ZwOpenDirectoryObject(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes) {
    return OpenObject(handle, attributes, NamespaceEntry::Kind::Directory, access);
}

// One entry at a time: the entry, a zeroed one that ends the array, then its two texts.
NTSTATUS WINAPI ZwQueryDirectoryObject(HANDLE handle, void* buffer, ULONG length, BOOLEAN single,
                                       BOOLEAN restart, ULONG* context, ULONG* returned) {
    Machine& machine = Machine::Get();
    const auto directory = machine.handles.Find<DirectoryObject>(handle);
    if (!directory || !context || !single) return directory ? kInvalidParameter : kInvalidHandle;
    if (restart) *context = 0;
    const std::vector<std::string> items = machine.nt.objects.Items(machine, directory->path);
    if (*context >= items.size()) return kNoMoreEntries;

    const std::string& name = items[*context];
    const auto entry = machine.nt.objects.Find(machine, directory->path + "\\" + name);
    const std::string type = entry->kind == NamespaceEntry::Kind::Directory ? "Directory"
                             : entry->kind == NamespaceEntry::Kind::Link    ? "SymbolicLink"
                                                                            : "Device";
    struct Record {
        UNICODE_STRING name;
        UNICODE_STRING type;
    };
    const size_t needed = 2 * sizeof(Record) + (name.size() + 1 + type.size() + 1) * 2;
    if (returned) *returned = static_cast<ULONG>(needed);
    if (needed > length) return kBufferTooSmall;

    auto* records = static_cast<Record*>(buffer);
    auto* texts = reinterpret_cast<WCHAR*>(records + 2);
    sim::WidenInto(name, texts, name.size() + 1);
    sim::WidenInto(type, texts + name.size() + 1, type.size() + 1);
    records[0] = {{USHORT(name.size() * 2), USHORT(name.size() * 2 + 2), texts},
                  {USHORT(type.size() * 2), USHORT(type.size() * 2 + 2), texts + name.size() + 1}};
    records[1] = {};
    ++*context;
    return kSuccess;
}

NTSTATUS WINAPI ZwCreateFile(HANDLE* handle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                             IO_STATUS_BLOCK* status, LARGE_INTEGER*, ULONG, ULONG, ULONG disposition, ULONG,
                             void*, ULONG) {
    Machine& machine = Machine::Get();
    *handle = INVALID_HANDLE_VALUE;
    const auto finish = [&](NTSTATUS result) {
        if (status) status->Status = result;
        return result;
    };
    if (disposition != FILE_OPEN) return finish(kInvalidParameter);
    const std::string path = NameOf(attributes);
    auto entry = machine.nt.objects.Find(machine, path);
    if (entry && entry->kind == NamespaceEntry::Kind::Link)
        entry = machine.nt.objects.Find(machine, entry->target);
    if (entry && entry->volume) {
        *handle = machine.handles.Open(std::make_shared<sim::VolumeDevice>(entry->volume), access);
        return finish(kSuccess);
    }
    const sim::FileNode* file = machine.nt.files.Find(path);
    if (!file) return finish(kObjectNameNotFound);
    if (file->isInUse) return finish(kSharingViolation);
    const DWORD rights = access & ~SYNCHRONIZE;
    *handle = sim::OpenFile(path, rights == 0 ? GENERIC_READ : rights, OPEN_EXISTING);
    return finish(*handle == INVALID_HANDLE_VALUE ? kAccessDenied : kSuccess);
}

NTSTATUS WINAPI ZwClose(HANDLE handle) {
    return Machine::Get().handles.Close(handle) ? kSuccess : kInvalidHandle;
}

NTSTATUS WINAPI ZwQueryVolumeInformationFile(HANDLE handle, IO_STATUS_BLOCK* status, void* buffer,
                                             ULONG length, FS_INFORMATION_CLASS kind) {
    Machine& machine = Machine::Get();
    const auto device = machine.handles.Find<sim::VolumeDevice>(handle);
    if (!device) return kInvalidHandle;
    const sim::Volume& volume = *device->GetVolume();
    const sim::VolumeState& state = machine.nt.State(volume);
    const uint32_t sectorSize = volume.drive->SectorSize();
    const auto perUnit = static_cast<ULONG>(std::max<uint32_t>(state.clusterSize / sectorSize, 1));
    const uint64_t unit = uint64_t{perUnit} * sectorSize;
    const auto total = static_cast<LONGLONG>(volume.size / unit);
    const auto free = static_cast<LONGLONG>(state.freeBytes / unit);
    NTSTATUS result = kSuccess;
    if (kind == FileFsFullSizeInformation && !state.refusesFullSizeQuery) {
        const FILE_FS_FULL_SIZE_INFORMATION answer{{total}, {free}, {free}, perUnit, sectorSize};
        if (length < sizeof answer)
            result = kInfoLengthMismatch;
        else
            std::memcpy(buffer, &answer, sizeof answer);
    } else if (kind == FileFsSizeInformation) {
        const FILE_FS_SIZE_INFORMATION answer{{total}, {free}, perUnit, sectorSize};
        if (length < sizeof answer)
            result = kInfoLengthMismatch;
        else
            std::memcpy(buffer, &answer, sizeof answer);
    } else {
        result = kInvalidInfoClass;
    }
    if (status) status->Status = result;
    return result;
}

// The driver's service is a key of the machine's registry.
NTSTATUS ChangeDriver(const UNICODE_STRING* service, bool load) {
    Machine& machine = Machine::Get();
    constexpr std::string_view kMachine = R"(\Registry\Machine\)";
    const std::string name = NameOf(service);
    if (!machine.nt.enabledPrivileges.contains(kLoadDriverPrivilege)) return kPrivilegeNotHeld;
    if (name.size() <= kMachine.size() || !sim::SameName(name.substr(0, kMachine.size()), kMachine) ||
        !machine.nt.registry.Find(name.substr(kMachine.size())))
        return kObjectNameNotFound;
    if (load == machine.driverLoaded) return load ? kImageAlreadyLoaded : kObjectNameNotFound;
    machine.driverLoaded = load;
    return kSuccess;
}

NTSTATUS WINAPI NtLoadDriver(UNICODE_STRING* service) { return ChangeDriver(service, true); }
NTSTATUS WINAPI NtUnloadDriver(UNICODE_STRING* service) { return ChangeDriver(service, false); }

NTSTATUS WINAPI RtlGetVersion(OSVERSIONINFOW* version) {
    if (version->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
        version->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))
        return kInvalidParameter;
    const sim::OsVersion& os = Machine::Get().version;
    version->dwMajorVersion = os.major;
    version->dwMinorVersion = os.minor;
    version->dwBuildNumber = os.build;
    version->dwPlatformId = 2;
    return kSuccess;
}

// Windows sets the top four bits of the build: 0xF for a free build.
void WINAPI RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
    const sim::OsVersion& os = Machine::Get().version;
    if (major) *major = os.major;
    if (minor) *minor = os.minor;
    if (build) *build = os.build | 0xF0000000;
}

BOOL WINAPI GetProductInfo(DWORD major, DWORD, DWORD, DWORD, DWORD* type) {
    *type = major >= 6 ? Machine::Get().nt.productType : 0;
    return major >= 6;
}

template <typename Function>
FARPROC Entry(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace

namespace sim {

FARPROC FindEntry(std::string_view module, std::string_view name) {
    static const std::map<std::string_view, FARPROC> ntdll = {
        {"RtlInitUnicodeString", Entry(RtlInitUnicodeString)},
        {"ZwOpenSymbolicLinkObject", Entry(ZwOpenSymbolicLinkObject)},
        {"ZwQuerySymbolicLinkObject", Entry(ZwQuerySymbolicLinkObject)},
        {"ZwOpenDirectoryObject", Entry(ZwOpenDirectoryObject)},
        {"ZwQueryDirectoryObject", Entry(ZwQueryDirectoryObject)},
        {"ZwCreateFile", Entry(ZwCreateFile)},
        {"ZwClose", Entry(ZwClose)},
        {"ZwQueryVolumeInformationFile", Entry(ZwQueryVolumeInformationFile)},
        {"NtLoadDriver", Entry(NtLoadDriver)},
        {"NtUnloadDriver", Entry(NtUnloadDriver)},
        {"RtlGetVersion", Entry(RtlGetVersion)},
        {"RtlGetNtVersionNumbers", Entry(RtlGetNtVersionNumbers)},
    };
    static const std::map<std::string_view, FARPROC> kernel32 = {{"GetProductInfo", Entry(GetProductInfo)}};
    const auto& entries = module == "ntdll" ? ntdll : kernel32;
    const auto entry = entries.find(name);
    return entry == entries.end() ? nullptr : entry->second;
}

}  // namespace sim
