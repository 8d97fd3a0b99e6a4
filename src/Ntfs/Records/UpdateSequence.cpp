/*
 * Converts a file record between its form on the disk and its form in memory. The constructor
 * takes the place of the array and the number of strides from the header, and the other methods
 * work from those, so IsValid must hold before Restore or Protect changes a record.
 */
#include "Ntfs/Records/UpdateSequence.h"

#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {

UpdateSequence::UpdateSequence(ByteView record) {
    using namespace FileRecordHeader;
    const uint32_t allocated = record.Get(kAllocatedSize);
    const uint32_t count = record.Get(kUpdateSequenceCount);
    m_offset = record.Get(kUpdateSequenceOffset);
    m_strides = allocated / kUpdateStride;
    // A record of 1024 bytes has 2 strides and needs a count of 3, the sequence number and one
    // entry for each stride.
    m_valid = IsSupportedRecordSize(allocated) && record.size() == allocated && count == m_strides + 1 &&
              m_offset % 2 == 0 && m_offset + 2 * count <= kUpdateStride - 2;
}

Field<uint16_t> UpdateSequence::StrideEnd(uint32_t stride) { return {(stride + 1) * kUpdateStride - 2}; }

uint16_t UpdateSequence::Entry(ByteView record, uint32_t index) const {
    return record.Get(Field<uint16_t>{m_offset + 2 * index});
}

bool UpdateSequence::IsProtected(ByteView record) const {
    for (uint32_t stride = 0; stride < m_strides; ++stride) {
        if (record.Get(StrideEnd(stride)) != Entry(record, 0)) return false;
    }
    // With no strides the loop finds no mismatch, so the answer rests on the validity found at
    // construction.
    return m_valid;
}

bool UpdateSequence::IsRestored(ByteView record) const {
    for (uint32_t stride = 0; stride < m_strides; ++stride) {
        if (record.Get(StrideEnd(stride)) != Entry(record, stride + 1)) return false;
    }
    return m_valid;
}

void UpdateSequence::Restore(MutableByteView record) const {
    for (uint32_t stride = 0; stride < m_strides; ++stride)
        record.Set(StrideEnd(stride), Entry(record, stride + 1));
}

void UpdateSequence::Protect(MutableByteView record) const {
    const uint16_t sequenceNumber = Entry(record, 0);
    for (uint32_t stride = 0; stride < m_strides; ++stride) {
        // The stride's own bytes must be saved before the sequence number overwrites them, or
        // Restore could not bring them back.
        record.Set(Field<uint16_t>{m_offset + 2 * (stride + 1)}, record.Get(StrideEnd(stride)));
        record.Set(StrideEnd(stride), sequenceNumber);
    }
}

}  // namespace lostpart
