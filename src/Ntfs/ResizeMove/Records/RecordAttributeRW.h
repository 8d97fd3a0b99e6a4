// Reading and writing the value of an attribute by record number, type and name, wherever the value
// lies: in the record, in clusters, or in the extension records of a file that spans several.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Ntfs/ResizeMove/Records/ExtendMft.h"
#include "Ntfs/ResizeMove/Records/NtfsMultiFileRecord.h"

namespace lostpart::NTFSRESIZEMOVE {

// What the attribute wrappers work through: the store of one volume, which knows its disk.
class CRWContextI2 {
public:
    virtual CExtendMFT2& GetMft() = 0;
    virtual const NtfsVolumeInfo& GetVolume() = 0;
    virtual const CDiskIO& GetDisk() = 0;
    virtual ~CRWContextI2() = default;
};

// A name is UTF-16 and ends at its first zero; null means the unnamed attribute.
class CAttributeI2 {
public:
    virtual bool IsSame(uint32_t type, const char16_t* name) const = 0;
    virtual int64_t GetSize(CRWContextI2& context) const = 0;
    // The bytes [offset, offset + size of the buffer) of the value; 0 for a range outside it.
    virtual bool Read(CRWContextI2& context, MutableByteView buffer, uint64_t offset) = 0;
    virtual bool Write(CRWContextI2& context, ByteView data, uint64_t offset) = 0;
    virtual ~CAttributeI2() = default;
};

class CRecordI2 {
public:
    virtual bool IsRecord(uint32_t number) const = 0;
    // Null when the record has no such attribute. The wrapper points into this record.
    virtual std::unique_ptr<CAttributeI2> FindAttribute(uint32_t type, const char16_t* name) = 0;
    virtual ~CRecordI2() = default;
};

// Whether an attribute has the type and exactly the name.
bool AttributeMatches(ByteView attribute, uint32_t type, const char16_t* name);

// Keeps the record and the attribute last used, so that calls for the same ones read nothing again.
class CAttributeReadWriteBase2 : public CRWContextI2 {
public:
    explicit CAttributeReadWriteBase2(CExtendMFT2& mft) : m_mft(mft) {}

    CExtendMFT2& GetMft() override { return m_mft; }
    const NtfsVolumeInfo& GetVolume() override { return m_mft.Volume(); }
    const CDiskIO& GetDisk() override { return m_mft.Disk(); }

    // Every failure, running out of memory included, answers 0.
    bool GetAttributeSize(uint32_t record, uint32_t type, const char16_t* name, int64_t& size);

protected:
    // A record with an attribute list, or an extension record, comes as the whole file of its base.
    CRecordI2* GetRecord(uint32_t number);
    CAttributeI2* GetAttribute(uint32_t record, uint32_t type, const char16_t* name);

private:
    CExtendMFT2& m_mft;
    std::unique_ptr<CRecordI2> m_record;
    std::unique_ptr<CAttributeI2> m_attribute;  // points into m_record
};

class CRecordAttributeReader2 : public CAttributeReadWriteBase2 {
public:
    using CAttributeReadWriteBase2::CAttributeReadWriteBase2;
    bool ReadAttribute(uint32_t record, uint32_t type, const char16_t* name, MutableByteView buffer,
                       uint64_t offset);
};

// A non-resident value is written in its clusters and leaves the record as it is; a resident one
// becomes the data, from offset 0, and its record is written at once.
class CRecordAttributeWriter2 : public CAttributeReadWriteBase2 {
public:
    using CAttributeReadWriteBase2::CAttributeReadWriteBase2;
    bool WriteAttribute(uint32_t record, uint32_t type, const char16_t* name, ByteView data, uint64_t offset);
};

// Null when memory runs out.
std::unique_ptr<CRecordAttributeReader2> NewRecordAttributeReader2(CExtendMFT2& mft);
std::unique_ptr<CRecordAttributeWriter2> NewRecordAttributeWriter2(CExtendMFT2& mft);

}  // namespace lostpart::NTFSRESIZEMOVE
