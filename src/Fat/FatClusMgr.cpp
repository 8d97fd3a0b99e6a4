#include "Fat/FatClusMgr.h"

#include "Fat/FatEntries.h"

namespace lostpart {
namespace {

constexpr uint64_t kFatPieceBytes = 2 * kMiB;

}  // namespace

int CFatClusMgr::Init(uint32_t diskNumber, uint64_t start, int64_t bound) {
    m_disk = diskNumber;
    m_start = start;
    m_used.Clear();
    m_used.SetBound(0);

    CDiskIO disk;
    if (!disk.Open(diskNumber, start)) return Fail("%s: Open disk failed.");
    Bytes boot(std::max<size_t>(disk.SectorSize(), FatBoot::kSize));
    if (!disk.Read(MutableByteView(boot).Sub(0, disk.SectorSize()), 0))
        return Fail("%s: Failed to read sector!");
    const auto info = ParseFatVolume(boot, disk.SectorSize());
    if (!info) return Fail("%s: Invalid DBR");
    m_sectorsPerCluster = info->sectorsPerCluster;

    const uint64_t end = bound < 0 ? DataClusters(*info) + 2 : static_cast<uint64_t>(bound);
    m_used.SetBound(end);
    // A stretch of used entries becomes one run; entries past the end of the FAT are free.
    uint64_t runFirst = 0;
    uint64_t runEnd = 0;
    const bool read = ForEachFatEntry(disk, *info, end, kFatPieceBytes, [&](uint64_t entry, uint32_t value) {
        if (Masked(value, EntryBits(info->fatType)) == 0) return;
        if (entry != runEnd) {
            m_used.Add(runFirst, runEnd - runFirst);
            runFirst = entry;
        }
        runEnd = entry + 1;
    });
    if (!read) return Fail("%s: Failed to read sector!");
    m_used.Add(runFirst, runEnd - runFirst);
    return 1;
}

int CFatClusMgr::AllocAligned(int64_t m, std::vector<ClusRun>& out, uint32_t base) {
    if (m <= 0 || m > UINT32_MAX) return 0;
    const auto count = static_cast<uint64_t>(m);
    const auto first = m_used.FindFree(count, count, uint64_t{base} + 2);
    return first && Take(*first, count, out);
}

int CFatClusMgr::Alloc(int64_t count, std::vector<ClusRun>& out) {
    if (count <= 0) return 0;
    const auto wanted = static_cast<uint64_t>(count);
    if (wanted <= UINT32_MAX) {
        if (const auto first = m_used.FindFree(wanted)) return Take(*first, wanted, out);
    }
    const std::vector<ClusRun> pieces = m_used.FreePieces(wanted);
    out.insert(out.end(), pieces.begin(), pieces.end());
    uint64_t got = 0;
    for (const ClusRun& piece : pieces) got += piece.count;
    if (got < wanted) return 0;
    for (const ClusRun& piece : pieces) m_used.Add(piece.first, piece.count);
    return 1;
}

bool CFatClusMgr::Take(uint64_t first, uint64_t count, std::vector<ClusRun>& out) {
    out.push_back({first, static_cast<uint32_t>(count)});
    m_used.Add(first, count);
    return true;
}

}  // namespace lostpart
