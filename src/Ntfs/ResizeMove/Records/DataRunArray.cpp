/*
 * Converts lists of cluster runs to NTFS mapping pairs and back, and cuts a list into parts that
 * fit a byte limit. WritePairs with an empty view just adds up sizes, so Encode can allocate what
 * a second pass then fills. Encoding, splitting and decoding share one rule: an LCN is stored as a
 * step from the last run that lies on the disk, starting from 0, and sparse runs leave that base
 * alone.
 */
#include "Ntfs/ResizeMove/Records/DataRunArray.h"

#include <new>

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// The least bytes that hold the count with its top bit clear, as a signed reader takes it.
uint32_t CountBytes(uint64_t count) {
    // 127 fits in 1 byte, but 128 takes 2, as its top bit would read as a sign.
    uint32_t bytes = 1;
    while (bytes < 8 && count >= uint64_t{1} << (8 * bytes - 1)) ++bytes;
    return bytes;
}

// The least bytes whose sign extension gives the delta back.
uint32_t DeltaBytes(int64_t delta) {
    uint32_t bytes = 1;
    while (bytes < 8) {
        const unsigned unused = 64 - 8 * bytes;
        // Shifting up and back repeats the top kept bit: in 1 byte -128 comes back as itself, but
        // 128 comes back as -128 and so needs 2.
        if (static_cast<int64_t>(static_cast<uint64_t>(delta) << unused) >> unused == delta) break;
        ++bytes;
    }
    return bytes;
}

void PutLittleEndian(MutableByteView destination, uint64_t position, uint64_t value, uint32_t bytes) {
    for (uint32_t index = 0; index < bytes; ++index)
        destination.Set(Field<uint8_t>{position + index}, static_cast<uint8_t>(value >> 8 * index));
}

uint64_t GetLittleEndian(ByteView source, uint64_t position, uint32_t bytes) {
    uint64_t value = 0;
    for (uint32_t index = bytes; index-- > 0;) value = value << 8 | source[position + index];
    return value;
}

int64_t Step(int64_t lcn, int64_t previous) {
    // Unsigned, because signed overflow is undefined. For a sparse run the result means nothing,
    // and EncodeMappingPair ignores it.
    return static_cast<int64_t>(static_cast<uint64_t>(lcn) - static_cast<uint64_t>(previous));
}

}  // namespace

uint32_t EncodeMappingPair(MutableByteView destination, uint64_t position, int64_t lcnDelta, uint64_t count,
                           bool sparse) {
    // A count of 200 and a step of -3 give the bytes 12 C8 00 FD, size 4. The size comes back even
    // when nothing is written.
    const uint32_t countBytes = CountBytes(count);
    const uint32_t deltaBytes = sparse ? 0 : DeltaBytes(lcnDelta);
    const uint32_t size = 1 + countBytes + deltaBytes;
    if (!destination.empty() && destination.Has(position, size)) {
        destination.Set(Field<uint8_t>{position}, static_cast<uint8_t>(countBytes | deltaBytes << 4));
        PutLittleEndian(destination, position + 1, count, countBytes);
        PutLittleEndian(destination, position + 1 + countBytes, static_cast<uint64_t>(lcnDelta), deltaBytes);
    }
    return size;
}

bool DataRunArray::Append(const DataRun& run) {
    try {
        m_runs.push_back(run);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool DataRunArray::AppendAll(const DataRunArray& other) {
    for (const DataRun& run : other.m_runs) {
        if (!Append(run)) return false;
    }
    return true;
}

uint64_t DataRunArray::WritePairs(MutableByteView out) const {
    uint64_t position = 0;
    int64_t previous = 0;
    for (const DataRun& run : m_runs) {
        position += EncodeMappingPair(out, position, Step(run.lcn, previous), run.count, run.IsSparse());
        if (!run.IsSparse()) previous = run.lcn;
    }
    return position;
}

// Pairs of 7 bytes take 8 with the end byte, pairs of 8 take 16.
uint64_t DataRunArray::EncodedSize() const { return RoundUp(WritePairs({}) + 1, 8); }

bool DataRunArray::Encode(Bytes& out) const {
    try {
        // The zero fill supplies the end byte and the padding, which WritePairs does not write.
        out.assign(EncodedSize(), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    WritePairs(out);
    return true;
}

bool DataRunArray::Decode(ByteView pairs) {
    if (pairs.empty()) return false;
    m_runs.clear();
    int64_t lcn = 0;
    uint64_t vcn = 0;
    for (uint64_t position = 0; position < pairs.size();) {
        const uint8_t header = pairs[position];
        if (header == 0) return true;
        const uint32_t countBytes = header & 0x0F;
        const uint32_t deltaBytes = header >> 4;
        // A malformed pair leaves the runs before it in the array, so they count only when the
        // result is true.
        if (countBytes >= 8 || deltaBytes >= 8 || !pairs.Has(position + 1, countBytes + deltaBytes))
            return false;
        const uint64_t count = GetLittleEndian(pairs, position + 1, countBytes);
        DataRun run{kSparseLcn, vcn, count};
        // Without step bytes the shift below would be by 64, which is undefined; the run stays
        // sparse and lcn is kept for the next step.
        if (deltaBytes > 0) {
            const unsigned unused = 64 - 8 * deltaBytes;
            const uint64_t raw = GetLittleEndian(pairs, position + 1 + countBytes, deltaBytes);
            const int64_t delta = static_cast<int64_t>(raw << unused) >> unused;
            lcn = static_cast<int64_t>(static_cast<uint64_t>(lcn) + static_cast<uint64_t>(delta));
            run.lcn = lcn;
        }
        if (!Append(run)) return false;
        vcn += count;
        position += 1 + countBytes + deltaBytes;
    }
    return true;
}

int32_t DataRunArray::Split(std::vector<DataRunArray>& groups, uint64_t limit) const {
    groups.clear();
    try {
        for (size_t first = 0; first < m_runs.size();) {
            // Each group's steps count from 0, as it is decoded on its own.
            size_t end = first;
            uint64_t size = 0;
            int64_t previous = 0;
            for (; end < m_runs.size(); ++end) {
                const DataRun& run = m_runs[end];
                const uint32_t pair =
                    EncodeMappingPair({}, 0, Step(run.lcn, previous), run.count, run.IsSparse());
                // A group's first run is taken whatever its size, so the outer loop always
                // advances. With pairs of 4 bytes and a limit of 24, three runs need 13 bytes,
                // padded to 16; a fourth makes 17, padded to 24, and starts the next group.
                if (end > first && RoundUp(size + pair + 1, 8) >= limit) break;
                size += pair;
                if (!run.IsSparse()) previous = run.lcn;
            }
            // The copied runs keep their VCNs in the whole array, so a group's first run tells
            // where it begins.
            DataRunArray& group = groups.emplace_back();
            group.m_runs.assign(m_runs.begin() + static_cast<ptrdiff_t>(first),
                                m_runs.begin() + static_cast<ptrdiff_t>(end));
            first = end;
        }
    } catch (const std::bad_alloc&) {
        groups.clear();
        return 0;
    }
    return static_cast<int32_t>(groups.size());
}

}  // namespace lostpart::NTFSRESIZEMOVE
