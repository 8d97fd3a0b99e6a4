#include "Ntfs/Format/RecordBuilder.h"

#include "Base/Win32.h"
#include "Common/Log.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/IndexRecord.h"

namespace lostpart {
namespace {

void PutName(MutableByteView out, size_t offset, std::u16string_view name) {
    out.Put(offset, {reinterpret_cast<const uint8_t*>(name.data()), name.size() * sizeof(char16_t)});
}

// The fewest bytes whose signed range holds the value.
uint8_t SignedWidth(int64_t value) {
    uint8_t width = 1;
    while (width < 8 &&
           (value >= (int64_t{1} << (8 * width - 1)) || value < -(int64_t{1} << (8 * width - 1))))
        ++width;
    return width;
}

}  // namespace

uint64_t NowAsFileTime() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    FILETIME time{};
    SystemTimeToFileTime(&local, &time);
    return uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}

Bytes EncodeSingleRun(int64_t start, uint64_t clusters) {
    const uint8_t lengthBytes = SignedWidth(static_cast<int64_t>(clusters));
    const uint8_t offsetBytes = start < 0 ? 0 : SignedWidth(start);
    Bytes run(1 + lengthBytes + offsetBytes + 1, 0);
    run[0] = static_cast<uint8_t>(offsetBytes << 4 | lengthBytes);
    for (uint8_t i = 0; i < lengthBytes; ++i) run[1 + i] = static_cast<uint8_t>(clusters >> (8 * i));
    for (uint8_t i = 0; i < offsetBytes; ++i) {
        run[1 + lengthBytes + i] = static_cast<uint8_t>(static_cast<uint64_t>(start) >> (8 * i));
    }
    return run;
}

Bytes MakeFileName(uint64_t parent, std::u16string_view name, uint64_t time, uint64_t allocated,
                   uint64_t real, uint32_t flags) {
    Bytes value(FileNameValue::kName + name.size() * sizeof(char16_t), 0);
    const MutableByteView view(value);
    view.Set(FileNameValue::kParent, parent);
    for (size_t i = 0; i < 4; ++i) view.Set(Field<uint64_t>{FileNameValue::kCreated.offset + 8 * i}, time);
    view.Set(FileNameValue::kAllocatedSize, allocated);
    view.Set(FileNameValue::kRealSize, real);
    view.Set(FileNameValue::kFlags, flags);
    view.Set(FileNameValue::kNameLength, static_cast<uint8_t>(name.size()));
    view.Set(FileNameValue::kNamespace, FileNameValue::kWin32AndDos);
    PutName(view, FileNameValue::kName, name);
    return value;
}

void IndexEntries::AddFile(uint64_t reference, ByteView fileName) {
    const size_t offset = m_entries.size();
    const size_t length = RoundUp(IndexEntry::kKey + fileName.size(), 8);
    m_entries.resize(offset + length, 0);
    const MutableByteView entry = MutableByteView(m_entries).From(offset);
    entry.Set(IndexEntry::kFileReference, reference);
    entry.Set(IndexEntry::kLength, static_cast<uint16_t>(length));
    entry.Set(IndexEntry::kKeyLength, static_cast<uint16_t>(fileName.size()));
    entry.Put(IndexEntry::kKey, fileName);
}

void IndexEntries::AddView(ByteView key, ByteView data) {
    const size_t offset = m_entries.size();
    const size_t dataOffset = RoundUp(IndexEntry::kKey + key.size(), 4);
    const size_t length = RoundUp(dataOffset + data.size(), 8);
    m_entries.resize(offset + length, 0);
    const MutableByteView entry = MutableByteView(m_entries).From(offset);
    entry.Set(IndexEntry::kDataOffset, static_cast<uint16_t>(dataOffset));
    entry.Set(IndexEntry::kDataLength, static_cast<uint16_t>(data.size()));
    entry.Set(IndexEntry::kLength, static_cast<uint16_t>(length));
    entry.Set(IndexEntry::kKeyLength, static_cast<uint16_t>(key.size()));
    entry.Put(IndexEntry::kKey, key);
    entry.Put(dataOffset, data);
}

Bytes IndexEntries::Finish(bool hasChild) const {
    Bytes entries = m_entries;
    const size_t offset = entries.size();
    const size_t length = IndexEntry::kKey + (hasChild ? 8 : 0);
    entries.resize(offset + length, 0);
    const MutableByteView last = MutableByteView(entries).From(offset);
    last.Set(IndexEntry::kLength, static_cast<uint16_t>(length));
    last.Set(IndexEntry::kFlags, hasChild ? IndexEntry::kLast | IndexEntry::kHasChild : IndexEntry::kLast);
    // The child's VCN, 0, is already there.
    return entries;
}

Bytes IndexRootValue(uint32_t indexedType, uint32_t collation, uint8_t clustersPerIndexBlock,
                     ByteView entries, bool large) {
    Bytes value(IndexRoot::kEntries + entries.size(), 0);
    const MutableByteView view(value);
    view.Set(IndexRoot::kIndexedType, indexedType);
    view.Set(IndexRoot::kCollation, collation);
    view.Set(IndexRoot::kBlockBytes, 4096);
    view.Set(IndexRoot::kClustersPerBlock, clustersPerIndexBlock);
    const MutableByteView header = view.From(IndexRoot::kHeader);
    const uint32_t length = static_cast<uint32_t>(IndexRoot::kEntries - IndexRoot::kHeader + entries.size());
    header.Set(IndexHeader::kEntriesOffset, static_cast<uint32_t>(IndexRoot::kEntries - IndexRoot::kHeader));
    header.Set(IndexHeader::kIndexLength, length);
    header.Set(IndexHeader::kAllocatedLength, length);
    header.Set(IndexHeader::kFlags, large ? IndexHeader::kHasBlocks : 0);
    view.Put(IndexRoot::kEntries, entries);
    return value;
}

FileRecordBuilder::FileRecordBuilder(uint32_t recordSize, uint32_t recordNumber, uint16_t sequence,
                                     uint16_t flags)
    : m_record(recordSize, 0) {
    using namespace FileRecordHeader;
    const MutableByteView record(m_record);
    const uint32_t entries = recordSize / kUpdateStride + 1;
    m_inUse =
        static_cast<uint32_t>(RoundUp(FileRecordHeader::kUpdateSequenceArray + uint64_t{2} * entries, 8));
    record.SetText(kMagic, kMagicValue);
    record.Set(kUpdateSequenceOffset, FileRecordHeader::kUpdateSequenceArray);
    record.Set(kUpdateSequenceCount, static_cast<uint16_t>(entries));
    record.Set(FileRecordHeader::kSequenceNumber, sequence);
    record.Set(kFirstAttribute, static_cast<uint16_t>(m_inUse));
    record.Set(kFlags, flags);
    record.Set(kAllocatedSize, recordSize);
    record.Set(FileRecordHeader::kRecordNumber, recordNumber);
    // The update sequence number that Protect stamps into every stride.
    record.Set(Field<uint16_t>{FileRecordHeader::kUpdateSequenceArray}, 1);
}

void FileRecordBuilder::Append(ByteView attribute) {
    if (!RangeFits(m_inUse, attribute.size() + 8, m_record.size())) {
        m_overflow = true;
        return;
    }
    const MutableByteView record(m_record);
    record.Put(m_inUse, attribute);
    record.From(m_inUse).Set(AttributeHeader::kInstance, m_nextId++);
    m_inUse += static_cast<uint32_t>(attribute.size());
}

void FileRecordBuilder::AddResident(uint32_t type, std::u16string_view name, ByteView value) {
    using namespace AttributeHeader;
    const size_t valueOffset = RoundUp(kResidentSize + name.size() * sizeof(char16_t), 8);
    Bytes attribute(RoundUp(valueOffset + value.size(), 8), 0);
    const MutableByteView view(attribute);
    view.Set(kType, type);
    view.Set(kLength, static_cast<uint32_t>(attribute.size()));
    view.Set(kNameLength, static_cast<uint8_t>(name.size()));
    view.Set(kNameOffset, static_cast<uint16_t>(kResidentSize));
    view.Set(kValueLength, static_cast<uint32_t>(value.size()));
    view.Set(kValueOffset, static_cast<uint16_t>(valueOffset));
    // A $FILE_NAME is indexed in its directory.
    if (type == AttributeType::kFileName) view.Set(Field<uint8_t>{0x16}, 1);
    PutName(view, kResidentSize, name);
    view.Put(valueOffset, value);
    Append(attribute);
}

void FileRecordBuilder::AddNonResident(uint32_t type, std::u16string_view name, int64_t start, uint64_t bytes,
                                       uint64_t clusterBytes) {
    using namespace AttributeHeader;
    const uint64_t allocated = RoundUp(bytes, clusterBytes);
    const Bytes run = EncodeSingleRun(start, allocated / clusterBytes);
    const size_t runOffset = RoundUp(kNonResidentSize + name.size() * sizeof(char16_t), 8);
    Bytes attribute(RoundUp(runOffset + run.size(), 8), 0);
    const MutableByteView view(attribute);
    view.Set(kType, type);
    view.Set(kLength, static_cast<uint32_t>(attribute.size()));
    view.Set(kNonResident, 1);
    view.Set(kNameLength, static_cast<uint8_t>(name.size()));
    view.Set(kNameOffset, static_cast<uint16_t>(kNonResidentSize));
    view.Set(AttributeHeader::kLastVcn, allocated / clusterBytes - 1);
    view.Set(kMappingPairsOffset, static_cast<uint16_t>(runOffset));
    view.Set(AttributeHeader::kAllocatedSize, allocated);
    view.Set(kRealSize, bytes);
    view.Set(AttributeHeader::kInitializedSize, start < 0 ? 0 : bytes);
    PutName(view, kNonResidentSize, name);
    view.Put(runOffset, run);
    Append(attribute);
}

void FileRecordBuilder::SetLinkCount(uint16_t links) {
    MutableByteView(m_record).Set(FileRecordHeader::kLinkCount, links);
}

bool FileRecordBuilder::Finish(MutableByteView out) {
    using namespace FileRecordHeader;
    if (m_overflow) return Fail("%s: The attributes do not fit in the file record.");
    const MutableByteView record(m_record);
    record.Set(Field<uint32_t>{m_inUse}, AttributeType::kEnd);
    record.Set(kBytesInUse, m_inUse + 8);
    record.Set(FileRecordHeader::kNextAttributeId, m_nextId);
    out.Put(0, m_record);
    return true;
}

}  // namespace lostpart
