// A registry key that closes itself, and its string values read without overrunning anything.
#pragma once

#include <optional>

#include "Base/Text.h"

namespace lostpart {

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { Close(); }

    // The error code of RegOpenKeyExW.
    LSTATUS Open(HKEY root, const WString& path, REGSAM access = KEY_QUERY_VALUE) {
        Close();
        return RegOpenKeyExW(root, path.c_str(), 0, access, &m_key);
    }

    void Close() {
        if (m_key) RegCloseKey(m_key);
        m_key = nullptr;
    }

    // A string value of at most size bytes, terminator included; nothing when it cannot be read
    // whole. A value stored without a terminator ends where its data does.
    std::optional<WString> ReadText(const WCHAR* name, DWORD size) const {
        WString value(size / sizeof(WCHAR), WCHAR{});
        DWORD read = static_cast<DWORD>(value.size() * sizeof(WCHAR));
        if (!m_key || RegQueryValueExW(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()),
                                       &read) != ERROR_SUCCESS)
            return {};
        value.resize(std::min<size_t>(read / sizeof(WCHAR), value.size()));
        return WString(UpToNul<WCHAR>(value));
    }

private:
    HKEY m_key = nullptr;
};

}  // namespace lostpart
