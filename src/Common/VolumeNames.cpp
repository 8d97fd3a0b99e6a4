// The names of a partition's volume: its device, letter, GUID, storage name and ARC name.
#include <new>

#include "Base/Format.h"
#include "Common/Log.h"
#include "Common/Names.h"
#include "Common/SymLink.h"
#include "Common/Volume.h"

namespace lostpart {
namespace {

constexpr size_t kGuidLength = 38;

WString PartitionLinkName(uint32_t disk, uint32_t number) {
    return FormatText(TEXT("\\Device\\Harddisk%d\\Partition%d"), disk, number);
}

// The 38 characters from the GUID's opening brace, or nothing.
std::optional<WString> GuidIn(WStringView text) {
    const size_t brace = text.find('{');
    if (brace == WStringView::npos || text.size() - brace < kGuidLength) return {};
    return WString(text.substr(brace, kGuidLength));
}

}  // namespace

std::optional<CVol::PartitionLink> CVol::FindPartitionLink(uint32_t disk, uint64_t start) {
    uint32_t number = 0;
    if (!GetPartitionNumber(&number, disk, start)) return {};
    const SymLinkPtr links(CreateSymLink());
    if (!links) return {};
    PartitionLink link{PartitionLinkName(disk, number), {}};
    link.target = ResolveLink(*links, link.name);
    return link;
}

int CVol::GetVolumeDevice(WCHAR* out, int len, uint32_t disk, uint64_t start) try {
    const auto link = FindPartitionLink(disk, start);
    if (!link) return Fail("%s: Failed to GetPartitionNumber.");
    if (!link->target) return Fail("%s: Failed to ISymLink.SymLimkToTarget.");
    return CopyOut(out, len, *link->target);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetVolumeDevice.");
}

int CVol::GetLetterDevice(WCHAR* out, int len, WCHAR letter) try {
    if (!IsDriveLetter(letter)) return FALSE;
    const SymLinkPtr links(CreateSymLink());
    if (!links) return FALSE;
    auto target = ResolveLink(*links, FormatText(TEXT("\\GLOBAL??\\%c:"), letter));
    if (!target) target = ResolveLink(*links, FormatText(TEXT("\\??\\%c:"), letter));
    return target && CopyOut(out, len, *target);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetLetterDevice.");
}

int CVol::GetDriveLetter(WCHAR* out, uint32_t disk, uint64_t start) try {
    *out = kNoLetter;
    uint32_t number = 0;
    if (!GetPartitionNumber(&number, disk, start)) return Fail("%s: Failed to GetPartitionNumber.");
    if (number == kNoPartitionNumber) return Fail("%s: Partition number invalid.");
    const SymLinkPtr links(CreateSymLink());
    const auto target = links ? ResolveLink(*links, PartitionLinkName(disk, number)) : std::nullopt;
    if (!target) return Fail("%s: Failed to ISymLink.SymLimkToTarget.");
    for (WCHAR letter = 'A'; letter <= 'Z'; ++letter) {
        WCHAR device[2048] = {};
        if (GetLetterDevice(device, 2048, letter) && EqualsNoCase(device, *target)) {
            *out = letter;
            return TRUE;
        }
    }
    return FALSE;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetDriveLetter.");
}

std::optional<WString> CVol::FindGlobalItem(uint32_t disk, uint64_t start, WStringView prefix) {
    uint32_t number = 0;
    if (!GetPartitionNumber(&number, disk, start)) return {};
    const SymLinkPtr links(CreateSymLink());
    if (!links) return {};
    const WString name = PartitionLinkName(disk, number);
    const auto target = ResolveLink(*links, name);
    if (!target) {
        Log("%s: Failed to ISymLink.SymLimkToTarget(%ws).", name);
        return {};
    }

    WStringView directory = TEXT("\\GLOBAL??");
    auto items = ListDirectory(*links, directory);
    if (!items) items = ListDirectory(*links, directory = TEXT("\\??"));
    if (!items) {
        Log("%s: Failed to ISymLink.QueryFirstDirectoryItem.");
        return {};
    }
    // The name is compared first: the directory holds a link for every device of the system.
    for (const WString& item : *items) {
        if (!StartsWithNoCase(item, prefix)) continue;
        const auto itemTarget = ResolveLink(*links, FormatText(TEXT("%s\\%s"), directory, item));
        if (itemTarget && EqualsNoCase(*itemTarget, *target)) return item;
    }
    return {};
}

int CVol::GetVolumeGuid(WCHAR* out, int len, uint32_t disk, uint64_t start) try {
    const auto item = FindGlobalItem(disk, start, TEXT("Volume{"));
    const auto guid = item ? GuidIn(*item) : std::nullopt;
    return guid && CopyOut(out, len, *guid);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetVolumeGuid.");
}

int CVol::GetStorageVolumeName(WCHAR* out, int len, uint32_t disk, uint64_t start) try {
    const auto item = FindGlobalItem(disk, start, TEXT("STORAGE#Volume#"));
    return item && CopyOut(out, len, *item);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetStorageVolumeName.");
}

int CVol::GetLetterVolumeGuid(WCHAR* out, int len, WCHAR letter) try {
    // The text stays empty unless a whole GUID is copied.
    CopyOut(out, len, {});
    if (!IsDriveLetter(letter)) return FALSE;
    WCHAR name[128] = {};
    const BOOL named =
        GetVolumeNameForVolumeMountPointW(FormatText(TEXT("%c:\\"), letter).c_str(), name, 128);
    if (const auto guid = named ? GuidIn(UpToNul(WStringView(name, 128))) : std::nullopt)
        CopyOut(out, len, *guid);
    return named;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetLetterVolumeGuid.");
}

int CVol::GetPartArcName(WCHAR* out, int len, uint32_t disk, uint64_t start) try {
    WCHAR device[512] = {};
    if (!GetVolumeDevice(device, 512, disk, start))
        return Fail("%s: Failed to GetVolumeDevice in GetPartArcName.");
    uint32_t number = 0;
    if (!GetPartitionNumber(&number, disk, start))
        return Fail("%s: Failed to GetPartitionNumber in GetPartArcName.");
    const SymLinkPtr links(CreateSymLink());
    const auto items = links ? ListDirectory(*links, TEXT("\\ArcName")) : std::nullopt;
    if (!items) return Fail("%s: Failed to ISymLink.QueryFirstDirectoryItem.");

    // An ARC name links to the partition's link itself, not to its volume.
    const WString name = PartitionLinkName(disk, number);
    std::vector<WString> matches;
    for (const WString& item : *items) {
        if (ResolveLink(*links, TEXT("\\ArcName\\") + item) == name) matches.push_back(item);
    }
    if (matches.empty()) return FALSE;
    const auto scsi = std::find_if(matches.begin(), matches.end(), [](const WString& item) {
        return item.find(TEXT("scsi")) != WString::npos;
    });
    const WString& answer = scsi != matches.end() ? *scsi : matches.back();
    const bool copied = CopyOut(out, len, answer);
    return copied && (scsi != matches.end() || matches.size() == 1);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetPartArcName.");
}

}  // namespace lostpart
