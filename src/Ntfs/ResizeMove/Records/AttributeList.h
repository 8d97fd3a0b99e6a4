// The entries of an $ATTRIBUTE_LIST value, which say in which record each attribute of a file that
// spans several records lies, and from which VCN on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base/Bytes.h"

namespace lostpart::NTFSRESIZEMOVE {

struct AttrListEntry {
    uint32_t type = 0;
    uint64_t lowestVcn = 0;
    uint64_t fileReference = 0;  // the record number in the low 48 bits, its sequence number above
    uint16_t attributeId = 0;
    std::u16string name;  // empty for an unnamed attribute

    uint64_t RecordNumber() const;
    bool operator==(const AttrListEntry&) const = default;
};

// The bytes that an entry with a name of so many units takes in a list that this engine writes.
uint32_t AttrListEntryLength(size_t nameUnits);

// Replaces the entries by those of the value. A type of 0, an entry length of 0 and an entry that does
// not lie whole inside the value end the list; 0 only when memory runs out.
bool ParseAttributeList(std::vector<AttrListEntry>& entries, ByteView value);

// Sorts the entries and writes them as a list value; 0 for no entries, a name too long for an entry,
// or when memory runs out.
bool BuildAttributeList(std::vector<AttrListEntry>& entries, Bytes& value);

// By type alone, and stably: the entries of one type already come in the volume's order of names and
// of VCNs, which a file system that compares names by its upcase table defines.
void SortAttributeList(std::vector<AttrListEntry>& entries);

inline void FreeAttributeList(std::vector<AttrListEntry>& entries) {
    std::vector<AttrListEntry>().swap(entries);
}

}  // namespace lostpart::NTFSRESIZEMOVE
