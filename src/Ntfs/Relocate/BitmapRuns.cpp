/*
 * Reads a bitmap attribute from the disk and reports each stretch of set bits as a first bit and a
 * count. ForEachSetRun walks the attribute's pieces and their data runs in order and feeds the
 * bytes to one RunCollector, whose position and open run carry over from buffer to buffer. Finish
 * must come last, as it reports a run that is still open at the end.
 */
#include "Ntfs/Relocate/BitmapRuns.h"

#include <new>
#include <optional>

#include "Ntfs/Records/DataRunList.h"

namespace lostpart {
namespace {

constexpr uint64_t kPieceBytes = 512 * kKiB;

// Gathers set bits into runs across the pieces of a bitmap.
class RunCollector {
public:
    RunCollector(uint64_t limit, const std::function<void(uint64_t, uint64_t)>& found)
        : m_limit(limit), m_found(found) {}

    // Takes whole words of 8 bytes, and words that are all clear or all set move on by 64 bits at
    // once. Bits 60 to 70 open a run in the first word and close it at 71 in the second, which
    // reports 60 and 11.
    void Take(ByteView bytes) {
        for (size_t offset = 0; offset + 8 <= bytes.size() && m_position < m_limit; offset += 8) {
            const auto word = bytes.Get(Field<uint64_t>{offset});
            if (word == 0) {
                Close();
                m_position += 64;
            } else if (word == UINT64_MAX) {
                Open();
                m_position += 64;
            } else {
                for (uint32_t bit = 0; bit < 64; ++bit, ++m_position) {
                    if ((word >> bit) & 1U) {
                        Open();
                    } else {
                        Close();
                    }
                }
            }
        }
    }

    // The padding bits after the last one counted stay out of every run.
    void Finish() {
        m_position = std::min(m_position, m_limit);
        Close();
    }

private:
    void Open() {
        // Only the first set bit fixes the start; later ones leave an open run as it is.
        if (!m_open) m_first = m_position;
        m_open = true;
    }
    void Close() {
        if (m_open && m_position > m_first) m_found(m_first, std::min(m_position, m_limit) - m_first);
        m_open = false;
    }

    uint64_t m_limit;
    const std::function<void(uint64_t, uint64_t)>& m_found;
    uint64_t m_position = 0;
    uint64_t m_first = 0;
    bool m_open = false;
};

}  // namespace

// Runs are reported as they are found, so a false answer may come after some calls of found.
// Without an attribute of the type it returns true, makes no call and gives 0 bits.
bool ForEachSetRun(const CDiskIO& io, CMftFile& record, uint32_t type, uint32_t sectorsPerCluster,
                   uint64_t limit, const BitmapTexts& texts,
                   const std::function<void(uint64_t, uint64_t)>& found, uint64_t* bits) {
    const uint32_t pieces = record.GetAttributeCount(type);
    uint64_t bytesLeft = 0;
    const uint64_t clusterBytes = uint64_t{sectorsPerCluster} * io.SectorSize();
    Bytes buffer;
    if (bits) *bits = 0;
    std::optional<RunCollector> collector;
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        const ByteView attribute = record.FindNthAttribute(type, piece);
        if (attribute.empty()) return Fail(texts.missing);
        if (piece == 0) {
            // The first piece gives the size for the whole bitmap, rounded down to the words that
            // the collector takes: 20 bytes become 16, or 128 bits.
            bytesLeft = attribute.Get(AttributeHeader::kRealSize) / 8 * 8;
            if (bits) *bits = bytesLeft * 8;
            collector.emplace(std::min(limit, bytesLeft * 8), found);
        }
        CDataRunList runs;
        if (IsResident(attribute) || !runs.Init(attribute) || !runs.Decode())
            return Fail("%s: Failed to initialize DataRun.");
        for (const DataRun& run : runs.Runs()) {
            if (bytesLeft == 0) break;
            const auto runBytes = CheckedMultiply(run.count, clusterBytes);
            const auto first = CheckedMultiply(static_cast<uint64_t>(run.lcn), sectorsPerCluster);
            // A sparse run has no sectors to read, so it fails the call instead of counting as
            // clear bits.
            if (run.IsSparse() || !runBytes || !first || clusterBytes == 0) return Fail(texts.unreadable);
            for (uint64_t done = 0; done < *runBytes && bytesLeft > 0;) {
                const uint64_t want = std::min({kPieceBytes, *runBytes - done});
                try {
                    buffer.resize(want);
                } catch (const std::bad_alloc&) {
                    return Fail("%s: No sufficient memory.");
                }
                if (!io.Read(buffer, *first + done / io.SectorSize())) return Fail(texts.unreadable);
                // Reads cover the run's whole clusters, but only bytes inside the real size reach
                // the collector.
                const uint64_t used = std::min(want, bytesLeft);
                try {
                    collector->Take(ByteView(buffer).Sub(0, used));
                } catch (const std::bad_alloc&) {
                    return Fail(texts.noMemory);
                }
                bytesLeft -= used;
                done += want;
            }
        }
    }
    try {
        if (collector) collector->Finish();
    } catch (const std::bad_alloc&) {
        return Fail(texts.noMemory);
    }
    return true;
}

}  // namespace lostpart
