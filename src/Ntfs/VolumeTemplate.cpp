// The $Volume record that stands in for one without a label: built attribute by attribute.
#include "Base/Text.h"
#include "Ntfs/NtfsLabel.h"
#include "Ntfs/Records/VolumeRecord.h"

namespace lostpart {
namespace {

namespace Header {
constexpr Field<uint16_t> kSequenceNumber{0x10};
constexpr Field<uint16_t> kLinkCount{0x12};
constexpr Field<uint16_t> kNextAttributeId{0x28};
constexpr Field<uint32_t> kRecordNumber{0x2C};
constexpr uint16_t kUpdateSequenceOffset = 0x30;
constexpr uint16_t kInUse = 0x01;
}  // namespace Header

constexpr uint64_t kRootReference = (uint64_t{5} << 48) | 5;
constexpr uint32_t kHiddenSystem = 0x06;
// 2024-01-01 in 100-nanosecond steps since 1601.
constexpr uint64_t kCreationTime = 133485408000000000;

constexpr uint32_t kStandardInformation = 0x10;
constexpr uint32_t kObjectId = 0x40;
constexpr uint32_t kSecurityDescriptor = 0x50;
constexpr uint8_t kWin32AndDosNames = 3;

// A file record, filled with resident attributes in the order they are added.
class RecordBuilder {
public:
    RecordBuilder(uint32_t size, uint64_t recordNumber) : m_record(size, 0) {
        using namespace FileRecordHeader;
        const MutableByteView out(m_record);
        const uint16_t entries = static_cast<uint16_t>(size / kUpdateStride + 1);
        out.SetText(kMagic, kMagicValue);
        out.Set(kUpdateSequenceOffset, Header::kUpdateSequenceOffset);
        out.Set(kUpdateSequenceCount, entries);
        out.Set(Header::kSequenceNumber, static_cast<uint16_t>(recordNumber));
        out.Set(Header::kLinkCount, 1);
        m_end = RoundUp(Header::kUpdateSequenceOffset + 2u * entries, 8);
        out.Set(kFirstAttribute, static_cast<uint16_t>(m_end));
        out.Set(kFlags, Header::kInUse);
        out.Set(kAllocatedSize, size);
        out.Set(Header::kRecordNumber, static_cast<uint32_t>(recordNumber));
        // Every stride keeps its last two bytes in the array, which are zero, as is the sequence number 1.
        out.Set(Field<uint16_t>{Header::kUpdateSequenceOffset}, 1);
    }

    void Add(uint32_t type, ByteView value, bool indexed = false) {
        using namespace AttributeHeader;
        const MutableByteView out = MutableByteView(m_record).From(m_end);
        const uint32_t length = static_cast<uint32_t>(RoundUp(kResidentSize + value.size(), 8));
        out.Set(kType, type);
        out.Set(kLength, length);
        out.Set(kNameOffset, kResidentSize);
        out.Set(Field<uint16_t>{0x0E}, m_nextId++);
        out.Set(kValueLength, static_cast<uint32_t>(value.size()));
        out.Set(kValueOffset, kResidentSize);
        out.Set(Field<uint8_t>{0x16}, indexed ? 1 : 0);
        out.Put(kResidentSize, value);
        m_end += length;
    }

    Bytes Finish() {
        const MutableByteView out(m_record);
        out.Set(Field<uint32_t>{m_end}, AttributeType::kEnd);
        out.Set(FileRecordHeader::kBytesInUse, static_cast<uint32_t>(m_end + 8));
        out.Set(Header::kNextAttributeId, m_nextId);
        return std::move(m_record);
    }

private:
    Bytes m_record;
    uint64_t m_end;
    uint16_t m_nextId = 0;
};

Bytes Utf16(WStringView text) {
    Bytes bytes(2 * text.size());
    for (size_t unit = 0; unit < text.size(); ++unit) {
        MutableByteView(bytes).Set(Field<uint16_t>{2 * unit}, static_cast<uint16_t>(text[unit]));
    }
    return bytes;
}

Bytes StandardInformation() {
    Bytes value(72, 0);
    const MutableByteView out(value);
    for (size_t time = 0; time < 4; ++time) out.Set(Field<uint64_t>{8 * time}, kCreationTime);
    out.Set(Field<uint32_t>{0x20}, kHiddenSystem);
    return value;
}

Bytes FileName(WStringView name) {
    Bytes value(FileNameValue::kName + 2 * name.size(), 0);
    const MutableByteView out(value);
    out.Set(Field<uint64_t>{0}, kRootReference);
    for (size_t time = 0; time < 4; ++time) out.Set(Field<uint64_t>{8 + 8 * time}, kCreationTime);
    out.Set(Field<uint32_t>{0x38}, kHiddenSystem);
    out.Set(FileNameValue::kNameLength, static_cast<uint8_t>(name.size()));
    out.Set(Field<uint8_t>{65}, kWin32AndDosNames);
    out.Put(FileNameValue::kName, Utf16(name));
    return value;
}

Bytes ObjectId() {
    Bytes value(16);
    for (size_t index = 0; index < value.size(); ++index) value[index] = static_cast<uint8_t>(0x5A ^ index);
    return value;
}

// A self-relative descriptor: the administrators own the file and have every right to it.
Bytes SecurityDescriptor() {
    constexpr uint8_t kAdministrators[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    constexpr uint32_t kHeader = 20, kAcl = 8, kAce = 8 + sizeof kAdministrators;
    Bytes value(kHeader + kAcl + kAce + 2 * sizeof kAdministrators, 0);
    const MutableByteView out(value);
    out.Set(Field<uint8_t>{0}, 1);                       // revision
    out.Set(Field<uint16_t>{2}, 0x8004);                 // self-relative, with a DACL
    out.Set(Field<uint32_t>{4}, kHeader + kAcl + kAce);  // owner
    out.Set(Field<uint32_t>{8}, kHeader + kAcl + kAce + sizeof kAdministrators);  // group
    out.Set(Field<uint32_t>{16}, kHeader);                                        // DACL
    out.Set(Field<uint8_t>{kHeader}, 2);                                          // ACL revision
    out.Set(Field<uint16_t>{kHeader + 2}, kAcl + kAce);
    out.Set(Field<uint16_t>{kHeader + 4}, 1);            // one ACE
    out.Set(Field<uint16_t>{kHeader + kAcl + 2}, kAce);  // an allowing ACE of this size
    out.Set(Field<uint32_t>{kHeader + kAcl + 4}, 0x001F01FF);
    out.Put(kHeader + kAcl + 8, kAdministrators);
    out.Put(kHeader + kAcl + kAce, kAdministrators);
    out.Put(kHeader + kAcl + kAce + sizeof kAdministrators, kAdministrators);
    return value;
}

Bytes Information(uint16_t flags) {
    Bytes value(VolumeInformation::kSize, 0);
    const MutableByteView out(value);
    out.Set(VolumeInformation::kMajorVersion, 3);
    out.Set(VolumeInformation::kMinorVersion, 1);
    out.Set(VolumeInformation::kFlags, flags);
    return value;
}

}  // namespace

Bytes MakeVolumeRecordTemplate(uint32_t recordSize) {
    if (recordSize != 1024 && recordSize != 4096) return {};
    const bool small = recordSize == 1024;
    RecordBuilder record(recordSize, kVolumeRecord);
    record.Add(kStandardInformation, StandardInformation());
    record.Add(AttributeType::kFileName, FileName(TEXT("$Volume")), true);
    if (small) {
        record.Add(kObjectId, ObjectId());
        record.Add(kSecurityDescriptor, SecurityDescriptor());
    }
    record.Add(VolumeAttribute::kName, small ? Bytes{} : Utf16(TEXT("New Volume")));
    record.Add(VolumeAttribute::kInformation, Information(small ? 0 : 0x0080));
    record.Add(AttributeType::kData, {});
    return record.Finish();
}

}  // namespace lostpart
