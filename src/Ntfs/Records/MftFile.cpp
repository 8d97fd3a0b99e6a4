#include "Ntfs/Records/MftFile.h"

#include <unordered_set>

#include "Common/Log.h"
#include "Ntfs/Records/AttrList.h"
#include "Ntfs/Records/Mft.h"
#include "Ntfs/Records/UpdateSequence.h"

namespace lostpart {
namespace {

// The most attributes that are counted in one record set.
constexpr uint32_t kMostCountedAttributes = 1001;

}  // namespace

CMftFile::CMftFile(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster, uint32_t recordSize)
    : m_disk(disk), m_start(start), m_sectorsPerCluster(sectorsPerCluster), m_recordSize(recordSize) {}

CMftFile::CMftFile(ByteView record, uint32_t disk, uint64_t start, uint32_t sectorsPerCluster,
                   uint32_t recordSize)
    : CMftFile(disk, start, sectorsPerCluster, recordSize) {
    Init(record);
}

CMftFile::~CMftFile() = default;

bool CMftFile::IsValidRecord(ByteView record) {
    using namespace FileRecordHeader;
    const UpdateSequence sequence(record);
    return record.Text(kMagic) == kMagicValue && sequence.IsValid() &&
           record.Get(kBytesInUse) <= record.Get(kAllocatedSize) &&
           (sequence.IsProtected(record) || sequence.IsRestored(record));
}

bool CMftFile::Fixup(MutableByteView record) {
    const UpdateSequence sequence(record);
    if (!sequence.IsValid()) return Fail("%s: The update sequence of the file record is not right.");
    sequence.Protect(record);
    return true;
}

bool CMftFile::Unfixup(MutableByteView record) {
    if (!IsValidRecord(record)) return false;
    const UpdateSequence sequence(record);
    if (sequence.IsProtected(record)) sequence.Restore(record);
    return true;
}

bool CMftFile::Init(ByteView record, uint64_t recordNumber, bool readAttrList) {
    m_mft.reset();
    m_FileNumberVtr.clear();
    m_hasAttrList = false;
    m_cursor = 0;
    m_cursorInWalk = false;
    m_walk.clear();
    m_currentRecord = UINT64_MAX;
    m_record.assign(record.begin(), record.end());
    m_recordSize = static_cast<uint32_t>(m_record.size());
    m_recordNumber = recordNumber;
    m_FileNumberVtr.push_back(recordNumber);
    if (!IsValid()) return false;
    if (!Unfixup(m_record)) return Fail("%s: Unfixup file record failed.");
    return !readAttrList || InitAttrList();
}

bool CMftFile::GetFixedupRecord(MutableByteView out) const {
    if (out.size() != m_record.size()) return Fail("%s: The size of the file record is not right.");
    out.Put(0, m_record);
    return Fixup(out);
}

void CMftFile::SetRecordNumber(uint64_t recordNumber) {
    m_recordNumber = recordNumber;
    if (!m_FileNumberVtr.empty()) m_FileNumberVtr.front() = recordNumber;
}

bool CMftFile::InitAttrList() {
    CAttrList list(m_disk, m_start, m_sectorsPerCluster, INVALID_HANDLE_VALUE);
    if (!list.Init(m_record)) return Fail("%s: Failed to initialize AttrList.");
    if (!list.HasAttrList()) return true;
    m_hasAttrList = true;
    std::unordered_set<uint64_t> listed(m_FileNumberVtr.begin(), m_FileNumberVtr.end());
    for (uint32_t index = 0; index < list.GetCount(); ++index) {
        const uint64_t recordNumber = list.GetEntry(index)->baseReference & kRecordNumberMask;
        if (listed.insert(recordNumber).second) m_FileNumberVtr.push_back(recordNumber);
    }
    return true;
}

ByteView CMftFile::NextInRecord() {
    AttributeWalk walk(CursorRecord(), m_cursor);
    const ByteView attribute = walk.Next();
    m_cursor = walk.Offset();
    return attribute;
}

ByteView CMftFile::FindFirstAttribute() {
    if (m_FileNumberVtr.empty()) {
        Log("%s: The vector is empty.");
        return {};
    }
    if (!IsValid()) return {};
    m_currentRecord = m_FileNumberVtr.front();
    if (!m_singleRecord) {
        if (m_FileNumberVtr.size() == 1 && !InitAttrList()) {
            Log("%s: Initialize Attribute List (0x20) failed.");
            return {};
        }
        if (m_hasAttrList) return FirstListed();
    }
    m_cursorInWalk = false;
    m_cursor = m_record.empty() ? 0 : ByteView(m_record).Get(FileRecordHeader::kFirstAttribute);
    return NextInRecord();
}

ByteView CMftFile::FindNextAttribute() { return FollowsList() ? NextListed() : NextInRecord(); }

ByteView CMftFile::FirstListed() {
    m_leftBase = false;
    m_mft.reset();
    m_nextListed = 0;
    if (!LoadListedRecord(m_FileNumberVtr.front())) return {};
    const ByteView attribute = NextInRecord();
    if (!attribute.empty()) m_nextListed = 1;
    return attribute;
}

// The base record's attributes come first, then those of each extension record in list order.
ByteView CMftFile::NextListed() {
    if (!m_leftBase) {
        if (const ByteView attribute = NextInRecord(); !attribute.empty()) return attribute;
        m_leftBase = true;
    }
    for (; m_nextListed < m_FileNumberVtr.size(); ++m_nextListed) {
        const uint64_t recordNumber = m_FileNumberVtr[m_nextListed];
        if (recordNumber != m_currentRecord && !LoadListedRecord(recordNumber)) return {};
        if (const ByteView attribute = NextInRecord(); !attribute.empty()) return attribute;
    }
    return {};
}

bool CMftFile::LoadListedRecord(uint64_t recordNumber) {
    if (!m_mft) {
        // The run cache is trusted as it is: it is loaded for this volume unless it is empty.
        m_mft = std::make_unique<CMft>();
        if (!m_mft->Init(m_disk, m_start, true, false, INVALID_HANDLE_VALUE)) {
            m_mft.reset();
            return Fail("%s: Initialize $MFT failed.");
        }
    }
    CMftFile listed(m_disk, m_start, m_sectorsPerCluster, m_recordSize);
    if (!m_mft->ReadFileRecord(recordNumber, listed, true))
        return Fail("%s: Failed to read MFT file record.");
    if (!listed.IsValid()) return Fail("%s: The file record invalid.");
    m_walk = std::move(listed.m_record);
    m_cursorInWalk = true;
    m_cursor = ByteView(m_walk).Get(FileRecordHeader::kFirstAttribute);
    m_currentRecord = recordNumber;
    return true;
}

ByteView CMftFile::FindNthAttribute(uint32_t type, uint32_t n) {
    for (ByteView attribute = FindFirstAttribute(); !attribute.empty(); attribute = FindNextAttribute()) {
        if (AttributeTypeOf(attribute) == type && n-- == 0) return attribute;
    }
    return {};
}

ByteView CMftFile::FindAttribute(uint32_t type) { return FindNthAttribute(type, 0); }

uint32_t CMftFile::GetAttributeCount(uint32_t type) {
    uint32_t count = 0;
    uint32_t examined = 0;
    for (ByteView attribute = FindFirstAttribute(); !attribute.empty() && examined < kMostCountedAttributes;
         attribute = FindNextAttribute(), ++examined) {
        count += AttributeTypeOf(attribute) == type;
    }
    return count;
}

bool CMftFile::CopyTo(CMftFile& target) const {
    if (&target == this) return true;
    target.m_record = m_record;
    target.m_recordNumber = m_recordNumber;
    target.m_hasAttrList = m_hasAttrList;
    target.m_cursor = m_cursor;
    target.m_cursorInWalk = m_cursorInWalk;
    target.m_nextListed = m_nextListed;
    target.m_walk = m_walk;
    target.m_mft.reset();
    target.m_leftBase = m_leftBase;
    target.m_disk = m_disk;
    target.m_start = m_start;
    target.m_sectorsPerCluster = m_sectorsPerCluster;
    target.m_recordSize = m_recordSize;
    target.m_FileNumberVtr = m_FileNumberVtr;
    return true;
}

bool ConvertFileRecord(MutableByteView out, ByteView in, uint32_t newSize) {
    using namespace FileRecordHeader;
    if (out.size() < std::max<size_t>(in.size(), newSize)) return Fail("%s: The buffer is not sufficient.");
    out.Put(0, in);
    if (newSize == kUpdateStride) return true;
    const MutableByteView image = out.Sub(0, in.size());
    if (!CMftFile::Unfixup(image)) return Fail("%s: Unfixup file record failed.");

    const uint32_t arrayOffset = image.Get(kUpdateSequenceOffset);
    const uint32_t entries = newSize / kUpdateStride + 1;
    const uint32_t firstAttribute = arrayOffset + static_cast<uint32_t>(RoundUp(uint64_t{2} * entries, 8));
    const uint32_t oldFirst = image.Get(kFirstAttribute);
    const uint32_t inUse = image.Get(kBytesInUse);
    if (!IsSupportedRecordSize(newSize) || oldFirst > inUse ||
        firstAttribute + (inUse - oldFirst) > newSize || firstAttribute > kUpdateStride - 2) {
        return Fail("%s: The file record cannot take the size %d.", newSize);
    }
    const Bytes attributes(image.begin() + oldFirst, image.begin() + inUse);
    const uint16_t sequenceNumber = image.Get(Field<uint16_t>{arrayOffset});
    const MutableByteView record = out.Sub(0, newSize);
    record.From(arrayOffset).Fill(0);
    record.Set(kAllocatedSize, newSize);
    record.Set(kUpdateSequenceCount, static_cast<uint16_t>(entries));
    record.Set(Field<uint16_t>{arrayOffset}, sequenceNumber);
    record.Set(kFirstAttribute, static_cast<uint16_t>(firstAttribute));
    record.Set(kBytesInUse, firstAttribute + static_cast<uint32_t>(attributes.size()));
    record.Put(firstAttribute, attributes);
    return CMftFile::Fixup(record);
}

}  // namespace lostpart
