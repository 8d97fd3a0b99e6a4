// The calls of win32/registry.h.
#include <cstring>

#include "sim/Machine.h"

using sim::Machine;

namespace {

class KeyObject : public sim::Object {
public:
    explicit KeyObject(std::string keyPath) : path(std::move(keyPath)) {}
    const std::string path;
};

// The path of a key below HKEY_LOCAL_MACHINE, or nothing for a key that is not open.
std::optional<std::string> KeyPath(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return std::string();
    const auto object = Machine::Get().handles.Find<KeyObject>(key);
    return object ? std::optional(object->path) : std::nullopt;
}

LSTATUS OpenKey(HKEY key, const std::string& subKey, HKEY* result) {
    Machine& machine = Machine::Get();
    ++machine.nt.registry.opens;
    *result = nullptr;
    const auto base = KeyPath(key);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::string path = base->empty() ? subKey : subKey.empty() ? *base : *base + "\\" + subKey;
    if (!machine.nt.registry.Find(path)) return ERROR_FILE_NOT_FOUND;
    *result = static_cast<HKEY>(machine.handles.Open(std::make_shared<KeyObject>(path), GENERIC_READ));
    return ERROR_SUCCESS;
}

// The value as REG_SZ data: its characters and a terminator, one or two bytes each.
LSTATUS QueryValue(HKEY key, const std::string& name, DWORD* type, BYTE* data, DWORD* size, bool wide) {
    const auto path = KeyPath(key);
    if (!path) return ERROR_INVALID_HANDLE;
    const sim::RegistryKey* found = Machine::Get().nt.registry.Find(*path);
    const auto value = found ? found->values.find(name) : decltype(found->values.end()){};
    if (!found || value == found->values.end()) return ERROR_FILE_NOT_FOUND;
    const size_t unit = wide ? 2 : 1;
    const auto needed = static_cast<DWORD>((value->second.size() + 1) * unit);
    if (type) *type = REG_SZ;
    if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    const DWORD room = *size;
    *size = needed;
    if (!data) return ERROR_SUCCESS;
    if (room < needed) return ERROR_MORE_DATA;
    for (size_t at = 0; at <= value->second.size(); ++at) {
        const auto character = static_cast<unsigned char>(at < value->second.size() ? value->second[at] : 0);
        data[at * unit] = character;
        if (wide) data[at * unit + 1] = 0;
    }
    return ERROR_SUCCESS;
}

bool HoldsEnabled(std::initializer_list<DWORD> privileges) {
    const auto& enabled = Machine::Get().nt.enabledPrivileges;
    return std::all_of(privileges.begin(), privileges.end(),
                       [&](DWORD luid) { return enabled.contains(luid); });
}

}  // namespace

LSTATUS RegOpenKeyA(HKEY key, const char* subKey, HKEY* result) {
    return OpenKey(key, subKey ? subKey : "", result);
}

LSTATUS RegOpenKeyW(HKEY key, const WCHAR* subKey, HKEY* result) {
    return OpenKey(key, sim::NarrowText(subKey), result);
}

LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD, REGSAM, HKEY* result) {
    return OpenKey(key, sim::NarrowText(subKey), result);
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    return QueryValue(key, name ? name : "", type, data, size, false);
}

LSTATUS RegQueryValueExW(HKEY key, const WCHAR* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    return QueryValue(key, sim::NarrowText(name), type, data, size, true);
}

LSTATUS RegCloseKey(HKEY key) {
    return Machine::Get().handles.Find<KeyObject>(key) && Machine::Get().handles.Close(key)
               ? ERROR_SUCCESS
               : ERROR_INVALID_HANDLE;
}

LSTATUS RegLoadKeyW(HKEY key, const WCHAR* subKey, const WCHAR* file) {
    sim::Registry& registry = Machine::Get().nt.registry;
    ++registry.loads;
    const std::string name = sim::NarrowText(subKey);
    const std::string path = sim::NarrowText(file);
    if (key != HKEY_LOCAL_MACHINE || name.empty() || name.find('\\') != std::string::npos)
        return ERROR_INVALID_PARAMETER;
    if (!HoldsEnabled({17, 18})) return ERROR_PRIVILEGE_NOT_HELD;
    if (registry.machine.contains(name) || registry.loaded.contains(name)) return ERROR_SHARING_VIOLATION;
    if (!Machine::Get().nt.files.Find(path)) return ERROR_FILE_NOT_FOUND;
    if (!registry.offlineHives.contains(path)) return ERROR_BADDB;
    for (const auto& [hiveName, hiveFile] : registry.loaded) {
        if (sim::SameName(hiveFile, path)) return ERROR_SHARING_VIOLATION;
    }
    registry.loaded[name] = path;
    return ERROR_SUCCESS;
}

LSTATUS RegUnLoadKeyW(HKEY key, const WCHAR* subKey) {
    sim::Registry& registry = Machine::Get().nt.registry;
    if (key != HKEY_LOCAL_MACHINE) return ERROR_INVALID_PARAMETER;
    if (!HoldsEnabled({17, 18})) return ERROR_PRIVILEGE_NOT_HELD;
    return registry.loaded.erase(sim::NarrowText(subKey)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}
