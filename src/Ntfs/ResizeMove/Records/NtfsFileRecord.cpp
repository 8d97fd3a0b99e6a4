/*
 * Takes an NTFS file record apart into its header and a list of attribute copies that can be
 * edited, and puts it together again. Parse checks the header, undoes the update sequence fixups
 * and cuts out the attributes; BuildImage lays them out anew, recomputes the bytes in use and
 * applies the fixups. In between, an attribute keeps its own length field right, but whether all
 * of them still fit the record is checked only in BuildImage. InitFromHeader starts a record
 * without attributes from an existing header.
 */
#include "Ntfs/ResizeMove/Records/NtfsFileRecord.h"

#include <algorithm>
#include <new>

#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/MftFile.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// Attribute types are multiples of 16 up to 0x100 for the volumes that the engine handles.
constexpr uint32_t kKnownTypeBits = 0x1F0;
// Written where a new record's sequence number goes until its first fixup.
constexpr uint16_t kFreshSequenceNumber = 0x1234;
// ValidateHeader refuses larger records, both when parsing and when starting a new one.
constexpr uint32_t kLargestRecordHeld = 8192;
constexpr uint32_t kFirstUpdateSequenceOffset = 42;
constexpr uint32_t kLastUpdateSequenceOffset = 256;

// Whether the name, the value and the mapping pairs all lie inside the attribute.
bool IsWhole(ByteView attribute) {
    using namespace AttributeHeader;
    // The length counts UTF-16 units: a name of 3 units takes 6 bytes.
    const uint64_t nameBytes = 2 * uint64_t{attribute.Get(kNameLength)};
    if (nameBytes > 0 && !attribute.Has(attribute.Get(kNameOffset), nameBytes)) return false;
    if (IsResident(attribute)) {
        return attribute.size() >= kResidentSize &&
               attribute.Has(attribute.Get(kValueOffset), attribute.Get(kValueLength));
    }
    // Only the start of the mapping pairs is checked here; Decode checks each pair against the end
    // of the attribute.
    return attribute.size() >= kNonResidentSize && attribute.Get(kMappingPairsOffset) < attribute.size();
}

}  // namespace

CNtfsAttribute& CNtfsAttribute::operator=(const CNtfsAttribute& other) {
    // Assigning a vector from its own range is undefined, hence the check. An assignment cannot
    // report failure, but a copy that ran out of memory is left empty.
    if (this != &other) Set(other.m_data);
    return *this;
}

bool CNtfsAttribute::Set(ByteView bytes) {
    try {
        // The bytes must not be a view of this attribute's own data.
        m_data.assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        lostpart::Bytes().swap(m_data);
        return false;
    }
    return !m_data.empty();
}

uint32_t CNtfsAttribute::Type() const { return AttributeTypeOf(m_data); }
bool CNtfsAttribute::IsResident() const { return lostpart::IsResident(m_data); }

bool CNtfsAttribute::GetRuns(DataRunArray& runs) const {
    if (m_data.empty() || IsResident()) return false;
    const ByteView attribute(m_data);
    // The VCNs count from 0 even if the attribute begins at a later one; the caller adds its
    // starting VCN.
    return runs.Decode(attribute.From(attribute.Get(AttributeHeader::kMappingPairsOffset)));
}

bool CNtfsAttribute::SetRuns(const DataRunArray& runs) {
    if (m_data.empty() || IsResident()) return false;
    // What lies before the pairs is kept and all from there on is replaced: pairs of 16 bytes at
    // offset 64 give a length of 80. The VCN and size fields stay as they were.
    const uint16_t offset = ByteView(m_data).Get(AttributeHeader::kMappingPairsOffset);
    lostpart::Bytes pairs;
    if (offset > m_data.size() || !runs.Encode(pairs)) return false;
    try {
        lostpart::Bytes rebuilt(RoundUp(offset + pairs.size(), 8), 0);
        const MutableByteView view(rebuilt);
        view.Put(0, ByteView(m_data).Sub(0, offset));
        view.Put(offset, pairs);
        view.Set(AttributeHeader::kLength, static_cast<uint32_t>(rebuilt.size()));
        // The swap comes last, so running out of memory leaves the old attribute whole.
        m_data.swap(rebuilt);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

uint32_t CNtfsAttribute::ReadResidentValue(MutableByteView destination) const {
    if (m_data.empty() || !IsResident()) return 0;
    const ByteView value = ResidentValue(m_data);
    // A destination that is too short gets the beginning of the value, and the result tells how
    // much.
    const size_t count = std::min(destination.size(), value.size());
    destination.Put(0, value.first(count));
    return static_cast<uint32_t>(count);
}

bool CNtfsAttribute::WriteResidentValue(ByteView source) {
    using namespace AttributeHeader;
    if (m_data.empty() || !IsResident()) return false;
    const MutableByteView attribute(m_data);
    const uint16_t offset = attribute.Get(kValueOffset);
    // The new value may be shorter than the present one but not longer.
    if (source.size() > ResidentValue(attribute).size() || !attribute.Has(offset, source.size()))
        return false;
    attribute.Put(offset, source);
    attribute.Set(kValueLength, static_cast<uint32_t>(source.size()));
    // 10 bytes at offset 24 end at 34, so the attribute shrinks to 40 bytes. The minimum keeps it
    // from growing, so the resize needs no new memory.
    const uint64_t length = std::min<uint64_t>(RoundUp(offset + source.size(), 8), m_data.size());
    attribute.Set(kLength, static_cast<uint32_t>(length));
    m_data.resize(length);
    return true;
}

bool CNtfsFileRecord::ValidateHeader(ByteView header, uint32_t recordSize) {
    using namespace FileRecordHeader;
    const uint32_t count = header.Get(kUpdateSequenceCount);
    const uint32_t allocated = header.Get(kAllocatedSize);
    const uint32_t offset = header.Get(kUpdateSequenceOffset);
    // The update sequence has one entry for the number itself and one per stride: with strides of
    // 512 bytes, a record of 1024 has 3.
    return header.size() >= kRecordHeaderBlock && count == recordSize / kUpdateStride + 1 &&
           allocated <= kLargestRecordHeld && header.Get(kBytesInUse) <= allocated &&
           recordSize == allocated && count - 1 == allocated / kUpdateStride &&
           offset >= kFirstUpdateSequenceOffset && offset <= kLastUpdateSequenceOffset;
}

void CNtfsFileRecord::Clear() {
    // Without a header, BuildImage, GetHeader and SetHeader fail until Parse or InitFromHeader
    // succeeds.
    ClearAttributes();
    lostpart::Bytes().swap(m_header);
}

bool CNtfsFileRecord::Parse(ByteView image) {
    using namespace FileRecordHeader;
    if (image.empty() || image.Text(kMagic) != kMagicValue ||
        !ValidateHeader(image, static_cast<uint32_t>(image.size())))
        return false;
    // An image refused above leaves the old contents; a failure from here on leaves the record
    // empty. The image must not be a view of this record's own header, which is freed here.
    Clear();
    try {
        m_header.assign(image.begin(), image.end());
        // Must come before the attributes are read, because until then the last two bytes of each
        // stride hold the sequence number in place of the data.
        if (!CMftFile::Unfixup(m_header)) {
            Clear();
            return false;
        }
        const ByteView record(m_header);
        const uint32_t inUse = record.Get(kBytesInUse);
        for (uint64_t offset = record.Get(kFirstAttribute); offset < inUse;) {
            const ByteView rest = record.Sub(offset, inUse - offset);
            const uint32_t type = AttributeTypeOf(rest);
            // The end marker is tested before the length, as it may be just 4 bytes with no length
            // after it.
            if (rest.size() >= 4 && type == AttributeType::kEnd) return true;
            const ByteView attribute = rest.Sub(0, rest.Get(AttributeHeader::kLength));
            // A length of 0 gives an empty view and stops here; otherwise the loop would not
            // advance.
            if (attribute.empty() || (type & ~kKnownTypeBits) != 0 || !IsWhole(attribute)) break;
            m_attributes.emplace_back().Set(attribute);
            offset += attribute.size();
        }
    } catch (const std::bad_alloc&) {
    }
    // No end marker was reached: what follows the last attribute taken would be lost.
    Clear();
    return false;
}

bool CNtfsFileRecord::BuildImage(lostpart::Bytes& image) const {
    using namespace FileRecordHeader;
    if (m_header.empty()) return false;
    const ByteView header(m_header);
    const uint32_t first = header.Get(kFirstAttribute);
    uint64_t attributes = 0;
    for (const CNtfsAttribute& attribute : m_attributes) attributes += RoundUp(attribute.Bytes().size(), 8);
    // The 4 bytes are the end marker: attributes of 272 bytes after a header of 56 make 332,
    // rounded up to 336.
    const uint64_t inUse = RoundUp(first + attributes + 4, 8);
    if (inUse > m_header.size()) return false;
    try {
        image.assign(m_header.size(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const MutableByteView out(image);
    out.Put(0, header.Sub(0, first));
    out.Set(kBytesInUse, static_cast<uint32_t>(inUse));
    uint64_t offset = first;
    // The attributes go out in list order, with no sorting by type, so the caller must keep them
    // in the order the volume needs.
    for (const CNtfsAttribute& attribute : m_attributes) {
        out.Put(offset, attribute.Bytes());
        offset += RoundUp(attribute.Bytes().size(), 8);
    }
    out.Set(Field<uint32_t>{offset + AttributeHeader::kType.offset}, AttributeType::kEnd);
    // Must be last, since it replaces the stride ends, and bytes put there later would undo it.
    return CMftFile::Fixup(out);
}

bool CNtfsFileRecord::InitFromHeader(ByteView header, uint32_t recordSize) {
    using namespace FileRecordHeader;
    if (recordSize < 1 || header.size() < kRecordHeaderBlock || header.Text(kMagic) != kMagicValue)
        return false;
    // Working on a copy leaves this record untouched when the header is refused, and lets its own
    // header serve as the source.
    RecordHeaderBlock block;
    std::copy_n(header.begin(), kRecordHeaderBlock, block.begin());
    const MutableByteView head(block);
    // No attributes yet, so the bytes in use end where the first would begin. The update sequence
    // count is not adapted: a header made for another record size is refused.
    head.Set(kBytesInUse, head.Get(kFirstAttribute));
    head.Set(kAllocatedSize, recordSize);
    if (!ValidateHeader(head, recordSize)) return false;
    Clear();
    try {
        m_header.assign(recordSize, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const MutableByteView area(m_header);
    area.Put(0, block);
    area.Set(Field<uint16_t>{head.Get(kUpdateSequenceOffset)}, kFreshSequenceNumber);
    return true;
}

bool CNtfsFileRecord::GetHeader(RecordHeaderBlock& block) const {
    if (m_header.size() < kRecordHeaderBlock) return false;
    std::copy_n(m_header.begin(), kRecordHeaderBlock, block.begin());
    return true;
}

bool CNtfsFileRecord::SetHeader(const RecordHeaderBlock& block) {
    if (m_header.size() < kRecordHeaderBlock) return false;
    // The block is not validated. BuildImage takes the offset of the first attribute from it but
    // works out the bytes in use itself.
    std::copy(block.begin(), block.end(), m_header.begin());
    return true;
}

bool CNtfsFileRecord::HasAttributeList() const {
    for (const CNtfsAttribute& attribute : m_attributes) {
        if (attribute.Type() == AttributeType::kAttributeList) return true;
    }
    return false;
}

bool CNtfsFileRecord::AppendAttribute(const CNtfsAttribute& attribute) {
    try {
        m_attributes.push_back(attribute);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A copy left empty for want of memory counts as a failure.
    return !m_attributes.back().Bytes().empty();
}

}  // namespace lostpart::NTFSRESIZEMOVE
