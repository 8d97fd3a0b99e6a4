#include "sim/NtSystem.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "sim/Machine.h"

namespace sim {
namespace {

constexpr std::string_view kGlobal = R"(\GLOBAL??)";
constexpr std::string_view kDosDevices = R"(\??)";

// "\??\C:" and "\GLOBAL??\C:" are one object.
std::string Canonical(std::string_view path) {
    if (path.size() >= kDosDevices.size() && SameName(path.substr(0, kDosDevices.size()), kDosDevices) &&
        (path.size() == kDosDevices.size() || path[kDosDevices.size()] == '\\')) {
        return std::string(kGlobal) + std::string(path.substr(kDosDevices.size()));
    }
    return std::string(path);
}

std::string Parent(std::string_view path) {
    const size_t slash = path.find_last_of('\\');
    return std::string(path.substr(0, slash == std::string_view::npos ? 0 : slash));
}

}  // namespace

std::string NarrowText(const WCHAR* text) {
    std::string narrow;
    for (; text && *text != 0; ++text) narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

void WidenInto(std::string_view text, WCHAR* buffer, size_t capacity) {
    if (capacity == 0) return;
    const size_t size = std::min(text.size(), capacity - 1);
    for (size_t at = 0; at < size; ++at) buffer[at] = static_cast<unsigned char>(text[at]);
    buffer[size] = 0;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool NameLess::operator()(std::string_view a, std::string_view b) const {
    const int order = strncasecmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return order != 0 ? order < 0 : a.size() < b.size();
}

void ObjectNamespace::Add(NamespaceEntry entry) {
    entry.path = Canonical(entry.path);
    m_removed.erase(entry.path);
    m_added.push_back(std::move(entry));
}

void ObjectNamespace::Remove(const std::string& path) {
    const std::string canonical = Canonical(path);
    std::erase_if(m_added, [&](const NamespaceEntry& entry) { return SameName(entry.path, canonical); });
    m_removed.insert(canonical);
}

std::vector<NamespaceEntry> ObjectNamespace::Entries(const Machine& machine) const {
    using Kind = NamespaceEntry::Kind;
    std::vector<NamespaceEntry> entries;
    for (const char* directory : {R"(\Device)", R"(\GLOBAL??)", R"(\ArcName)"})
        entries.push_back({directory, Kind::Directory, {}, {}});

    for (size_t disk = 0; disk < machine.drives.size(); ++disk) {
        if (!machine.drives[disk]) continue;
        const std::string folder = R"(\Device\Harddisk)" + std::to_string(disk);
        const std::string dr = folder + R"(\DR)" + std::to_string(machine.nt.DrNumber(uint32_t(disk)));
        entries.push_back({folder, Kind::Directory, {}, {}});
        entries.push_back({dr, Kind::Device, {}, {}});
        entries.push_back({folder + R"(\Partition0)", Kind::Link, dr, {}});
    }

    for (size_t index = 0; index < machine.volumes.size(); ++index) {
        const std::shared_ptr<Volume>& volume = machine.volumes[index];
        const std::string device = R"(\Device\HarddiskVolume)" + std::to_string(index + 1);
        entries.push_back({device, Kind::Device, {}, volume});

        const auto drive = std::find(machine.drives.begin(), machine.drives.end(), volume->drive);
        for (const LayoutEntry& slot : ReadDriveLayout(*volume->drive).entries) {
            if (slot.number == 0 || slot.start != volume->start) continue;
            entries.push_back({R"(\Device\Harddisk)" + std::to_string(drive - machine.drives.begin()) +
                                   R"(\Partition)" + std::to_string(slot.number),
                               Kind::Link,
                               device,
                               {}});
            break;
        }
        const auto state = machine.nt.volumeStates.find(volume.get());
        if (state == machine.nt.volumeStates.end() || state->second.hasGuid) {
            entries.push_back({std::string(kGlobal) + R"(\Volume)" + machine.nt.VolumeGuid(machine, *volume),
                               Kind::Link,
                               device,
                               {}});
        }
        if (volume->letter != 0)
            entries.push_back({std::string(kGlobal) + "\\" + volume->letter + ":", Kind::Link, device, {}});
    }

    std::erase_if(entries, [&](const NamespaceEntry& entry) { return m_removed.contains(entry.path); });
    for (const NamespaceEntry& added : m_added) {
        std::erase_if(entries, [&](const NamespaceEntry& entry) { return SameName(entry.path, added.path); });
        entries.push_back(added);
    }
    return entries;
}

std::optional<NamespaceEntry> ObjectNamespace::Find(const Machine& machine, std::string_view path) const {
    const std::string canonical = Canonical(path);
    for (NamespaceEntry& entry : Entries(machine)) {
        if (SameName(entry.path, canonical)) return std::move(entry);
    }
    return {};
}

std::vector<std::string> ObjectNamespace::Items(const Machine& machine, std::string_view directory) const {
    const std::string canonical = Canonical(directory);
    std::vector<std::string> items;
    for (const NamespaceEntry& entry : Entries(machine)) {
        if (SameName(Parent(entry.path), canonical)) items.push_back(entry.path.substr(canonical.size() + 1));
    }
    return items;
}

const RegistryKey* Registry::Find(std::string_view path) const {
    if (const auto key = machine.find(path); key != machine.end()) return &key->second;
    const size_t slash = path.find('\\');
    const auto hive = loaded.find(path.substr(0, slash));
    if (hive == loaded.end() || slash == std::string_view::npos) return nullptr;
    const Hive& keys = offlineHives.at(hive->second);
    const auto key = keys.find(path.substr(slash + 1));
    return key == keys.end() ? nullptr : &key->second;
}

void FileSystem::AddFile(const std::string& path, const std::string& content) {
    nodes[path] = FileNode{false, false, false, std::make_shared<std::string>(content)};
}

void FileSystem::AddDirectory(const std::string& path, bool isReadOnly) {
    nodes[path] = FileNode{true, isReadOnly, false, {}};
}

const FileNode* FileSystem::Find(std::string_view path) const {
    const auto node = nodes.find(path);
    return node == nodes.end() ? nullptr : &node->second;
}

std::string FileSystem::Content(std::string_view path) const {
    const FileNode* node = Find(path);
    return node && node->content ? *node->content : std::string();
}

NtSystem::NtSystem() {
    const std::string currentVersion = R"(Software\Microsoft\Windows NT\CurrentVersion)";
    registry.Set(currentVersion, "ProductName", "Windows 10 Pro");
    registry.Set(currentVersion, "CSDVersion", "");
    registry.Set(currentVersion, "CurrentVersion", "6.3");
    registry.Set(currentVersion, "CurrentBuildNumber", "19045");
    registry.Set(currentVersion, "SystemRoot", R"(C:\Windows)");
    const std::string environment = R"(System\CurrentControlSet\Control\Session Manager\Environment)";
    registry.Set(environment, "PROCESSOR_ARCHITECTURE", "ARM64");
    registry.Set(environment, "NUMBER_OF_PROCESSORS", "8");
    registry.Set(R"(System\CurrentControlSet\Control)", "SystemStartOptions", " NOEXECUTE=OPTIN");
    registry.Set(R"(System\Setup)", "SystemPartition", R"(\Device\HarddiskVolume1)");
    registry.machine[R"(System\CurrentControlSet\Services\tirz)"];
    files.AddFile(R"(C:\Windows\System32\ntdll.dll)");
    files.AddDirectory(R"(C:\Program Files\Host)");
}

int NtSystem::DrNumber(uint32_t disk) const {
    const auto number = drNumbers.find(disk);
    return number == drNumbers.end() ? static_cast<int>(disk) : number->second;
}

std::string NtSystem::VolumeGuid(const Machine& machine, const Volume& volume) const {
    size_t index = 0;
    while (index < machine.volumes.size() && machine.volumes[index].get() != &volume) ++index;
    char text[80];
    // Always 38 characters: a GUID text with its braces.
    std::snprintf(text, sizeof text, "{5eb0%04zx-1d2c-4e5f-8a9b-%012llx}", (index + 1) & 0xFFFF,
                  static_cast<unsigned long long>(volume.start & 0xFFFFFFFFFFFF));
    return text;
}

}  // namespace sim
