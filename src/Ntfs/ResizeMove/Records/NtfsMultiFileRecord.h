// A file whose attributes fill more than one file record: its base record, the extension records that
// its attribute list names, and the list.
#pragma once

#include <cstdint>
#include <vector>

#include "Ntfs/ResizeMove/Records/AttributeList.h"
#include "Ntfs/ResizeMove/Records/ExtendMft.h"
#include "Ntfs/ResizeMove/Records/NtfsFileRecord.h"

namespace lostpart::NTFSRESIZEMOVE {

class CNtfsMultiFileRecord2 {
public:
    struct Extension {
        uint32_t number;
        CNtfsFileRecord record;
    };

    CNtfsMultiFileRecord2() = default;
    CNtfsMultiFileRecord2(const CNtfsMultiFileRecord2&) = default;
    CNtfsMultiFileRecord2(CNtfsMultiFileRecord2&&) noexcept = default;
    CNtfsMultiFileRecord2& operator=(const CNtfsMultiFileRecord2&) = default;
    CNtfsMultiFileRecord2& operator=(CNtfsMultiFileRecord2&&) noexcept = default;
    virtual ~CNtfsMultiFileRecord2() = default;

    // Reads the base record and every record that its attribute list names; 0 when one does not read.
    bool Load(CExtendMFT2& mft, uint32_t number);

    // A copy of every attribute, the extents of each non-resident one joined into the first: its runs
    // go on through all of them, and its highest VCN is the last one's. 0 when an entry of the list
    // names a record or an attribute that is not there.
    bool GetMergedAttributes(std::vector<CNtfsAttribute>& merged) const;

    uint32_t BaseNumber() const { return m_baseNumber; }
    const CNtfsFileRecord& Base() const { return m_base; }
    CNtfsFileRecord& Base() { return m_base; }
    const std::vector<Extension>& Extensions() const { return m_extensions; }
    std::vector<Extension>& Extensions() { return m_extensions; }
    const std::vector<AttrListEntry>& Entries() const { return m_entries; }
    std::vector<AttrListEntry>& Entries() { return m_entries; }

private:
    const CNtfsFileRecord* FindRecord(uint64_t number) const;

    uint32_t m_baseNumber = 0;
    CNtfsFileRecord m_base;
    std::vector<Extension> m_extensions;
    std::vector<AttrListEntry> m_entries;
};

}  // namespace lostpart::NTFSRESIZEMOVE
