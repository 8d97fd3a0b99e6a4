// An array of bits in the order of the NTFS bitmaps on disk (bit i is bit i mod 8 of byte i / 8), so
// that its storage can be written as it is. The storage is virtual memory, not heap: bitmaps of large
// volumes run to hundreds of MiB. The owner calls Free, also on its unwind paths.
#pragma once

#include <cstdint>

namespace lostpart {

class CNtfsBit {
public:
    // Releases the old storage and allocates n zero bits; false when the memory is not there.
    bool Create(int64_t bitCount);
    // Releases the storage; the counts stay.
    void Free();

    int64_t GetBitCount() const { return m_bitCount; }
    int64_t GetByteCount() const { return m_byteCount; }
    uint8_t* GetBuffer() const { return m_bits; }

    // True when every bit of [start, start + count) is set, and for an empty range. The caller keeps
    // the range inside the array.
    bool IsRangeSet(int64_t start, int64_t count) const;
    // A range that does not lie inside the array is refused with a log line and changes nothing.
    void SetRange(int64_t start, int64_t count) { Change(start, count, true); }
    void ClearRange(int64_t start, int64_t count) { Change(start, count, false); }

private:
    void Change(int64_t start, int64_t count, bool set);

    uint8_t* m_bits = nullptr;
    int64_t m_bitCount = 0;
    int64_t m_byteCount = 0;
};

}  // namespace lostpart
