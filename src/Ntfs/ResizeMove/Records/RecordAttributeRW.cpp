#include "Ntfs/ResizeMove/Records/RecordAttributeRW.h"

#include <algorithm>
#include <new>

#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// Whole sectors go to the disk in pieces of at most this many bytes.
constexpr uint64_t kLargestTransfer = 64 * kMiB;

// Whether [offset, offset + count) lies inside a value of the size.
bool InsideValue(uint64_t offset, uint64_t count, int64_t size) {
    return size >= 0 && offset < static_cast<uint64_t>(size) &&
           RangeFits(offset, count, static_cast<uint64_t>(size));
}

class CAttributeBase2 : public CAttributeI2 {
public:
    explicit CAttributeBase2(CNtfsAttribute& attribute) : m_attribute(attribute) {}
    bool IsSame(uint32_t type, const char16_t* name) const override {
        return AttributeMatches(m_attribute.Bytes(), type, name);
    }

protected:
    CNtfsAttribute& m_attribute;
};

class CResidentAttribute2 final : public CAttributeBase2 {
public:
    CResidentAttribute2(CNtfsAttribute& attribute, uint32_t number, CNtfsFileRecord& record)
        : CAttributeBase2(attribute), m_number(number), m_record(record) {}

    int64_t GetSize(CRWContextI2&) const override {
        return m_attribute.Bytes().Get(AttributeHeader::kValueLength);
    }

    bool Read(CRWContextI2& context, MutableByteView buffer, uint64_t offset) override {
        if (offset != 0 || !InsideValue(offset, buffer.size(), GetSize(context))) return false;
        return m_attribute.ReadResidentValue(buffer) == buffer.size();
    }

    bool Write(CRWContextI2& context, ByteView data, uint64_t offset) override {
        return offset == 0 && InsideValue(offset, data.size(), GetSize(context)) &&
               m_attribute.WriteResidentValue(data) && context.GetMft().WriteFileRecord(m_number, m_record);
    }

private:
    uint32_t m_number;
    CNtfsFileRecord& m_record;
};

class CNoresidentAttribute2 final : public CAttributeBase2 {
public:
    using CAttributeBase2::CAttributeBase2;

    // 0 when the runs do not decode.
    bool Init() { return m_attribute.GetRuns(m_runs); }

    int64_t GetSize(CRWContextI2&) const override {
        return static_cast<int64_t>(m_attribute.Bytes().Get(AttributeHeader::kRealSize));
    }

    bool Read(CRWContextI2& context, MutableByteView buffer, uint64_t offset) override {
        return Transfer(context, buffer, offset, false);
    }
    bool Write(CRWContextI2& context, ByteView data, uint64_t offset) override {
        return Transfer(context, {const_cast<uint8_t*>(data.data()), data.size()}, offset, true);
    }

private:
    // The bytes of a write are only read from.
    bool Transfer(CRWContextI2& context, MutableByteView bytes, uint64_t offset, bool write) const;
    static bool TransferPiece(const CDiskIO& disk, uint64_t sector, uint64_t skip, MutableByteView bytes,
                              bool write);

    DataRunArray m_runs;
};

bool CNoresidentAttribute2::Transfer(CRWContextI2& context, MutableByteView bytes, uint64_t offset,
                                     bool write) const {
    if (bytes.empty() || !InsideValue(offset, bytes.size(), GetSize(context))) return false;
    const NtfsVolumeInfo& volume = context.GetVolume();
    const uint64_t sectorSize = volume.dbr.bytesPerSector;
    const uint64_t spc = SectorsPerCluster(volume.dbr);
    if (sectorSize == 0 || spc == 0 || sectorSize != context.GetDisk().SectorSize()) return false;
    const uint64_t clusterBytes = spc * sectorSize;
    const uint64_t end = offset + bytes.size();
    uint64_t done = 0;
    for (const DataRun& run : m_runs.Runs()) {
        const uint64_t runStart = run.vcn * clusterBytes;
        const uint64_t runEnd = runStart + run.count * clusterBytes;
        if (runEnd <= offset) continue;
        if (runStart >= end) break;
        const uint64_t pieceStart = std::max(offset, runStart);
        const uint64_t pieceEnd = std::min(end, runEnd);
        // The runs must cover the range without a gap.
        if (pieceStart != offset + done) return false;
        const MutableByteView piece = bytes.Sub(done, pieceEnd - pieceStart);
        if (run.IsSparse()) {
            if (!write) piece.Fill(0);
            if (write && !ByteView(piece).IsZero()) return false;
        } else {
            const uint64_t within = pieceStart - runStart;
            const uint64_t sector = static_cast<uint64_t>(run.lcn) * spc + within / sectorSize;
            if (!TransferPiece(context.GetDisk(), sector, within % sectorSize, piece, write)) return false;
        }
        done += piece.size();
    }
    return done == bytes.size();
}

// Moves the bytes to or from the disk from the byte `skip` of a sector on: whole sectors straight,
// a partial one through a sector of its own.
bool CNoresidentAttribute2::TransferPiece(const CDiskIO& disk, uint64_t sector, uint64_t skip,
                                          MutableByteView bytes, bool write) {
    const uint64_t sectorSize = disk.SectorSize();
    Bytes partial(sectorSize);
    uint64_t done = 0;
    while (done < bytes.size()) {
        const uint64_t left = bytes.size() - done;
        if (skip != 0 || left < sectorSize) {
            const uint64_t count = std::min(sectorSize - skip, left);
            if (!disk.Read(partial, sector)) return false;
            if (write) {
                MutableByteView(partial).Put(skip, bytes.Sub(done, count));
                if (!disk.Write(partial, sector)) return false;
            } else {
                bytes.Put(done, ByteView(partial).Sub(skip, count));
            }
            done += count;
            skip = 0;
            ++sector;
            continue;
        }
        const uint64_t whole = std::min(RoundDown(left, sectorSize), kLargestTransfer);
        const MutableByteView span = bytes.Sub(done, whole);
        if (!(write ? disk.Write(span, sector) : disk.Read(span, sector))) return false;
        done += whole;
        sector += whole / sectorSize;
    }
    return true;
}

// The wrapper of one attribute of a record, or null.
std::unique_ptr<CAttributeI2> WrapAttribute(CNtfsAttribute& attribute, uint32_t number,
                                            CNtfsFileRecord& record) {
    if (attribute.IsResident()) return std::make_unique<CResidentAttribute2>(attribute, number, record);
    auto wrapper = std::make_unique<CNoresidentAttribute2>(attribute);
    if (!wrapper->Init()) return nullptr;
    return wrapper;
}

CNtfsAttribute* FindMatching(CNtfsFileRecord& record, uint32_t type, const char16_t* name) {
    for (CNtfsAttribute& attribute : record.Attributes()) {
        if (AttributeMatches(attribute.Bytes(), type, name)) return &attribute;
    }
    return nullptr;
}

class CRecordWrapper2 final : public CRecordI2 {
public:
    explicit CRecordWrapper2(uint32_t number) : m_number(number) {}

    bool IsRecord(uint32_t number) const override { return number == m_number; }
    std::unique_ptr<CAttributeI2> FindAttribute(uint32_t type, const char16_t* name) override {
        CNtfsAttribute* attribute = FindMatching(m_record, type, name);
        return attribute == nullptr ? nullptr : WrapAttribute(*attribute, m_number, m_record);
    }

    CNtfsFileRecord& Record() { return m_record; }

private:
    uint32_t m_number;
    CNtfsFileRecord m_record;
};

class CMultiRecordWrapper2 final : public CRecordI2 {
public:
    bool IsRecord(uint32_t number) const override {
        if (number == m_file.BaseNumber()) return true;
        return std::any_of(m_file.Extensions().begin(), m_file.Extensions().end(),
                           [&](const auto& extension) { return extension.number == number; });
    }

    std::unique_ptr<CAttributeI2> FindAttribute(uint32_t type, const char16_t* name) override {
        if (m_merged.empty() && !m_file.GetMergedAttributes(m_merged)) return nullptr;
        const auto merged = std::find_if(
            m_merged.begin(), m_merged.end(),
            [&](const CNtfsAttribute& attribute) { return AttributeMatches(attribute.Bytes(), type, name); });
        if (merged == m_merged.end()) return nullptr;
        if (!merged->IsResident()) return WrapAttribute(*merged, m_file.BaseNumber(), m_file.Base());
        // A resident value is written back into the record that holds it.
        if (CNtfsAttribute* attribute = FindMatching(m_file.Base(), type, name))
            return WrapAttribute(*attribute, m_file.BaseNumber(), m_file.Base());
        for (auto& extension : m_file.Extensions()) {
            if (CNtfsAttribute* attribute = FindMatching(extension.record, type, name))
                return WrapAttribute(*attribute, extension.number, extension.record);
        }
        return nullptr;
    }

    CNtfsMultiFileRecord2& File() { return m_file; }

private:
    CNtfsMultiFileRecord2 m_file;
    std::vector<CNtfsAttribute> m_merged;
};

}  // namespace

bool AttributeMatches(ByteView attribute, uint32_t type, const char16_t* name) {
    if (AttributeTypeOf(attribute) != type) return false;
    const uint8_t units = attribute.Get(AttributeHeader::kNameLength);
    if (name == nullptr) return units == 0;
    const std::u16string_view wanted(name);
    const ByteView own = attribute.Sub(attribute.Get(AttributeHeader::kNameOffset), 2 * uint64_t{units});
    if (units == 0 || wanted.size() != units || own.empty()) return false;
    for (size_t unit = 0; unit < units; ++unit) {
        if (own.Element<char16_t>(unit) != wanted[unit]) return false;
    }
    return true;
}

CRecordI2* CAttributeReadWriteBase2::GetRecord(uint32_t number) {
    if (m_record && m_record->IsRecord(number)) return m_record.get();
    m_attribute.reset();
    m_record.reset();
    auto single = std::make_unique<CRecordWrapper2>(number);
    RecordHeaderBlock header;
    if (!m_mft.ReadFileRecord(number, single->Record()) || !single->Record().GetHeader(header))
        return nullptr;
    const uint64_t base = ByteView(header).Get(FileRecordHeader::kBaseRecord) & kRecordNumberMask;
    if (!single->Record().HasAttributeList() && base == 0) {
        m_record = std::move(single);
        return m_record.get();
    }
    auto multiple = std::make_unique<CMultiRecordWrapper2>();
    const uint64_t first = base != 0 ? base : number;
    if (first > UINT32_MAX || !multiple->File().Load(m_mft, static_cast<uint32_t>(first))) return nullptr;
    m_record = std::move(multiple);
    return m_record->IsRecord(number) ? m_record.get() : nullptr;
}

CAttributeI2* CAttributeReadWriteBase2::GetAttribute(uint32_t record, uint32_t type, const char16_t* name) {
    if (m_record && m_record->IsRecord(record) && m_attribute && m_attribute->IsSame(type, name))
        return m_attribute.get();
    m_attribute.reset();
    CRecordI2* holder = GetRecord(record);
    if (holder != nullptr) m_attribute = holder->FindAttribute(type, name);
    return m_attribute.get();
}

bool CAttributeReadWriteBase2::GetAttributeSize(uint32_t record, uint32_t type, const char16_t* name,
                                                int64_t& size) {
    try {
        CAttributeI2* attribute = GetAttribute(record, type, name);
        if (attribute == nullptr) return false;
        size = attribute->GetSize(*this);
        return true;
    } catch (...) {
        return false;
    }
}

bool CRecordAttributeReader2::ReadAttribute(uint32_t record, uint32_t type, const char16_t* name,
                                            MutableByteView buffer, uint64_t offset) {
    try {
        CAttributeI2* attribute = GetAttribute(record, type, name);
        return attribute != nullptr && attribute->Read(*this, buffer, offset);
    } catch (...) {
        return false;
    }
}

bool CRecordAttributeWriter2::WriteAttribute(uint32_t record, uint32_t type, const char16_t* name,
                                             ByteView data, uint64_t offset) {
    try {
        CAttributeI2* attribute = GetAttribute(record, type, name);
        return attribute != nullptr && attribute->Write(*this, data, offset);
    } catch (...) {
        return false;
    }
}

std::unique_ptr<CRecordAttributeReader2> NewRecordAttributeReader2(CExtendMFT2& mft) {
    return std::unique_ptr<CRecordAttributeReader2>(new (std::nothrow) CRecordAttributeReader2(mft));
}

std::unique_ptr<CRecordAttributeWriter2> NewRecordAttributeWriter2(CExtendMFT2& mft) {
    return std::unique_ptr<CRecordAttributeWriter2>(new (std::nothrow) CRecordAttributeWriter2(mft));
}

}  // namespace lostpart::NTFSRESIZEMOVE
