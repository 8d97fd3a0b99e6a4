// A file record as the resize-move engine changes it: a copy of each attribute and of the header area,
// from which a new image is built for the disk as often as needed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "Ntfs/ResizeMove/Records/DataRunArray.h"

namespace lostpart::NTFSRESIZEMOVE {

// The record header up to the update-sequence array of the smallest records.
constexpr size_t kRecordHeaderBlock = 48;
using RecordHeaderBlock = std::array<uint8_t, kRecordHeaderBlock>;

// One attribute record, byte for byte as it lies in a file record.
class CNtfsAttribute {
public:
    CNtfsAttribute() = default;
    // A copy whose memory runs out is empty.
    CNtfsAttribute(const CNtfsAttribute& other) { Set(other.m_data); }
    CNtfsAttribute& operator=(const CNtfsAttribute& other);
    CNtfsAttribute(CNtfsAttribute&&) noexcept = default;
    CNtfsAttribute& operator=(CNtfsAttribute&&) noexcept = default;

    // 0 for no bytes or when memory runs out; the copy is then empty.
    bool Set(ByteView bytes);

    // Non-resident only: the decoded mapping pairs.
    bool GetRuns(DataRunArray& runs) const;
    // Non-resident only: the mapping pairs become those of the runs, and the record's length follows.
    // The VCN range and the sizes are the caller's to set.
    bool SetRuns(const DataRunArray& runs);

    // Resident only: copies what fits of the value, and answers that many bytes.
    uint32_t ReadResidentValue(MutableByteView destination) const;
    // Resident only: the value becomes the bytes, which are no more than it holds now.
    bool WriteResidentValue(ByteView source);

    ByteView Bytes() const { return m_data; }
    MutableByteView MutableBytes() { return m_data; }
    int32_t Size() const { return static_cast<int32_t>(m_data.size()); }
    uint32_t Type() const;
    bool IsResident() const;

private:
    lostpart::Bytes m_data;
};

// A parsed file record: its attributes and a record-sized copy of the image whose head is the header
// and the update-sequence array.
class CNtfsFileRecord {
public:
    // The image as it lies on the disk, whose size is the volume's record size. A record whose update
    // sequence was torn, or any of whose attributes is cut off, unknown or points outside itself,
    // fails: a rewrite would drop what follows.
    bool Parse(ByteView image);
    // The record with the update sequence applied, record-sized; 0 when the attributes do not fit.
    bool BuildImage(lostpart::Bytes& image) const;
    // An empty record under the header, whose bytes in use and bytes allocated are set here.
    bool InitFromHeader(ByteView header, uint32_t recordSize);
    // Whether the header's sizes and update-sequence array suit records of the size.
    static bool ValidateHeader(ByteView header, uint32_t recordSize);

    // 0 while the record is empty.
    bool GetHeader(RecordHeaderBlock& block) const;
    bool SetHeader(const RecordHeaderBlock& block);

    bool HasAttributeList() const;
    void ClearAttributes() { std::vector<CNtfsAttribute>().swap(m_attributes); }
    // 0 when memory runs out.
    bool AppendAttribute(const CNtfsAttribute& attribute);

    bool IsEmpty() const { return m_header.empty(); }
    uint32_t RecordSize() const { return static_cast<uint32_t>(m_header.size()); }
    ByteView HeaderArea() const { return m_header; }
    const std::vector<CNtfsAttribute>& Attributes() const { return m_attributes; }
    std::vector<CNtfsAttribute>& Attributes() { return m_attributes; }

private:
    void Clear();

    std::vector<CNtfsAttribute> m_attributes;
    lostpart::Bytes m_header;
};

}  // namespace lostpart::NTFSRESIZEMOVE
