#include "scan/Search/Search.h"

#include <algorithm>
#include <memory>
#include <new>

#include "Engine/BiosParameterBlock.h"
#include "scan/PartList.h"
#include "scan/Recognisers/Recognisers.h"
#include "scan/Schemes.h"
#include "scan/Search/Confirmation.h"
#include "scan/Search/DeviceReader.h"
#include "scan/Search/Finds.h"
#include "scan/Search/Progress.h"
#include "scan/StopFlags.h"

namespace lostpart {
namespace {

constexpr uint64_t kChunkBytes = 4 * kMiB;
constexpr uint64_t kStepBytes = 512;
// The most that a step looks at: a swap page. Chunks overlap by as much, so that every step but
// those at the disk's end sees all of it.
constexpr uint64_t kStepSpan = 4 * kKiB;

constexpr Region kSwapSignature{4086, 4};
constexpr uint64_t kExtSuperblock = 1024;
constexpr Field<uint16_t> kExtMagic{kExtSuperblock + 56};
constexpr uint16_t kExtMagicValue = 0xEF53;

// The skip ranges in the host's order. Each is passed once, and only ever forwards.
class SkipCursor {
public:
    explicit SkipCursor(const SkipRanges* skips) {
        if (skips && skips->begin && skips->end > skips->begin) m_next = skips->begin, m_end = skips->end;
    }

    // The position behind every range that has begun by the position.
    uint64_t Apply(uint64_t position, uint32_t sectorSize) {
        for (; m_next != m_end && m_next->firstSector <= position / sectorSize; ++m_next) {
            const auto sectors = CheckedAdd(m_next->firstSector, m_next->sectorCount);
            const auto behind = sectors ? CheckedMultiply(*sectors, sectorSize) : std::nullopt;
            position = std::max(position, behind.value_or(UINT64_MAX));
        }
        return position;
    }

private:
    const SkipRange* m_next = nullptr;
    const SkipRange* m_end = nullptr;
};

// Whether a step could begin anything that the probes know; most steps of a disk begin nothing.
bool MayBeginVolume(ByteView bytes) {
    return bytes.Get(Bpb::kSignature) == Bpb::kSignatureValue || bytes.Text(kSwapSignature) == "SWAP" ||
           bytes.Get(kExtMagic) == kExtMagicValue;
}

// A find may reach as far as the disk's geometry or its size says, whichever is larger.
uint64_t SearchEnd(const Disk& disk) {
    const Geometry geometry = Geometry::Of(disk);
    const auto bytes = CheckedMultiply(geometry.cylinders * geometry.CylinderSectors(), geometry.sectorSize);
    return std::max(bytes.value_or(UINT64_MAX), disk.size);
}

// Whole sectors, and more than a step looks at, whatever the sector size.
uint64_t ChunkBytes(uint32_t sectorSize) {
    return std::max(RoundUp(kChunkBytes, sectorSize), RoundUp(kStepSpan, sectorSize) + sectorSize);
}

bool NeedsConfirmation(uint32_t kind) {
    return kind == kFsFat12 || kind == kFsFat16 || kind == kFsFat32 || kind == kFsNtfs;
}

class Search {
public:
    Search(Disk& disk, const DeviceReader& reader, uint32_t deep, SearchProgressCallback progress,
           const SkipRanges* skips)
        : m_disk(disk),
          m_sectorSize(disk.sectorSize),
          m_end(SearchEnd(disk)),
          m_scanEnd(RoundDown(std::min(m_end, disk.sizeBytes), disk.sectorSize)),
          m_chunkBytes(ChunkBytes(disk.sectorSize)),
          m_reader(reader),
          m_confirmation(disk, reader.DiskNumber()),
          m_deep(deep != 0),
          m_report(disk, progress),
          m_skips(skips),
          m_finds(disk, m_end) {}

    // False when a flag ended it.
    bool Scan();

    void Finish() {
        m_report.Finished();
        m_finds.AddNtfsBeforeBackups();
    }

    OwnedPartList Release() { return m_finds.Release(); }

private:
    enum class After { kNextStep, kJump, kStop };

    // The steps of one chunk, from `position` up to `stepsEnd`; where the next chunk begins.
    After ScanSteps(uint64_t position, ByteView chunk, uint64_t stepsEnd, uint64_t& next);
    After Step(uint64_t position, ByteView bytes, uint64_t& next);

    Disk& m_disk;
    const uint32_t m_sectorSize;
    const uint64_t m_end;
    const uint64_t m_scanEnd;
    const uint64_t m_chunkBytes;
    const DeviceReader& m_reader;
    const Confirmation m_confirmation;
    const bool m_deep;
    SearchReport m_report;
    SkipCursor m_skips;
    Finds m_finds;
};

// Page-aligned, as devices prefer their transfers; a copy into a buffer that is not also runs at a
// fraction of the speed.
struct AlignedBuffer {
    static constexpr std::align_val_t kAlignment{4096};
    struct Free {
        void operator()(uint8_t* block) const { ::operator delete[](block, kAlignment); }
    };

    explicit AlignedBuffer(uint64_t length)
        : bytes(static_cast<uint8_t*>(::operator new[](length, kAlignment))), view(bytes.get(), length) {}

    std::unique_ptr<uint8_t[], Free> bytes;
    MutableByteView view;
};

bool Search::Scan() {
    const AlignedBuffer buffer(m_chunkBytes);
    for (uint64_t position = 0;;) {
        position = m_skips.Apply(position, m_sectorSize);
        if (position >= m_scanEnd) return true;
        m_report.ChunkAt(position);
        if (g_stopFlags.AnySet()) return false;

        const uint64_t length = std::min(m_chunkBytes, m_scanEnd - position);
        const bool last = position + length == m_scanEnd;
        const MutableByteView chunk = buffer.view.Sub(0, length);
        m_reader.ReadSectors(chunk, position);
        // A chunk cut short by a stop holds nothing to look at.
        if (g_stopFlags.AnySet()) return false;
        // The last chunk is looked at to its end; any other leaves its last steps to the next.
        const uint64_t stepsEnd = last ? m_scanEnd : position + RoundDown(length - kStepSpan, m_sectorSize);
        uint64_t next = stepsEnd;
        const After after = ScanSteps(position, chunk, stepsEnd, next);
        if (after == After::kStop) return false;
        if (after != After::kJump && last) return true;
        position = next;
    }
}

Search::After Search::ScanSteps(uint64_t position, ByteView chunk, uint64_t stepsEnd, uint64_t& next) {
    for (uint64_t step = position; step < stepsEnd; step += kStepBytes) {
        const ByteView bytes = chunk.From(step - position);
        if (!MayBeginVolume(bytes)) continue;
        const After after = Step(step, bytes, next);
        if (after == After::kNextStep) continue;
        m_report.Examined(step);
        return after;
    }
    m_report.Examined(stepsEnd - kStepBytes);
    return After::kNextStep;
}

Search::After Search::Step(uint64_t position, ByteView bytes, uint64_t& next) {
    Partition candidate = BlankPartition(m_disk.scheme);
    candidate.offset = position;
    bool recognised = ProbeBootSector(bytes, m_disk, candidate) == 1;
    if (!recognised && bytes.Get(kExtMagic) == kExtMagicValue) {
        candidate = BlankPartition(m_disk.scheme);
        candidate.offset = position;
        recognised = CheckExtAtSector(bytes.From(kExtSuperblock), candidate) == 0;
    }
    if (g_stopFlags.AnySet()) return After::kStop;
    if (!recognised) return After::kNextStep;
    if (NeedsConfirmation(candidate.fsKind) && !m_confirmation.Confirm(candidate, bytes))
        return After::kNextStep;

    if (m_disk.scheme == &partition_gpt)
        candidate.status = kPartPrimary;
    else if (candidate.status == kPartDeleted)
        m_finds.GuessStatus(candidate);
    if (!m_finds.Add(candidate)) return After::kNextStep;
    m_report.Found(candidate, position);

    // Without a deep search the rest of the volume is not looked at.
    const uint64_t behind = RoundUp(EndOf(candidate), m_sectorSize);
    if (m_deep || behind <= position) return After::kNextStep;
    next = behind;
    return After::kJump;
}

}  // namespace

PartList* SearchLostPartitions(Disk& disk, uint32_t deep, SearchProgressCallback progress,
                               const SkipRanges* skips) {
    g_stopFlags.exit = false;
    if (g_stopFlags.cancel.exchange(false)) return nullptr;
    const auto reader = DeviceReader::Open(disk);
    if (!reader) return nullptr;

    Search search(disk, *reader, deep, progress, skips);
    if (search.Scan()) {
        search.Finish();
        g_stopFlags.exit = false;
    }
    g_stopFlags.cancel = false;
    return search.Release().release();
}

}  // namespace lostpart
