#include "Ntfs/Records/AttrList.h"

#include "Common/Log.h"
#include "Include/DiskIO.h"
#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/MftFile.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {
namespace {

// NTFS keeps an attribute list within 256 KiB; a size far beyond that is damage, not a list.
constexpr uint64_t kLargestAttrList = 16 * kMiB;
constexpr uint32_t kMostAttributes = 1000;

ByteView FindAttrListAttribute(ByteView record) {
    return FindFirstOfType(record, AttributeType::kAttributeList, kMostAttributes);
}

}  // namespace

CAttrList::CAttrList(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster, HANDLE volume)
    : m_disk(disk),
      m_start(IsValidHandle(volume) ? 0 : start),
      m_sectorsPerCluster(sectorsPerCluster),
      m_volume(volume) {}

bool CAttrList::Init(ByteView record) {
    m_entries.clear();
    m_parsed = false;
    m_record.assign(record.begin(), record.end());
    return CMftFile::Unfixup(m_record);
}

bool CAttrList::HasAttrList() const { return !FindAttrListAttribute(m_record).empty(); }

uint32_t CAttrList::GetCount() {
    if (!m_parsed) {
        m_parsed = true;
        if (!Parse()) {
            m_entries.clear();
            Log("%s: Failed to get all attribute item in the 0x20 attribute list.");
        }
    }
    return static_cast<uint32_t>(m_entries.size());
}

const AttrListEntry* CAttrList::GetEntry(int64_t index) {
    return index >= 0 && index < GetCount() ? &m_entries[index] : nullptr;
}

bool CAttrList::Parse() {
    const ByteView attribute = FindAttrListAttribute(m_record);
    if (attribute.empty()) return Fail("%s: Cannot get the pointer 0x20 attribute.");
    if (IsResident(attribute)) {
        TakeEntries(ResidentValue(attribute));
        return true;
    }
    const auto value = ReadNonResident(attribute);
    if (!value) return false;
    TakeEntries(*value);
    return true;
}

// An entry of type 0, or one that does not fit, ends the list.
void CAttrList::TakeEntries(ByteView value) {
    using namespace AttrListEntryLayout;
    for (uint64_t at = 0;;) {
        const ByteView bytes = value.From(at);
        const uint16_t length = bytes.Get(kLength);
        if (bytes.Get(kType) == 0 || length < kSize || !bytes.Has(0, length)) return;
        m_entries.push_back({bytes.Get(kType), length, bytes.Get(kNameLength), bytes.Get(kNameOffset),
                             bytes.Get(kStartingVcn), bytes.Get(kBaseReference), bytes.Get(kAttributeId)});
        at += length;
    }
}

// The list's value, read run by run and cut to its real size.
std::optional<Bytes> CAttrList::ReadNonResident(ByteView attribute) const {
    if (m_sectorsPerCluster == 0) {
        Log("%s: The sector per cluster is 0 invalid.");
        return {};
    }
    const uint64_t size = attribute.Get(AttributeHeader::kRealSize);
    if (size > kLargestAttrList) {
        Log("%s: The attribute list is too large: %I64d bytes.", size);
        return {};
    }
    CDataRunList runs;
    if (!runs.Init(attribute) || !runs.Decode()) {
        Log("%s: Failed to initialize DataRun.");
        return {};
    }
    CDiskIO disk;
    if (!OpenVolumeForReading(disk, m_disk, m_start, m_volume)) {
        Log("%s: Failed to open disk.");
        return {};
    }
    Bytes value;
    for (const DataRun& run : runs.Runs()) {
        if (value.size() >= size) break;
        const uint64_t clusterBytes = uint64_t{m_sectorsPerCluster} * disk.SectorSize();
        const uint64_t wanted = std::min(run.count, CeilDiv(size - value.size(), clusterBytes));
        const size_t at = value.size();
        value.resize(at + wanted * clusterBytes);
        const auto sector = CheckedMultiply(static_cast<uint64_t>(run.lcn), m_sectorsPerCluster);
        if (run.IsSparse()) continue;
        if (run.lcn < 0 || !sector || !disk.Read(MutableByteView(value).From(at), *sector)) {
            Log("%s: Failed to read sector %I64d(%I64d).", sector.value_or(0), wanted * m_sectorsPerCluster);
            return {};
        }
    }
    value.resize(std::min<uint64_t>(value.size(), size));
    return value;
}

}  // namespace lostpart
