#include "Ntfs/ResizeMove/Records/NtfsMultiFileRecord.h"

#include <new>

#include "Ntfs/Records/FileRecord.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

const CNtfsAttribute* FindById(const CNtfsFileRecord& record, uint32_t type, uint16_t id) {
    for (const CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.Type() == type && attribute.Bytes().Get(AttributeHeader::kInstance) == id)
            return &attribute;
    }
    return nullptr;
}

// Joins a further extent's runs to those of the attribute that holds the extents before it.
bool JoinExtent(CNtfsAttribute& joined, const CNtfsAttribute& extent) {
    DataRunArray runs;
    DataRunArray more;
    if (!joined.GetRuns(runs) || !extent.GetRuns(more)) return false;
    const uint64_t lowest = extent.Bytes().Get(AttributeHeader::kStartingVcn);
    for (DataRun run : more.Runs()) {
        run.vcn += lowest;
        if (!runs.Append(run)) return false;
    }
    if (!joined.SetRuns(runs)) return false;
    joined.MutableBytes().Set(AttributeHeader::kLastVcn, extent.Bytes().Get(AttributeHeader::kLastVcn));
    return true;
}

}  // namespace

bool CNtfsMultiFileRecord2::Load(CExtendMFT2& mft, uint32_t number) {
    std::vector<Extension>().swap(m_extensions);
    FreeAttributeList(m_entries);
    m_baseNumber = number;
    if (!mft.ReadFileRecord(number, m_base)) return false;
    if (!m_base.HasAttributeList()) return true;
    if (!mft.ReadAttributeList(m_base, m_entries)) return false;
    try {
        for (const AttrListEntry& entry : m_entries) {
            const uint64_t listed = entry.RecordNumber();
            if (FindRecord(listed) != nullptr) continue;
            Extension extension{static_cast<uint32_t>(listed), {}};
            if (listed > UINT32_MAX || !mft.ReadFileRecord(static_cast<int64_t>(listed), extension.record))
                return false;
            m_extensions.push_back(std::move(extension));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

const CNtfsFileRecord* CNtfsMultiFileRecord2::FindRecord(uint64_t number) const {
    if (number == m_baseNumber) return &m_base;
    for (const Extension& extension : m_extensions) {
        if (extension.number == number) return &extension.record;
    }
    return nullptr;
}

bool CNtfsMultiFileRecord2::GetMergedAttributes(std::vector<CNtfsAttribute>& merged) const {
    merged.clear();
    try {
        if (m_entries.empty()) {
            merged = m_base.Attributes();
            return true;
        }
        const AttrListEntry* previous = nullptr;
        for (const AttrListEntry& entry : m_entries) {
            if (entry.type == AttributeType::kAttributeList) continue;
            const CNtfsFileRecord* record = FindRecord(entry.RecordNumber());
            const CNtfsAttribute* attribute =
                record == nullptr ? nullptr : FindById(*record, entry.type, entry.attributeId);
            if (attribute == nullptr) return false;
            // Names may repeat only for the extents of one attribute, never for names of the file.
            const bool furtherExtent = previous != nullptr && previous->type == entry.type &&
                                       previous->name == entry.name && !attribute->IsResident() &&
                                       entry.type != AttributeType::kFileName;
            previous = &entry;
            if (furtherExtent && !merged.empty() && !merged.back().IsResident()) {
                if (!JoinExtent(merged.back(), *attribute)) return false;
                continue;
            }
            merged.push_back(*attribute);
            if (merged.back().Bytes().empty()) return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace lostpart::NTFSRESIZEMOVE
