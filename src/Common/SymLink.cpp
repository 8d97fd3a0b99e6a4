#include "Common/SymLink.h"

#include <cstring>
#include <new>

#include "Base/Handle.h"
#include "Common/Log.h"

namespace lostpart {
namespace {

constexpr ULONG kTargetBytes = 512;
constexpr ULONG kEntryBytes = 512;

// Copies a text into a caller's buffer of capacity characters, cut to fit and terminated.
void CopyOut(WCHAR* buffer, int capacity, WStringView text) {
    if (buffer && capacity > 0) CopyText(buffer, static_cast<size_t>(capacity), text);
}

class CSymLink final : public ISymLink {
public:
    CSymLink()
        : m_ntdll(TEXT("ntdll.dll")),
          m_initString(m_ntdll.Find<entry::RtlInitUnicodeString>("RtlInitUnicodeString")),
          m_openLink(m_ntdll.Find<entry::ZwOpenSymbolicLinkObject>("ZwOpenSymbolicLinkObject")),
          m_queryLink(m_ntdll.Find<entry::ZwQuerySymbolicLinkObject>("ZwQuerySymbolicLinkObject")),
          m_openDirectory(m_ntdll.Find<entry::ZwOpenDirectoryObject>("ZwOpenDirectoryObject")),
          m_queryDirectory(m_ntdll.Find<entry::ZwQueryDirectoryObject>("ZwQueryDirectoryObject")) {
        m_loaded = m_initString && m_openLink && m_queryLink && m_openDirectory && m_queryDirectory;
        if (!m_loaded) m_ntdll.Release();
    }

    void Release() override { delete this; }

    BOOL SymLimkToTarget(WCHAR* target, int targetLen, const WCHAR* linkName) override {
        if (!m_loaded || !linkName) return FALSE;
        const UniqueHandle link(OpenObject(m_openLink, linkName, kSymbolicLinkQuery));
        if (!link) return FALSE;

        WCHAR buffer[kTargetBytes / sizeof(WCHAR)] = {};
        UNICODE_STRING answer{0, static_cast<USHORT>(kTargetBytes), buffer};
        ULONG returned = 0;
        if (!NtSucceeded(m_queryLink(link.Get(), &answer, &returned)))
            return Fail("%s: Failed to ZwQuerySymbolicLinkObject.");
        // The answer is counted and need not be terminated.
        answer.Length = std::min<USHORT>(answer.Length, static_cast<USHORT>(kTargetBytes));
        CopyOut(target, targetLen, TextOf(answer));
        return TRUE;
    }

    HANDLE QueryFirstDirectoryItem(const WCHAR* directory, WCHAR* name, int nameLen,
                                   ULONG* context) override {
        if (!m_loaded || !directory || !context) return INVALID_HANDLE_VALUE;
        UniqueHandle handle(OpenObject(m_openDirectory, directory, kDirectoryQuery));
        if (!handle) return INVALID_HANDLE_VALUE;
        *context = 0;
        if (!QueryItem(handle.Get(), name, nameLen, context, TRUE)) return INVALID_HANDLE_VALUE;
        return handle.Release();
    }

    BOOL QueryNextDirectoryItem(WCHAR* name, int nameLen, ULONG* context, HANDLE directory) override {
        return m_loaded && context && QueryItem(directory, name, nameLen, context, FALSE);
    }

    BOOL CloseDirectory(HANDLE directory) override {
        return IsValidHandle(directory) && CloseHandle(directory);
    }

private:
    ~CSymLink() = default;

    // Opens a link or a directory by its name; INVALID_HANDLE_VALUE when it does not open.
    HANDLE OpenObject(entry::ZwOpenSymbolicLinkObject open, const WCHAR* name, ACCESS_MASK access) const {
        UNICODE_STRING path{};
        m_initString(&path, name);
        OBJECT_ATTRIBUTES attributes{};
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE handle = nullptr;
        return NtSucceeded(open(&handle, access, &attributes)) ? handle : INVALID_HANDLE_VALUE;
    }

    // One entry; an entry too large for the buffer ends the enumeration.
    bool QueryItem(HANDLE directory, WCHAR* name, int nameLen, ULONG* context, BOOLEAN restart) const {
        alignas(ObjectDirectoryEntry) uint8_t buffer[kEntryBytes] = {};
        ULONG returned = 0;
        if (!NtSucceeded(
                m_queryDirectory(directory, buffer, sizeof buffer, TRUE, restart, context, &returned)))
            return false;
        ObjectDirectoryEntry entry{};
        std::memcpy(&entry, buffer, sizeof entry);
        const auto* first = reinterpret_cast<const uint8_t*>(entry.Name.Buffer);
        // The name must lie inside the buffer that the system filled.
        if (entry.Name.Buffer && (first < buffer || first + entry.Name.Length > buffer + sizeof buffer))
            return false;
        CopyOut(name, nameLen, TextOf(entry.Name));
        return true;
    }

    LoadedModule m_ntdll;
    entry::RtlInitUnicodeString m_initString;
    entry::ZwOpenSymbolicLinkObject m_openLink;
    entry::ZwQuerySymbolicLinkObject m_queryLink;
    entry::ZwOpenDirectoryObject m_openDirectory;
    entry::ZwQueryDirectoryObject m_queryDirectory;
    bool m_loaded = false;
};

}  // namespace

ISymLink* CreateSymLink() { return new (std::nothrow) CSymLink; }

std::optional<WString> ResolveLink(ISymLink& links, WStringView name) {
    constexpr int kLongestTarget = 2048;
    WCHAR target[kLongestTarget] = {};
    const WString terminated(name);
    if (!links.SymLimkToTarget(target, kLongestTarget, terminated.c_str())) return {};
    return WString(target);
}

std::optional<std::vector<WString>> ListDirectory(ISymLink& links, WStringView directory) {
    constexpr int kLongestName = 2048;
    WCHAR name[kLongestName] = {};
    ULONG context = 0;
    const WString terminated(directory);
    const HANDLE handle = links.QueryFirstDirectoryItem(terminated.c_str(), name, kLongestName, &context);
    if (!IsValidHandle(handle)) return {};
    // Closed also when the list runs out of memory.
    const struct Closer {
        ISymLink& links;
        HANDLE handle;
        ~Closer() { links.CloseDirectory(handle); }
    } closer{links, handle};
    std::vector<WString> items{name};
    while (links.QueryNextDirectoryItem(name, kLongestName, &context, handle)) items.emplace_back(name);
    return items;
}

}  // namespace lostpart
