#include "Ntfs/ResizeMove/Buffers/BitArray.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Base/Arithmetic.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// Reads the bytes of a bit array in ascending order, a block at a time. A block never crosses a
// multiple of its size, so that with pages at least as large it lies in one page, and a scan that
// goes on where the last one ended does not open the page before again.
class BlockReader {
public:
    BlockReader(CBufferBase& buffer, uint64_t firstByte, uint64_t endByte)
        : m_buffer(buffer), m_firstByte(firstByte), m_endByte(endByte) {}

    // Up to 8 bytes from `byte` on, as a little-endian word, and how many there were.
    uint64_t Word(uint64_t byte, uint32_t& available) {
        if (byte < m_first || byte >= m_first + m_count) Load(byte);
        const uint64_t at = byte - m_first;
        available = static_cast<uint32_t>(std::min<uint64_t>(8, m_count - at));
        uint64_t word = 0;
        std::memcpy(&word, m_block + at, available);
        return word;
    }

private:
    static constexpr uint32_t kBlockBytes = 4096;

    // The block that holds the byte, from the scan's first byte on when the block begins before it.
    void Load(uint64_t byte) {
        const uint64_t blockStart = RoundDown(byte, kBlockBytes);
        m_first = std::clamp(m_firstByte, blockStart, byte);
        m_count = static_cast<uint32_t>(std::min(blockStart + kBlockBytes, m_endByte) - m_first);
        if (!m_buffer.Read(static_cast<uint32_t>(m_first), m_count, m_block))
            std::fill_n(m_block, m_count, 0);
    }

    CBufferBase& m_buffer;
    uint64_t m_firstByte;
    uint64_t m_endByte;
    uint64_t m_first = 0;
    uint32_t m_count = 0;
    uint8_t m_block[kBlockBytes];
};

// The bits [low, high) of a 32-bit word.
uint32_t WordMask(uint32_t low, uint32_t high) {
    const uint32_t below = high == 32 ? UINT32_MAX : (uint32_t{1} << high) - 1;
    return below & ~((uint32_t{1} << low) - 1);
}

// The bits below a limit, read in ascending order.
class BitScan {
public:
    // The bits [first, limit).
    BitScan(CBufferBase& buffer, uint64_t first, uint64_t limit)
        : m_reader(buffer, first / 8, CeilDiv(limit, 8)), m_limit(limit) {}

    // The first bit at or after `from` whose value is `set`; the limit when there is none.
    uint64_t Next(uint64_t from, bool set) {
        while (from < m_limit) {
            uint32_t available = 0;
            uint64_t word = m_reader.Word(from / 8, available);
            if (!set) word = ~word;
            const uint32_t shift = from % 8;
            word >>= shift;
            const uint32_t usable = available * 8 - shift;
            if (usable < 64) word &= (uint64_t{1} << usable) - 1;
            if (word != 0) return std::min(from + std::countr_zero(word), m_limit);
            from += usable;
        }
        return m_limit;
    }

    // Calls visit(start, length) for each maximal clear run that begins at or after `from`, in order,
    // until it returns false.
    template <typename Visit>
    void ClearRuns(uint64_t from, Visit visit) {
        while (from < m_limit) {
            const uint64_t start = Next(from, false);
            if (start == m_limit) return;
            const uint64_t end = Next(start, true);
            if (!visit(start, end - start)) return;
            from = end;
        }
    }

private:
    BlockReader m_reader;
    uint64_t m_limit;
};

// The first clear run in [first, limit) of at least `count` bits.
uint32_t FirstFit(CBufferBase& buffer, uint64_t first, uint64_t limit, uint32_t count) {
    uint32_t found = CBitArray::kNotFound;
    BitScan(buffer, first, limit).ClearRuns(first, [&](uint64_t start, uint64_t length) {
        if (length >= count) found = static_cast<uint32_t>(start);
        return found == CBitArray::kNotFound;
    });
    return found;
}

}  // namespace

void CBitArray::SetBit(uint32_t bit) {
    if (bit < Bits())
        m_buffer->SetByte(bit / 8, static_cast<uint8_t>(m_buffer->GetByte(bit / 8) | 1 << bit % 8));
}

void CBitArray::ClearBit(uint32_t bit) {
    if (bit < Bits())
        m_buffer->SetByte(bit / 8, static_cast<uint8_t>(m_buffer->GetByte(bit / 8) & ~(1 << bit % 8)));
}

void CBitArray::SetBits(uint32_t start, uint32_t count) { Apply(start, count, true); }
void CBitArray::ClearBits(uint32_t start, uint32_t count) { Apply(start, count, false); }

// A word at a time: the partial first word, the whole words between, the partial last word.
void CBitArray::Apply(uint32_t start, uint32_t count, bool set) {
    if (start >= Bits()) return;
    uint64_t first = start;
    const uint64_t end = first + std::min(count, Bits() - start);
    const auto applyToWord = [&](uint64_t word, uint32_t mask) {
        const uint32_t offset = static_cast<uint32_t>(word * 4);
        const uint32_t value = m_buffer->GetDword(offset);
        m_buffer->SetDword(offset, set ? value | mask : value & ~mask);
    };
    if (first % 32 != 0) {
        const uint64_t stop = std::min(end, RoundUp(first + 1, 32));
        applyToWord(first / 32, WordMask(first % 32, static_cast<uint32_t>(stop - (first / 32) * 32)));
        first = stop;
    }
    if (const uint64_t words = (end - first) / 32; words > 0) {
        if (!m_buffer->Fill(static_cast<uint32_t>(first / 8), static_cast<uint32_t>(words * 4),
                            set ? 0xFF : 0)) {
            return;
        }
        first += words * 32;
    }
    if (first < end) applyToWord(first / 32, WordMask(0, static_cast<uint32_t>(end - first)));
}

bool CBitArray::AreBitsClear(uint32_t start, uint32_t count) const {
    const uint64_t end = uint64_t{start} + count;
    return count != 0 && end <= Bits() && BitScan(*m_buffer, start, end).Next(start, true) == end;
}

bool CBitArray::AreBitsSet(uint32_t start, uint32_t count) const {
    const uint64_t end = uint64_t{start} + count;
    return count != 0 && end <= Bits() && BitScan(*m_buffer, start, end).Next(start, false) == end;
}

void CBitArray::SetPadBits() {
    if (Bits() % 8 == 0) return;
    const uint32_t last = Bits() / 8;
    const uint8_t byte = m_buffer->GetByte(last);
    const auto padded = static_cast<uint8_t>(byte | 0xFF << Bits() % 8);
    if (padded != byte) m_buffer->SetByte(last, padded);
}

uint32_t CBitArray::CountClearBits() {
    SetPadBits();
    if (!m_buffer) return 0;
    uint64_t clear = 0;
    BitScan(*m_buffer, 0, Bits()).ClearRuns(0, [&](uint64_t, uint64_t length) {
        clear += length;
        return true;
    });
    return static_cast<uint32_t>(clear);
}

uint32_t CBitArray::FindLongestClearRun(uint32_t& start) {
    SetPadBits();
    uint32_t longest = 0;
    start = 0;
    if (!m_buffer) return 0;
    BitScan(*m_buffer, 0, Bits()).ClearRuns(0, [&](uint64_t first, uint64_t length) {
        if (length > longest) {
            longest = static_cast<uint32_t>(length);
            start = static_cast<uint32_t>(first);
        }
        return true;
    });
    return longest;
}

uint32_t CBitArray::FindClearRuns(std::span<ClearRun> places) {
    SetPadBits();
    for (ClearRun& place : places) place.length = 0;
    size_t filled = 0;
    if (places.empty() || !m_buffer) return 0;
    BitScan(*m_buffer, 0, Bits()).ClearRuns(0, [&](uint64_t start, uint64_t length) {
        if (filled == places.size()) {
            if (length <= places.back().length) return true;
            --filled;
        }
        // After every run that is at least as long, so that runs of one length keep their order.
        const auto at =
            std::upper_bound(places.begin(), places.begin() + static_cast<ptrdiff_t>(filled), length,
                             [](uint32_t wanted, const ClearRun& run) { return wanted > run.length; });
        std::move_backward(at, places.begin() + static_cast<ptrdiff_t>(filled),
                           places.begin() + static_cast<ptrdiff_t>(filled + 1));
        *at = {static_cast<uint32_t>(length), static_cast<uint32_t>(start)};
        ++filled;
        return true;
    });
    return static_cast<uint32_t>(filled);
}

uint32_t CBitArray::FindNextClearRun(uint32_t from, uint32_t& start) const {
    if (from >= Bits()) {
        start = from;
        return 0;
    }
    BitScan scan(*m_buffer, from, Bits());
    const uint64_t first = scan.Next(from, false);
    if (first == Bits()) return 0;
    start = static_cast<uint32_t>(first);
    return static_cast<uint32_t>(scan.Next(first, true) - first);
}

uint32_t CBitArray::FindClearBits(uint32_t count, uint32_t hint) {
    SetPadBits();
    if (count == 0 || count > Bits()) return kNotFound;
    if (hint >= Bits()) hint = 0;
    const uint32_t found = FirstFit(*m_buffer, hint, Bits(), count);
    if (found != kNotFound || hint == 0) return found;
    // The second pass looks at what lies before the hint, and at the runs that reach just past it.
    return FirstFit(*m_buffer, 0, std::min<uint64_t>(RoundUp(uint64_t{hint} + count - 1, 8), Bits()), count);
}

}  // namespace lostpart::NTFSRESIZEMOVE
