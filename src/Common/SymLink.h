// Reading the object namespace of Windows: symbolic links and object directories.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Base/Native.h"

namespace lostpart {

class ISymLink {
public:
    // Frees the object.
    virtual void Release() = 0;
    // The link's target, cut to the buffer; 0, and nothing logged, when the name is no link.
    virtual BOOL SymLimkToTarget(WCHAR* target, int targetLen, const WCHAR* linkName) = 0;
    // Opens the directory and gives its first item's name; the handle is for CloseDirectory, and is
    // INVALID_HANDLE_VALUE when the directory does not open or is empty.
    virtual HANDLE QueryFirstDirectoryItem(const WCHAR* directory, WCHAR* name, int nameLen,
                                           ULONG* context) = 0;
    // The next item's name; 0 after the last.
    virtual BOOL QueryNextDirectoryItem(WCHAR* name, int nameLen, ULONG* context, HANDLE directory) = 0;
    virtual BOOL CloseDirectory(HANDLE directory) = 0;

protected:
    ~ISymLink() = default;
};

// Null when memory runs out.
ISymLink* CreateSymLink();

// A reader that releases itself.
struct SymLinkReleaser {
    void operator()(ISymLink* link) const { link->Release(); }
};
using SymLinkPtr = std::unique_ptr<ISymLink, SymLinkReleaser>;

// The target of a link, or nothing when it does not resolve.
std::optional<WString> ResolveLink(ISymLink& links, WStringView name);

// The names of a directory's items, in the system's order; nothing when it does not open.
std::optional<std::vector<WString>> ListDirectory(ISymLink& links, WStringView directory);

}  // namespace lostpart
