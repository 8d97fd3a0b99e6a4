// The update sequence of a file record: the last two bytes of every 512-byte stride hold the sequence
// number on the disk, and the array after the header keeps the bytes that they replace. A record whose
// write was torn has strides of both kinds.
#pragma once

#include "Ntfs/Records/FileRecord.h"

namespace lostpart {

class UpdateSequence {
public:
    // Nothing is valid unless the record is a supported size, is as large as it says, and has its
    // array wholly inside the first stride, ahead of the bytes that the array protects.
    explicit UpdateSequence(ByteView record);

    bool IsValid() const { return m_valid; }
    // Every stride ends in the sequence number: the record is as it lies on the disk.
    bool IsProtected(ByteView record) const;
    // Every stride ends in its array entry: the record is as it is used in memory.
    bool IsRestored(ByteView record) const;

    void Restore(MutableByteView record) const;
    void Protect(MutableByteView record) const;

private:
    uint16_t Entry(ByteView record, uint32_t index) const;
    static Field<uint16_t> StrideEnd(uint32_t stride);

    bool m_valid = false;
    uint32_t m_offset = 0;
    uint32_t m_strides = 0;
};

}  // namespace lostpart
