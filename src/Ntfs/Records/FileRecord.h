// The layout of a file record of the $MFT and of the attributes in it.
#pragma once

#include "Base/Bytes.h"

namespace lostpart {

namespace FileRecordHeader {
constexpr Region kMagic{0x00, 4};
constexpr Field<uint16_t> kUpdateSequenceOffset{0x04};
constexpr Field<uint16_t> kUpdateSequenceCount{0x06};  // the sequence number and one entry per stride
constexpr Field<uint64_t> kLsn{0x08};
constexpr Field<uint16_t> kSequenceNumber{0x10};
constexpr Field<uint16_t> kLinkCount{0x12};
constexpr Field<uint16_t> kFirstAttribute{0x14};
constexpr Field<uint16_t> kFlags{0x16};
constexpr Field<uint32_t> kBytesInUse{0x18};
constexpr Field<uint32_t> kAllocatedSize{0x1C};
constexpr Field<uint64_t> kBaseRecord{0x20};  // the file reference of the base record; 0 in a base record
constexpr Field<uint16_t> kNextAttributeId{0x28};
constexpr Field<uint16_t> kReserved{0x2A};
constexpr Field<uint32_t> kRecordNumber{0x2C};  // in records whose first attribute lies at 0x30 or later
constexpr size_t kUpdateSequenceArray = 0x30;
constexpr std::string_view kMagicValue{"FILE"};
}  // namespace FileRecordHeader

namespace RecordFlag {
constexpr uint16_t kInUse = 0x01;
constexpr uint16_t kDirectory = 0x02;
constexpr uint16_t kViewIndex = 0x08;
}  // namespace RecordFlag

// A file reference names a record by its low 48 bits; the rest is the record's sequence number.
constexpr uint64_t kRecordNumberMask = (uint64_t{1} << 48) - 1;

// The update sequence protects the last two bytes of every stride.
constexpr uint32_t kUpdateStride = 512;

namespace AttributeHeader {
constexpr Field<uint32_t> kType{0x00};
constexpr Field<uint32_t> kLength{0x04};
constexpr Field<uint8_t> kNonResident{0x08};
constexpr Field<uint8_t> kNameLength{0x09};
constexpr Field<uint16_t> kNameOffset{0x0A};
constexpr Field<uint16_t> kInstance{0x0E};  // the attribute id that attribute lists name
// Resident
constexpr Field<uint32_t> kValueLength{0x10};
constexpr Field<uint16_t> kValueOffset{0x14};
constexpr size_t kResidentSize = 0x18;
// Non-resident
constexpr Field<uint64_t> kStartingVcn{0x10};
constexpr Field<uint64_t> kLastVcn{0x18};
constexpr Field<uint16_t> kMappingPairsOffset{0x20};
constexpr Field<uint64_t> kAllocatedSize{0x28};
constexpr Field<uint64_t> kRealSize{0x30};
constexpr Field<uint64_t> kInitializedSize{0x38};
constexpr size_t kNonResidentSize = 0x40;
}  // namespace AttributeHeader

namespace AttributeType {
constexpr uint32_t kStandardInformation = 0x10;
constexpr uint32_t kAttributeList = 0x20;
constexpr uint32_t kFileName = 0x30;
constexpr uint32_t kObjectId = 0x40;
constexpr uint32_t kSecurityDescriptor = 0x50;
constexpr uint32_t kVolumeName = 0x60;
constexpr uint32_t kVolumeInformation = 0x70;
constexpr uint32_t kData = 0x80;
constexpr uint32_t kIndexRoot = 0x90;
constexpr uint32_t kIndexAllocation = 0xA0;
constexpr uint32_t kBitmap = 0xB0;
constexpr uint32_t kEnd = 0xFFFFFFFF;
}  // namespace AttributeType

namespace FileNameValue {
constexpr Field<uint64_t> kParent{0x00};
constexpr Field<uint64_t> kCreated{0x08};  // and the three times after it
constexpr Field<uint64_t> kAllocatedSize{0x28};
constexpr Field<uint64_t> kRealSize{0x30};
constexpr Field<uint32_t> kFlags{0x38};    // FileAttribute
constexpr Field<uint8_t> kNameLength{64};  // in characters
constexpr Field<uint8_t> kNamespace{0x41};
constexpr size_t kName = 66;
constexpr uint8_t kDos = 2;
constexpr uint8_t kWin32AndDos = 3;
}  // namespace FileNameValue

namespace FileAttribute {
constexpr uint32_t kHidden = 0x02;
constexpr uint32_t kSystem = 0x04;
constexpr uint32_t kIndexPresent = 0x10000000;  // a directory, in a $FILE_NAME
}  // namespace FileAttribute

inline uint32_t AttributeTypeOf(ByteView attribute) { return attribute.Get(AttributeHeader::kType); }
inline bool IsResident(ByteView attribute) { return attribute.Get(AttributeHeader::kNonResident) == 0; }

// The value of a resident attribute; empty when it does not lie inside the attribute.
inline ByteView ResidentValue(ByteView attribute) {
    return attribute.Sub(attribute.Get(AttributeHeader::kValueOffset),
                         attribute.Get(AttributeHeader::kValueLength));
}

// The attributes of a record image from an offset on. The walk ends at the end marker and at the first
// attribute that is not whole inside the bytes in use, so a damaged record cannot lead it astray.
class AttributeWalk {
public:
    AttributeWalk(ByteView record, uint64_t offset)
        : m_attributes(record.Sub(0, record.Get(FileRecordHeader::kBytesInUse))), m_offset(offset) {}

    // The next attribute, whole; empty at the end.
    ByteView Next() {
        const ByteView rest = m_attributes.From(m_offset);
        const uint32_t length = rest.Get(AttributeHeader::kLength);
        if (AttributeTypeOf(rest) == AttributeType::kEnd || length < AttributeHeader::kResidentSize ||
            !rest.Has(0, length)) {
            m_offset = m_attributes.size();
            return {};
        }
        m_offset += length;
        return rest.Sub(0, length);
    }

    uint64_t Offset() const { return m_offset; }

private:
    ByteView m_attributes;
    uint64_t m_offset;
};

// The first attribute of a type in a record whose update sequence is undone, among the first so many.
inline ByteView FindFirstOfType(ByteView record, uint32_t type, uint32_t most = UINT32_MAX) {
    AttributeWalk walk(record, record.Get(FileRecordHeader::kFirstAttribute));
    for (uint32_t examined = 0; examined < most; ++examined) {
        const ByteView attribute = walk.Next();
        if (attribute.empty() || AttributeTypeOf(attribute) == type) return attribute;
    }
    return {};
}

}  // namespace lostpart
