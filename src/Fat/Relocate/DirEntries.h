// The directory entries that the relocation engines follow and rewrite: those that name clusters.
#pragma once

#include "Base/Bytes.h"
#include "Fat/DirEntry.h"

namespace lostpart {

enum class EntryKind {
    kEnd,    // the first byte 0x00: no entry follows
    kOther,  // deleted, a long-name part, ".", "..", or naming no cluster
    kDot,
    kDotDot,
    kNamed,  // a file or directory with clusters
};

inline uint32_t FirstClusterOf(ByteView entry) {
    return uint32_t{entry.Get(DirEntry::kFirstClusterHigh)} << 16 | entry.Get(DirEntry::kFirstClusterLow);
}

inline void SetFirstCluster(MutableByteView entry, uint32_t cluster) {
    entry.Set(DirEntry::kFirstClusterHigh, static_cast<uint16_t>(cluster >> 16));
    entry.Set(DirEntry::kFirstClusterLow, static_cast<uint16_t>(cluster));
}

inline EntryKind KindOf(ByteView entry) {
    const uint8_t first = entry.Get(DirEntry::kFirstByte);
    if (first == DirEntry::kFree) return EntryKind::kEnd;
    if (first == DirEntry::kDeleted || entry.Get(DirEntry::kAttributes) == DirEntry::kLongName)
        return EntryKind::kOther;
    if (FirstClusterOf(entry) < 2) return EntryKind::kOther;
    const std::string_view name = ByteView(entry).Text(DirEntry::kName);
    if (name == ".          ") return EntryKind::kDot;
    if (name == "..         ") return EntryKind::kDotDot;
    return EntryKind::kNamed;
}

// Calls visit(entry) for each whole entry of the buffer until it gives false.
template <typename Entries, typename Visit>
void ForEachDirEntry(Entries buffer, Visit visit) {
    for (size_t offset = 0; offset + DirEntry::kSize <= buffer.size(); offset += DirEntry::kSize) {
        if (!visit(Entries(buffer.data() + offset, DirEntry::kSize))) return;
    }
}

}  // namespace lostpart
