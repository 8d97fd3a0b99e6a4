// Builds the attributes, index entries and file records of a new volume's system files, field by
// field, in the form they take in memory (update sequences undone).
#pragma once

#include <string_view>

#include "Base/Bytes.h"
#include "Ntfs/Records/FileRecord.h"
#include "lostpart/types.h"

namespace lostpart {

namespace Collation {
constexpr uint32_t kFileName = 0x01;
constexpr uint32_t kUlong = 0x10;
constexpr uint32_t kSid = 0x11;
constexpr uint32_t kSecurityHash = 0x12;
constexpr uint32_t kUlongs = 0x13;
}  // namespace Collation

// A file reference: the record number and its sequence number.
constexpr uint64_t FileReference(uint64_t record, uint16_t sequence) {
    return record | uint64_t{sequence} << 48;
}

// The four times of $STANDARD_INFORMATION and $FILE_NAME, in FILETIME units.
uint64_t NowAsFileTime();

// A one-extent mapping-pairs array with its closing 0: `start` < 0 makes the extent sparse. Each
// number takes the fewest bytes whose signed range holds it.
Bytes EncodeSingleRun(int64_t start, uint64_t clusters);

// A $FILE_NAME value in the Win32 and DOS namespace.
Bytes MakeFileName(uint64_t parent, std::u16string_view name, uint64_t time, uint64_t allocated,
                   uint64_t real, uint32_t flags);

// The entries of an index: each key, and for the view indexes the data after it.
class IndexEntries {
public:
    // A directory entry, its key a $FILE_NAME value.
    void AddFile(uint64_t reference, ByteView fileName);
    // A view-index entry.
    void AddView(ByteView key, ByteView data);
    // The closing entry; with a child, it points at the index block of that VCN.
    Bytes Finish(bool hasChild = false) const;

private:
    Bytes m_entries;
};

// An $INDEX_ROOT value: indexed attribute type (0 for a view index), collation, the size of an index
// block, and its entries. `large` says the entries go on in $INDEX_ALLOCATION.
Bytes IndexRootValue(uint32_t indexedType, uint32_t collation, uint8_t clustersPerIndexBlock,
                     ByteView entries, bool large);

// A file record, filled attribute by attribute in order.
class FileRecordBuilder {
public:
    FileRecordBuilder(uint32_t recordSize, uint32_t recordNumber, uint16_t sequence, uint16_t flags);

    void AddResident(uint32_t type, std::u16string_view name, ByteView value);
    // One extent of `bytes` from a cluster (or sparse, for a start below 0).
    void AddNonResident(uint32_t type, std::u16string_view name, int64_t start, uint64_t bytes,
                        uint64_t clusterBytes);
    void SetLinkCount(uint16_t links);

    // The record with its end marker; false when its attributes do not fit.
    bool Finish(MutableByteView out);

private:
    void Append(ByteView attribute);

    Bytes m_record;
    uint32_t m_inUse;
    uint16_t m_nextId = 0;
    bool m_overflow = false;
};

}  // namespace lostpart
