// The analysis: which clusters are used, where each of them lands in the new volume, and which files
// have clusters outside it.
#include <algorithm>

#include "Engine/PhaseMeter.h"
#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "Ntfs/ResizeMove/Records/RecordAttributeRW.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

constexpr uint32_t kPlainBitmapLimit = 0x1000000;
constexpr uint32_t kBitmapPage = 512 * 1024;
constexpr uint32_t kMftBitmapThreshold = 2 * 1024 * 1024;
constexpr uint32_t kMftBitmapPage = 64 * 1024;
constexpr uint16_t kRecordInUse = 0x0001;

uint32_t g_analysisTexts = 0;

BufferPtr NewBitmapBuffer(uint32_t bits, uint32_t bytes) {
    return bytes <= kPlainBitmapLimit ? NewByteBitArray(bits) : NewLzBitArray(bits, kBitmapPage);
}

bool InUse(const CNtfsFileRecord& record) {
    RecordHeaderBlock header{};
    return record.GetHeader(header) && (ByteView(header).Get(FileRecordHeader::kFlags) & kRecordInUse) != 0;
}

const CNtfsAttribute* FindBad(const CNtfsFileRecord& record) {
    for (const CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.Type() == AttributeType::kData && !attribute.IsResident() &&
            AttributeMatches(attribute.Bytes(), AttributeType::kData, u"$Bad")) {
            return &attribute;
        }
    }
    return nullptr;
}

// Long runs first: they move in fewest pieces while the free space is still whole.
EngineStatus RankFilesToMove(std::vector<FileToMove>& files, std::vector<uint32_t>& order) {
    std::stable_sort(files.begin(), files.end(), [](const FileToMove& a, const FileToMove& b) {
        return a.averageRun != b.averageRun ? a.averageRun > b.averageRun : a.clusters > b.clusters;
    });
    try {
        order.clear();
        for (const FileToMove& file : files) order.push_back(file.number);
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

}  // namespace

EngineStatus CNtfsResizeMove::InitBitmaps() {
    CRecordAttributeReader2 reader(oldMft);
    int64_t size = 0;
    if (!reader.GetAttributeSize(kRecordBitmap, AttributeType::kData, nullptr, size) || size <= 0 ||
        size > int64_t{UINT32_MAX / 8}) {
        Log("%s: Failed to get file record bitmap");
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to init bitmap");
    }
    const auto oldBytes = static_cast<uint32_t>(size);
    const auto newClusters = static_cast<uint32_t>(NewClusterCount());
    const uint32_t newBytes = ((newClusters + 7) / 8 + 7) & ~uint32_t{7};
    const uint32_t newBits = newBytes * 8;
    BufferPtr oldBuffer = NewBitmapBuffer(oldBytes * 8, oldBytes);
    BufferPtr newBuffer = NewBitmapBuffer(newBits, newBytes);
    if (!oldBuffer || !newBuffer) {
        Log("%s: Failed to get bitmap");
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to init bitmap");
    }
    if (!oldBuffer->Fill(0, BitArrayBufferSize(oldBytes * 8), 0) ||
        !newBuffer->Fill(0, BitArrayBufferSize(newBits), 0)) {
        Log("%s: Failed to set bitmap");
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to init bitmap");
    }
    oldBitmap = CBitArray(std::move(oldBuffer), oldBytes * 8);
    newBitmap = CBitArray(std::move(newBuffer), newBits);
    // The bits past the last cluster stand for no cluster: never free.
    if (newBits > newClusters) newBitmap.SetBits(newClusters, newBits - newClusters);
    return kStatusSuccess;
}

EngineStatus CNtfsResizeMove::AnalyzeBootAndBadClusters() {
    const auto boot = static_cast<uint32_t>(bootClusters);
    if (!oldBitmap.AreBitsClear(0, boot)) return kStatusMetadataStepFailed;
    oldBitmap.SetBits(0, boot);
    newBitmap.SetBits(0, boot);
    MarkClusterRange(false);

    newBadRuns.Init();
    oldBadHadRuns = false;
    CNtfsFileRecord record;
    if (!oldMft.ReadFileRecord(kRecordBadClus, record)) return kStatusMetadataStepFailed;
    const CNtfsAttribute* bad = FindBad(record);
    DataRunArray runs;
    if (bad == nullptr || !bad->GetRuns(runs)) return kStatusMetadataStepFailed;

    const int64_t newClusters = NewClusterCount();
    std::vector<DataRun> kept;
    for (const DataRun& run : runs.Runs()) {
        if (run.IsSparse() || run.count == 0) continue;
        oldBadHadRuns = true;
        const int64_t first = run.lcn;
        int64_t last = run.lcn + static_cast<int64_t>(run.count) - 1;
        if (last >= oldBitmap.Bits() ||
            !oldBitmap.AreBitsClear(static_cast<uint32_t>(first), static_cast<uint32_t>(run.count))) {
            return kStatusMetadataStepFailed;
        }
        oldBitmap.SetBits(static_cast<uint32_t>(first), static_cast<uint32_t>(run.count));
        // The new boot sector cannot lie on a bad cluster.
        if (first <= delta && delta <= last) return kStatusMetadataStepFailed;
        if (last < delta || first > lastCluster) continue;
        if (first < delta) return kStatusMetadataStepFailed;
        last = std::min(last, lastCluster);
        const int64_t newLcn = first - delta;
        const auto count = static_cast<uint32_t>(last - first + 1);
        if (!newBitmap.AreBitsClear(static_cast<uint32_t>(newLcn), count)) return kStatusMetadataStepFailed;
        newBitmap.SetBits(static_cast<uint32_t>(newLcn), count);
        kept.push_back({newLcn, static_cast<uint64_t>(newLcn), count});
    }

    // The new $Bad: sparse but for the bad clusters kept, as long as the new volume. One that had no
    // bad cluster and is as long already stays as it is.
    const auto length = static_cast<uint64_t>(newClusters);
    if (kept.empty()) {
        const uint64_t lastVcn = bad->Bytes().Get(AttributeHeader::kLastVcn);
        if (!oldBadHadRuns && lastVcn == length - 1) return kStatusSuccess;
        return newBadRuns.Append({kSparseLcn, 0, length}) ? kStatusSuccess : kStatusOutOfMemory;
    }
    uint64_t end = 0;
    for (const DataRun& run : kept) {
        if (run.vcn > end && !newBadRuns.Append({kSparseLcn, end, run.vcn - end})) return kStatusOutOfMemory;
        if (!newBadRuns.Append(run)) return kStatusOutOfMemory;
        end = run.vcn + run.count;
    }
    if (end < length && !newBadRuns.Append({kSparseLcn, end, length - end})) return kStatusOutOfMemory;
    return kStatusSuccess;
}

EngineStatus CNtfsResizeMove::ClassifyRun(const DataRun& run, RunTally& tally) {
    const int64_t first = run.lcn;
    const int64_t last = run.lcn + static_cast<int64_t>(run.count) - 1;
    if (first < 0 || last >= oldBitmap.Bits() || run.count > UINT32_MAX ||
        !oldBitmap.AreBitsClear(static_cast<uint32_t>(first), static_cast<uint32_t>(run.count))) {
        return LogStatus(kStatusCrossLinkedClusters, "%s: Cluster %I64d is used twice.", first);
    }
    oldBitmap.SetBits(static_cast<uint32_t>(first), static_cast<uint32_t>(run.count));
    lowestUsed = std::min(lowestUsed, first);
    highestUsed = std::max(highestUsed, last);
    usedClusters += static_cast<int64_t>(run.count);

    // The part inside the new volume keeps its place; a head below it and a tail above it move.
    const int64_t insideFirst = std::max(first, firstUsable);
    const int64_t insideLast = std::min(last, lastCluster);
    if (insideFirst > insideLast) {
        ++tally.fragments;
        tally.clusters += static_cast<int64_t>(run.count);
        tally.changed = true;
        return kStatusSuccess;
    }
    if (insideFirst > first) {
        ++tally.fragments;
        tally.clusters += insideFirst - first;
        tally.changed = true;
    }
    if (insideLast < last) {
        ++tally.fragments;
        tally.clusters += last - insideLast;
        tally.changed = true;
    }
    const auto newLcn = static_cast<uint32_t>(insideFirst - delta);
    const auto count = static_cast<uint32_t>(insideLast - insideFirst + 1);
    if (!newBitmap.AreBitsClear(newLcn, count)) {
        return LogStatus(kStatusCrossLinkedClusters, "%s: Cluster %I64d is used twice.", insideFirst);
    }
    newBitmap.SetBits(newLcn, count);
    return kStatusSuccess;
}

EngineStatus CNtfsResizeMove::TallyRecord(const CNtfsFileRecord& record, RunTally& tally) {
    for (const CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.IsResident()) continue;
        DataRunArray runs;
        if (!attribute.GetRuns(runs)) return kStatusInconsistentNtfs;
        for (const DataRun& run : runs.Runs()) {
            if (run.IsSparse() || run.count == 0) continue;
            if (const EngineStatus status = ClassifyRun(run, tally); status != kStatusSuccess) return status;
        }
    }
    return kStatusSuccess;
}

EngineStatus CNtfsResizeMove::AnalyzeVolume() {
    if (const EngineStatus status = InitBitmaps(); status != kStatusSuccess) return status;
    if (!LoadBitArrayFromAttribute(mftBitmap, oldMft, kRecordMft, AttributeType::kBitmap, kMftBitmapThreshold,
                                   kMftBitmapPage)) {
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to load mft bitmap");
    }
    recordCount = std::min<int64_t>(recordCount, mftBitmap.Bits());
    if (AnalyzeBootAndBadClusters() != kStatusSuccess) {
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to analyze boot and bad cluster");
    }

    progress->SetCancelable(1);
    progress->SetRange(20);
    progress->SetTotal(recordCount);
    clustersToMove = 0;
    mftClustersToMove = 0;
    bitmapClustersToMove = 0;
    std::vector<FileToMove> files;
    CNtfsFileRecord record;
    for (int64_t n = 0; n < recordCount; ++n) {
        const auto number = static_cast<uint32_t>(n);
        if (n % 2 == 0) {
            progress->Report(n);
            if (!CheckCancel()) return kStatusCancelled;
        }
        if (number == kRecordBoot || number == kRecordBadClus || !mftBitmap.AreBitsSet(number, 1)) continue;
        if (!oldMft.ReadFileRecord(n, record) || !InUse(record)) {
            return LogStatus(kStatusInconsistentNtfs, "%s: File record %u is not usable.", number);
        }
        RunTally tally;
        if (const EngineStatus status = TallyRecord(record, tally); status != kStatusSuccess) return status;
        const auto moving = static_cast<uint32_t>(tally.changed ? tally.clusters : 0);
        if (number == kRecordMft) {
            mftClustersToMove = moving;
        } else if (number == kRecordBitmap) {
            bitmapClustersToMove = moving;
        } else if (tally.changed) {
            clustersToMove += tally.clusters;
            try {
                files.push_back({moving / std::max<uint32_t>(tally.fragments, 1), moving, number});
            } catch (const std::bad_alloc&) {
                return kStatusOutOfMemory;
            }
        }
        if (TextsDue(g_analysisTexts)) {
            const int percent = PercentOf(static_cast<uint64_t>(n + 1), static_cast<uint64_t>(recordCount));
            progress->SetStatusText(
                FormatText(TEXT("Analyzing volume: %u/%I64d, %d%%."), number, recordCount, percent).c_str());
            progress->SetShortStatus(FormatText(TEXT("Status:%d"), percent).c_str());
        }
        if (UserCancelled()) return kStatusCancelled;
    }
    progress->Report(recordCount);
    if (const EngineStatus status = RankFilesToMove(files, filesToMove); status != kStatusSuccess)
        return status;
    filesToMoveCount = static_cast<uint32_t>(filesToMove.size());
    return kStatusSuccess;
}

}  // namespace lostpart::NTFSRESIZEMOVE
