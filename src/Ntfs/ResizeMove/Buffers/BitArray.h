// A bit array over any buffer, with the searches that placing clusters and records needs: clear runs,
// the longest clear run, first fit, counts, and setting and clearing ranges.
//
// Bit i is bit i % 8 of byte i / 8. Positions and counts are bit numbers; a range is cut at the bit
// count. The bits of the last byte beyond the count are pad bits: the searches that change nothing else
// set them first (in the buffer too), so that they never count as clear. Every scan reads the buffer
// in ascending order, so that a paged buffer opens each page once. A buffer failure reads as zeros and
// loses a write; the owner has filled the buffer before the first search.
#pragma once

#include <span>

#include "Ntfs/ResizeMove/Buffers/Buffer.h"

namespace lostpart::NTFSRESIZEMOVE {

// A run of clear bits, as CBitArray::FindClearRuns gives them.
struct ClearRun {
    uint32_t length;
    uint32_t start;

    bool operator==(const ClearRun&) const = default;
};

class CBitArray {
public:
    // The value that CBitArray::FindClearBits gives when nothing fits.
    static constexpr uint32_t kNotFound = 0xFFFFFFFF;

    CBitArray() = default;
    // The buffer holds at least BitArrayBufferSize(bits) bytes.
    CBitArray(BufferPtr buffer, uint32_t bits) : m_buffer(std::move(buffer)), m_bits(bits) {}

    CBufferBase* Buffer() const { return m_buffer.get(); }
    uint32_t Bits() const { return m_buffer ? m_bits : 0; }
    uint32_t Bytes() const { return static_cast<uint32_t>((uint64_t{Bits()} + 7) / 8); }

    void SetBit(uint32_t bit);
    void ClearBit(uint32_t bit);
    void SetBits(uint32_t start, uint32_t count);
    void ClearBits(uint32_t start, uint32_t count);

    // False for an empty range and for one that runs past the bit count.
    bool AreBitsClear(uint32_t start, uint32_t count) const;
    bool AreBitsSet(uint32_t start, uint32_t count) const;

    uint32_t CountClearBits();

    // The length of the longest clear run, the first of them where several are as long; 0 with start 0
    // when no bit is clear.
    uint32_t FindLongestClearRun(uint32_t& start);

    // Fills the places with the longest clear runs, longest first, runs of equal length in ascending
    // order; gives how many places it filled. A run that is not longer than the shortest of full
    // places is left out.
    uint32_t FindClearRuns(std::span<ClearRun> places);

    // The length of the clear run that begins at the first clear bit at or after `from`, and that bit in
    // start; 0 when no bit there is clear (start is then left alone, unless `from` lies outside).
    uint32_t FindNextClearRun(uint32_t from, uint32_t& start) const;

    // The first bit of the first run of `count` clear bits at or after the hint, else before it; runs
    // do not wrap around the end. kNotFound when none fits, or for a count of 0.
    uint32_t FindClearBits(uint32_t count, uint32_t hint);

private:
    void SetPadBits();
    void Apply(uint32_t start, uint32_t count, bool set);

    BufferPtr m_buffer;
    uint32_t m_bits = 0;
};

}  // namespace lostpart::NTFSRESIZEMOVE
