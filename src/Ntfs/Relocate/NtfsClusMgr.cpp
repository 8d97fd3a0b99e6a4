#include "Ntfs/Relocate/NtfsClusMgr.h"

#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/Mft.h"
#include "Ntfs/Relocate/BitmapRuns.h"

namespace lostpart {
namespace {

constexpr uint64_t kBitmapRecord = 6;
constexpr uint64_t kBadClusRecord = 8;
constexpr BitmapTexts kBitmapTexts{
    "%s: Cannot find $DATA attribute of the $Bitmap.", "%s: Failed to read sector for $BITMAP.",
    "%s:Failed to initialize cluster manager, because of insufficient memory."};

}  // namespace

bool CNtfsClusMgr::Open(CDiskIO& io, uint32_t disk, uint64_t start, uint32_t sectorsPerCluster,
                        uint64_t totalClusters, HANDLE volume) {
    m_disk = disk;
    m_start = IsValidHandle(volume) ? 0 : start;
    m_sectorsPerCluster = sectorsPerCluster;
    m_used.SetBound(totalClusters);
    const bool opened = IsValidHandle(volume) ? io.Borrow(volume) : io.OpenForReading(disk, start);
    return opened || Fail("%s: Open disk failed.");
}

bool CNtfsClusMgr::Init(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster, uint64_t totalClusters,
                        HANDLE volume) {
    CDiskIO io;
    if (!Open(io, disk, start, sectorsPerCluster, totalClusters, volume)) return false;
    CMft mft;
    if (!mft.Init(disk, start, true, false, volume)) return Fail("%s: Failed to read $BITMAP file record.");
    CMftFile bitmap;
    if (!mft.ReadFileRecord(kBitmapRecord, bitmap)) return Fail("%s: Failed to read $BITMAP file record.");
    if (!bitmap.IsValid()) return Fail("%s: The $Bitmap file record invalid.");
    m_used.Clear();
    // A used run ends at the last cluster: the padding bits after it are set.
    if (!ForEachSetRun(io, bitmap, AttributeType::kData, sectorsPerCluster, totalClusters, kBitmapTexts,
                       [&](uint64_t first, uint64_t count) { m_used.Add(first, count); }))
        return false;
    return LoadBadClusters(volume);
}

bool CNtfsClusMgr::InitBadClusterInfo(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster,
                                      uint64_t totalClusters, HANDLE volume) {
    CDiskIO io;
    return Open(io, disk, start, sectorsPerCluster, totalClusters, volume) && LoadBadClusters(volume);
}

bool CNtfsClusMgr::LoadBadClusters(HANDLE volume) {
    m_badRuns.clear();
    CMft mft;
    if (!mft.Init(m_disk, m_start, true, false, volume))
        return Fail("%s: Failed to read $BadClus file record.");
    CMftFile badClus;
    if (!mft.ReadFileRecord(kBadClusRecord, badClus)) return Fail("%s: Failed to read $BadClus file record.");
    if (!badClus.IsValid()) return Fail("%s: The $BadClus file record invalid.");
    const uint32_t pieces = badClus.GetAttributeCount(AttributeType::kData);
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        const ByteView data = badClus.FindNthAttribute(AttributeType::kData, piece);
        if (data.empty()) return Fail("%s: Cannot find $DATA attribute of the $BadClus.");
        if (IsResident(data)) continue;
        CDataRunList runs;
        if (!runs.Init(data) || !runs.Decode()) return Fail("%s: Failed to initialize DataRun.");
        for (const DataRun& run : runs.Runs()) {
            if (run.IsSparse()) continue;
            if (run.count > UINT32_MAX) return Fail("%s: Failed to initialize DataRun.");
            m_badRuns.push_back({static_cast<uint64_t>(run.lcn), static_cast<uint32_t>(run.count)});
        }
    }
    return true;
}

bool CNtfsClusMgr::IsUsed(uint64_t first, uint64_t count) const {
    return first >= m_used.Bound() || m_used.ContainsRange(first, count);
}

void CNtfsClusMgr::Clear() {
    m_used.Clear();
    m_badRuns.clear();
}

uint64_t CNtfsClusMgr::GetBadClusterCount() const {
    uint64_t count = 0;
    for (const ClusRun& run : m_badRuns) count += run.count;
    return count;
}

ClusRun CNtfsClusMgr::LargestFree() const {
    ClusRun best{0, 0};
    uint64_t bestLength = 0;
    uint64_t cur = 0;
    const auto consider = [&](uint64_t first, uint64_t end) {
        if (end > first && end - first >= bestLength) {
            bestLength = end - first;
            best = {first, static_cast<uint32_t>(std::min<uint64_t>(bestLength, UINT32_MAX))};
        }
    };
    for (const ClusRun& run : m_used.Runs()) {
        consider(cur, std::min(run.first, m_used.Bound()));
        cur = run.first + run.count;
    }
    if (cur < m_used.Bound()) consider(cur, m_used.Bound());
    return best;
}

bool CNtfsClusMgr::AllocateContiguous(uint64_t count, std::vector<ClusRun>& extents) {
    std::optional<uint64_t> start;
    if (!extents.empty()) {
        const uint64_t after = extents.front().first + extents.front().count;
        if (after + count <= m_used.Bound() && !m_used.Overlaps(after, count)) start = after;
    }
    extents.clear();
    if (!start) {
        const ClusRun largest = LargestFree();
        if (largest.count >= count) start = largest.first;
    }
    if (!start || count == 0 || count > UINT32_MAX) return false;
    extents.push_back({*start, static_cast<uint32_t>(count)});
    m_used.Add(*start, count);
    return true;
}

bool CNtfsClusMgr::Allocate(uint64_t count, std::vector<ClusRun>& extents, uint32_t mode) {
    if (count == 0) return true;
    if (mode == 0) {
        if (const auto first = m_used.FindFree(count); first && count <= UINT32_MAX) {
            extents.push_back({*first, static_cast<uint32_t>(count)});
        } else {
            std::vector<ClusRun> pieces = m_used.FreePieces(count);
            uint64_t found = 0;
            for (const ClusRun& piece : pieces) found += piece.count;
            extents.insert(extents.end(), pieces.begin(), pieces.end());
            if (found < count) return false;
        }
        for (const ClusRun& extent : extents) m_used.Add(extent.first, extent.count);
        return true;
    }
    if (AllocateContiguous(count, extents)) return true;
    uint64_t got = 0;
    while (got < count) {
        const ClusRun largest = LargestFree();
        if (largest.count == 0) {
            for (const ClusRun& extent : extents) m_used.Remove(extent.first, extent.count);
            extents.clear();
            return false;
        }
        const auto take = static_cast<uint32_t>(std::min<uint64_t>(largest.count, count - got));
        extents.push_back({largest.first, take});
        m_used.Add(largest.first, take);
        got += take;
    }
    return true;
}

}  // namespace lostpart
