// The entries of a record's attribute list, resident or not.
#pragma once

#include <optional>
#include <vector>

#include "Base/Bytes.h"
#include "Base/Win32.h"

namespace lostpart {

namespace AttrListEntryLayout {
constexpr Field<uint32_t> kType{0x00};
constexpr Field<uint16_t> kLength{0x04};
constexpr Field<uint8_t> kNameLength{0x06};
constexpr Field<uint8_t> kNameOffset{0x07};
constexpr Field<uint64_t> kStartingVcn{0x08};
constexpr Field<uint64_t> kBaseReference{0x10};
constexpr Field<uint16_t> kAttributeId{0x18};
constexpr size_t kSize = 0x1A;
}  // namespace AttrListEntryLayout

struct AttrListEntry {
    uint32_t type;
    uint16_t length;
    uint8_t nameLength;
    uint8_t nameOffset;
    uint64_t startingVcn;
    uint64_t baseReference;  // the low 48 bits are the record number
    uint16_t attributeId;
};

class CAttrList {
public:
    // A given handle is one on the volume, and start is then not used.
    CAttrList(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster, HANDLE volume);

    // Takes a copy of the record and undoes its update sequence; fails for a record that is not valid.
    bool Init(ByteView record);
    bool HasAttrList() const;
    // Reads the entries on first use; 0 when they do not read.
    uint32_t GetCount();
    // Null outside [0, GetCount()).
    const AttrListEntry* GetEntry(int64_t index);

private:
    bool Parse();
    void TakeEntries(ByteView value);
    std::optional<Bytes> ReadNonResident(ByteView attribute) const;

    Bytes m_record;
    uint32_t m_disk;
    uint64_t m_start;
    uint32_t m_sectorsPerCluster;
    HANDLE m_volume;
    std::vector<AttrListEntry> m_entries;
    bool m_parsed = false;
};

}  // namespace lostpart
