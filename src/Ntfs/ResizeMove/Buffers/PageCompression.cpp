#include "Ntfs/ResizeMove/Buffers/PageCompression.h"

#include <bit>
#include <cstring>

namespace lostpart::NTFSRESIZEMOVE {
namespace {

constexpr uint8_t kCompressed = 0x01;
constexpr uint8_t kLongHeader = 0x02;
constexpr uint8_t kAlwaysSet = 0x44;

constexpr uint32_t kShortHeaderSize = 3;
constexpr uint32_t kLongHeaderSize = 9;
constexpr uint32_t kLongHeaderFrom = 216;

constexpr uint32_t kTokensPerControlWord = 31;
constexpr uint32_t kControlEnd = 0x80000000;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxShortMatch = 17;
constexpr uint32_t kMaxMatch = 255;

namespace ShortHeader {
constexpr Field<uint8_t> kFlags{0};
constexpr Field<uint8_t> kTotalSize{1};
constexpr Field<uint8_t> kSourceSize{2};
}  // namespace ShortHeader

namespace LongHeader {
constexpr Field<uint32_t> kTotalSize{1};
constexpr Field<uint32_t> kSourceSize{5};
}  // namespace LongHeader

uint32_t HeaderSize(uint32_t sourceSize) {
    return sourceSize < kLongHeaderFrom ? kShortHeaderSize : kLongHeaderSize;
}

uint32_t HashAt(const uint8_t* bytes) {
    const uint32_t value = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
    return (value ^ value >> 12) & 0xFFF;
}

// Where the run of the byte at `start` ends, at `known` at the latest.
uint32_t RunEnd(const uint8_t* bytes, uint32_t start, uint32_t known) {
    const uint64_t pattern = uint64_t{0x0101010101010101} * bytes[start];
    uint32_t end = start + 1;
    for (uint64_t word = 0; end + sizeof word <= known; end += sizeof word) {
        std::memcpy(&word, bytes + end, sizeof word);
        if (word != pattern) break;
    }
    while (end < known && bytes[end] == bytes[start]) ++end;
    return end;
}

// Enters every position whose three bytes are known once `known` bytes exist, in ascending order, so
// that the coder and the decoder see the same table before each token.
class PositionTable {
public:
    explicit PositionTable(LzState& state) : m_positions(state.positions) { m_positions.fill(0); }

    void CatchUp(const uint8_t* bytes, uint32_t known) {
        for (; m_next + kMinMatch <= known; ++m_next) {
            // Every position inside a run of one byte has the same three bytes, and so the same entry:
            // only the run's last one needs entering. Bit arrays are mostly such runs.
            if (bytes[m_next] == bytes[m_next + 1] && bytes[m_next] == bytes[m_next + 2]) {
                m_next = RunEnd(bytes, m_next, known) - kMinMatch;
            }
            m_positions[HashAt(bytes + m_next)] = m_next;
        }
    }
    uint32_t operator[](uint32_t hash) const { return m_positions[hash]; }

private:
    std::array<uint32_t, 4096>& m_positions;
    uint32_t m_next = 0;
};

void WriteHeader(MutableByteView destination, uint8_t flags, uint32_t total, uint32_t sourceSize) {
    if (HeaderSize(sourceSize) == kShortHeaderSize) {
        destination.Set(ShortHeader::kFlags, flags | kAlwaysSet);
        destination.Set(ShortHeader::kTotalSize, static_cast<uint8_t>(total));
        destination.Set(ShortHeader::kSourceSize, static_cast<uint8_t>(sourceSize));
    } else {
        destination.Set(ShortHeader::kFlags, flags | kAlwaysSet | kLongHeader);
        destination.Set(LongHeader::kTotalSize, total);
        destination.Set(LongHeader::kSourceSize, sourceSize);
    }
}

uint32_t Store(ByteView source, MutableByteView destination) {
    const uint32_t header = HeaderSize(static_cast<uint32_t>(source.size()));
    const uint32_t total = header + static_cast<uint32_t>(source.size());
    destination.Put(header, source);
    WriteHeader(destination, 0, total, static_cast<uint32_t>(source.size()));
    return total;
}

// The length of the match of `at` with the earlier position `from`, or 0 when it is shorter than 3.
uint32_t MatchLength(ByteView source, uint32_t from, uint32_t at) {
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, source.size() - at));
    uint32_t length = 0;
    for (uint64_t earlier = 0, later = 0; length + sizeof later <= limit; length += sizeof later) {
        std::memcpy(&earlier, source.data() + from + length, sizeof earlier);
        std::memcpy(&later, source.data() + at + length, sizeof later);
        if (earlier != later) {
            length += std::countr_zero(earlier ^ later) / 8;
            return length >= kMinMatch ? length : 0;
        }
    }
    while (length < limit && source[from + length] == source[at + length]) ++length;
    return length >= kMinMatch ? length : 0;
}

// Copies a match to `at` from the earlier position `from`. Where they are closer than the length,
// the bytes repeat with the distance as their period, so what is written can be copied on.
void CopyMatch(uint8_t* bytes, uint32_t from, uint32_t at, uint32_t length) {
    const uint32_t distance = at - from;
    std::memcpy(bytes + at, bytes + from, std::min(distance, length));
    for (uint32_t copied = distance; copied < length;) {
        const uint32_t part = std::min(copied, length - copied);
        std::memcpy(bytes + at + copied, bytes + at, part);
        copied += part;
    }
}

}  // namespace

uint32_t LzCompress(ByteView source, MutableByteView destination, LzState& state) {
    const size_t size = source.size();
    if (size == 0 || size > UINT32_MAX - kLzOverhead || destination.size() < size + kLzOverhead) return 0;
    const uint32_t sourceSize = static_cast<uint32_t>(size);
    const uint32_t header = HeaderSize(sourceSize);

    PositionTable table(state);
    uint8_t* const out = destination.data();
    uint32_t control = 0;
    uint32_t controlAt = header;
    uint32_t tokens = 0;
    uint32_t written = header + 4;
    uint32_t at = 0;
    while (at < sourceSize) {
        if (tokens == kTokensPerControlWord) {
            destination.Set(Field<uint32_t>{controlAt}, control | kControlEnd);
            control = tokens = 0;
            controlAt = written;
            written += 4;
        }
        // Past the middle the outcome is clear enough: what has not shrunk by 1/32 is stored. This also
        // keeps the output within the source's size plus the overhead.
        if (at > sourceSize / 2 && written - header > at - at / 32) return Store(source, destination);

        table.CatchUp(source.data(), at);
        uint32_t length = 0;
        uint32_t hash = 0;
        if (sourceSize - at >= kMinMatch) {
            hash = HashAt(source.data() + at);
            const uint32_t from = table[hash];
            if (from < at) length = MatchLength(source, from, at);
        }
        if (length == 0) {
            out[written++] = source[at++];
        } else if (length <= kMaxShortMatch) {
            destination.Set(Field<uint16_t>{written}, static_cast<uint16_t>(hash << 4 | (length - 2)));
            written += 2;
            control |= 1U << tokens;
            at += length;
        } else {
            destination.Set(Field<uint16_t>{written}, static_cast<uint16_t>(hash << 4));
            out[written + 2] = static_cast<uint8_t>(length);
            written += 3;
            control |= 1U << tokens;
            at += length;
        }
        ++tokens;
    }
    destination.Set(Field<uint32_t>{controlAt}, control | kControlEnd);
    if (written >= header + sourceSize) return Store(source, destination);
    WriteHeader(destination, kCompressed, written, sourceSize);
    return written;
}

uint32_t LzDecompress(ByteView source, MutableByteView destination, LzState& state) {
    const uint8_t flags = source.Get(ShortHeader::kFlags);
    const bool longHeader = flags & kLongHeader;
    const uint32_t header = longHeader ? kLongHeaderSize : kShortHeaderSize;
    const uint32_t total =
        longHeader ? source.Get(LongHeader::kTotalSize) : source.Get(ShortHeader::kTotalSize);
    const uint32_t size =
        longHeader ? source.Get(LongHeader::kSourceSize) : source.Get(ShortHeader::kSourceSize);
    if ((flags & kAlwaysSet) != kAlwaysSet || total < header || total > source.size() ||
        size > destination.size()) {
        return 0;
    }
    const ByteView body = source.Sub(header, total - header);
    if (!(flags & kCompressed)) {
        if (body.size() != size) return 0;
        destination.Put(0, body);
        return size;
    }

    PositionTable table(state);
    uint8_t* const out = destination.data();
    uint32_t control = 1;
    size_t in = 0;
    uint32_t produced = 0;
    while (produced < size) {
        if (control == 1) {
            if (!body.Has(in, 4)) return 0;
            control = body.Get(Field<uint32_t>{in});
            in += 4;
            if (!(control & kControlEnd)) return 0;
        }
        table.CatchUp(out, produced);
        if (control & 1) {
            if (!body.Has(in, 2)) return 0;
            const uint16_t token = body.Get(Field<uint16_t>{in});
            in += 2;
            uint32_t length = token & 0xF;
            if (length != 0) {
                length += 2;
            } else {
                if (!body.Has(in, 1)) return 0;
                length = body[in++];
            }
            const uint32_t from = table[token >> 4];
            if (length < kMinMatch || from >= produced || length > size - produced) return 0;
            CopyMatch(out, from, produced, length);
            produced += length;
        } else {
            if (!body.Has(in, 1)) return 0;
            out[produced++] = body[in++];
        }
        control >>= 1;
    }
    return in == body.size() ? size : 0;
}

}  // namespace lostpart::NTFSRESIZEMOVE
