#include "Fat/DirEntry.h"

#include <algorithm>

namespace lostpart {
namespace {

struct FatStamp {
    uint16_t time;
    uint16_t date;
};

// The local time in the words of a directory entry, which hold the years 1980 to 2107 only.
FatStamp Now() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const int year = std::clamp<int>(now.wYear, 1980, 2107);
    return {static_cast<uint16_t>(now.wHour * 2048 + now.wMinute * 32 + now.wSecond / 2),
            static_cast<uint16_t>((year - 1980) * 512 + now.wMonth * 32 + now.wDay)};
}

}  // namespace

std::optional<std::string> EncodeLabelName(WStringView label) {
    auto ansi = ToAnsi(label);
    if (!ansi) return {};
    std::string name = ansi->substr(0, DirEntry::kName.size);
    name.resize(DirEntry::kName.size, ' ');
    if (static_cast<uint8_t>(name[0]) == DirEntry::kDeleted)
        name[0] = static_cast<char>(DirEntry::kEscapedE5);
    return name;
}

bool IsLabelEntry(ByteView entry) {
    const uint8_t first = entry.Get(DirEntry::kFirstByte);
    return entry.Get(DirEntry::kAttributes) == DirEntry::kVolumeLabel && first != DirEntry::kFree &&
           first != DirEntry::kDeleted;
}

std::string DecodeLabelName(ByteView entry) {
    std::string name(TrimRight(entry.Text(DirEntry::kName)));
    if (!name.empty() && static_cast<uint8_t>(name[0]) == DirEntry::kEscapedE5) {
        name[0] = static_cast<char>(DirEntry::kDeleted);
    }
    return name;
}

void RenameLabelEntry(MutableByteView entry, std::string_view name) {
    entry.SetText(DirEntry::kName, name, ' ');
}

void MakeLabelEntry(MutableByteView entry, std::string_view name) {
    using namespace DirEntry;
    const FatStamp now = Now();
    RenameLabelEntry(entry, name);
    entry.Set(kAttributes, kVolumeLabel);
    entry.Set(kCreationTime, now.time);
    entry.Set(kCreationDate, now.date);
    entry.Set(kAccessDate, now.date);
    entry.Set(kFirstClusterHigh, 0);
    entry.Set(kWriteTime, now.time);
    entry.Set(kWriteDate, now.date);
    entry.Set(kFirstClusterLow, 0);
    entry.Set(kFileSize, 0);
}

}  // namespace lostpart
