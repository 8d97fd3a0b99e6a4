#include "Engine/SectorCopy.h"

#include "Engine/FormatSize.h"

namespace lostpart {

SectorCopy::SectorCopy(const CDiskIO& source, const CDiskIO& target)
    : m_source(source),
      m_target(target),
      m_sectorSize(target.SectorSize()),
      m_pieceSectors(std::max<uint64_t>(1, kPieceBytes / m_sectorSize)) {}

void SectorCopy::ReportTo(PhaseMeter& meter, uint64_t total) {
    afterPiece = [&meter, total, sectorSize = m_sectorSize, copied = uint64_t{0}](uint64_t sectors) mutable {
        copied += sectors;
        meter.Send(PercentOf(copied, total));
        if (meter.TextsDue()) {
            const WString done = FormatSize(copied * sectorSize);
            const WString all = FormatSize(total * sectorSize);
            meter.SetTexts(FormatText(TEXT("Moving data: %s/%s"), done, all),
                           FormatText(TEXT("%s/%s"), done, all));
        }
        return !meter.Cancelled();
    };
}

EngineStatus SectorCopy::Copy(uint64_t position, uint64_t count, bool fromLowEnd) {
    if (count == 0) return kStatusSuccess;
    if (m_buffer.empty()) m_buffer.resize(m_pieceSectors * m_sectorSize);
    const uint64_t pieces = CeilDiv(count, m_pieceSectors);
    for (uint64_t step = 0; step < pieces; ++step) {
        // From the high end the short remainder comes first.
        const uint64_t piece = fromLowEnd ? step : pieces - 1 - step;
        const uint64_t offset = piece * m_pieceSectors;
        const uint64_t length = std::min(m_pieceSectors, count - offset);
        if (const EngineStatus status = CopyPiece(position + offset, length); status != kStatusSuccess)
            return status;
        if (afterPiece && !afterPiece(length)) return kStatusCancelled;
    }
    return kStatusSuccess;
}

EngineStatus SectorCopy::CopyAll(const std::vector<Extent>& extents, bool fromLowEnd) {
    for (size_t step = 0; step < extents.size(); ++step) {
        const Extent& extent = extents[fromLowEnd ? step : extents.size() - 1 - step];
        if (const EngineStatus status = Copy(extent.first, extent.count, fromLowEnd);
            status != kStatusSuccess)
            return status;
    }
    return kStatusSuccess;
}

EngineStatus SectorCopy::CopyPiece(uint64_t position, uint64_t count) {
    const MutableByteView piece = MutableByteView(m_buffer).Sub(0, count * m_sectorSize);
    if (!m_source.Read(piece, position)) Salvage(piece, position);
    if (!m_target.Write(piece, position)) {
        Log("%s: WriteSector Bad cluster, Start sector: %I64d, count: %d", m_target.Base() + position, count);
        return kStatusWriteFailed;
    }
    return kStatusSuccess;
}

void SectorCopy::Salvage(MutableByteView piece, uint64_t position) {
    const uint64_t count = piece.size() / m_sectorSize;
    // Unreadable sectors are logged in stretches, so that a dead region is not a line per sector.
    uint64_t badFirst = 0;
    uint64_t badCount = 0;
    const auto logBad = [&] {
        if (badCount == 0) return;
        Log("%s: ReadSector Bad cluster, Start sector: %I64d, count: %d", m_source.Base() + badFirst,
            badCount);
        badCount = 0;
    };
    for (uint64_t sector = 0; sector < count; ++sector) {
        const MutableByteView bytes = piece.Sub(sector * m_sectorSize, m_sectorSize);
        if (m_source.Read(bytes, position + sector)) {
            logBad();
            continue;
        }
        bytes.Fill(0);
        if (badCount == 0) badFirst = position + sector;
        ++badCount;
    }
    logBad();
}

}  // namespace lostpart
