#include "Ntfs/ResizeMove/Strategies/CopyStrategies.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "Engine/PhaseMeter.h"
#include "Ntfs/Records/FileRecord.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// More used extents than this are too many to pack.
constexpr uint32_t kMostExtents = 0x800000;

// Records of sectors larger than this cannot be patched inside a copied chunk.
constexpr uint32_t kLargestPatchedSector = 1024;

// A used extent [start, end) of the old volume.
struct Extent {
    uint32_t start;
    uint32_t end;
};

// Calls visit for each used extent of the bit array below the bound, in ascending order, until it
// answers a status other than success.
template <typename Visit>
EngineStatus ForEachUsedExtent(const CBitArray& bits, uint32_t bound, Visit visit) {
    bound = std::min(bound, bits.Bits());
    uint32_t position = 0;
    while (position < bound) {
        uint32_t clearStart = 0;
        const uint32_t clear = bits.FindNextClearRun(position, clearStart);
        const uint32_t end = clear == 0 ? bound : std::min(clearStart, bound);
        if (end > position) {
            if (const EngineStatus status = visit(Extent{position, end}); status != kStatusSuccess)
                return status;
        }
        if (clear == 0) break;
        position = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{clearStart} + clear, bound));
    }
    return kStatusSuccess;
}

class CopyStrategy {
public:
    CopyStrategy(CNtfsResizeMove& engine, ResizeMoveType type) : m_engine(engine), m_type(type) {}

    EngineStatus Run();

private:
    EngineStatus Copy();
    void SaveOldBackupBootSector();
    void RestoreOldBackupBootSector();
    EngineStatus ExcludeBootAndBadClus();
    EngineStatus CreateTrackBitmap();
    EngineStatus PlanExtents();
    EngineStatus CopyExtents();
    EngineStatus OpenNewMft(CExtendMFT2& newMft, NtfsVolumeInfo& newInfo);
    EngineStatus WriteDeferredFiles(const NtfsVolumeInfo& newInfo, CExtendMFT2& newMft);

    // Where an old cluster lands; -1 for one that no used extent holds.
    int64_t NewLcn(int64_t oldLcn) const;
    bool ConvertRuns(CNtfsFileRecord& record) const;
    EngineStatus RecordCallback(CNtfsFileRecord& record, uint32_t number, Bytes& image, bool& deferred,
                                std::vector<uint32_t>& deferredList);

    EngineStatus CopySectorsFixMft(uint32_t from, uint32_t clusters, uint32_t to);
    EngineStatus FixMftRecordsInChunk(uint32_t first, uint32_t clusters);

    CNtfsResizeMove& m_engine;
    const ResizeMoveType m_type;
    uint32_t m_bound = 0;  // the old volume's cluster count
    uint32_t m_firstUsed = 0;
    int64_t m_usedBelowBound = 0;
    std::vector<uint32_t> m_deferred;
    std::unordered_set<uint32_t> m_deferredSet;
    bool m_wrote = false;  // the copy of the extents has begun
    Bytes m_oldBackup;     // the old backup boot sector, when the new volume covers it
};

EngineStatus CopyStrategy::ExcludeBootAndBadClus() {
    for (const uint32_t number : {kRecordBoot, kRecordBadClus}) {
        CNtfsFileRecord record;
        if (m_engine.CheckMftRecordFree(number, record) != 0) return kStatusInvalidParameter;
        const EngineStatus status = m_engine.ForEachRun(
            record,
            [this](DataRun& run) {
                if (run.lcn < 0 || run.count == 0 ||
                    uint64_t(run.lcn) + run.count > m_engine.oldBitmap.Bits() ||
                    !m_engine.oldBitmap.AreBitsSet(static_cast<uint32_t>(run.lcn),
                                                   static_cast<uint32_t>(run.count))) {
                    return kStatusInvalidParameter;
                }
                m_engine.oldBitmap.ClearBits(static_cast<uint32_t>(run.lcn),
                                             static_cast<uint32_t>(run.count));
                return kStatusSuccess;
            },
            nullptr, false);
        if (status != kStatusSuccess) return kStatusInvalidParameter;
    }
    return kStatusSuccess;
}

EngineStatus CopyStrategy::CreateTrackBitmap() {
    const CBitArray& bitmap = m_engine.newBitmap;
    BufferPtr buffer = bitmap.Buffer() != nullptr ? bitmap.Buffer()->Clone() : nullptr;
    if (!buffer || !buffer->Fill(0, BitArrayBufferSize(bitmap.Bits()), 0)) return kStatusOutOfMemory;
    try {
        m_engine.trackBitmap = std::make_unique<CBitArray>(std::move(buffer), bitmap.Bits());
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    const int64_t clusters = m_engine.NewClusterCount();
    if (clusters < bitmap.Bits()) {
        m_engine.trackBitmap->SetBits(static_cast<uint32_t>(clusters),
                                      bitmap.Bits() - static_cast<uint32_t>(clusters));
    }
    return kStatusSuccess;
}

// Counts what is to be copied and, for the packed copy, builds the chain of used extents.
EngineStatus CopyStrategy::PlanExtents() {
    const int64_t clusters = m_engine.OldClusterCount();
    if (clusters <= 0 || clusters > UINT32_MAX) return kStatusInvalidParameter;
    m_bound = static_cast<uint32_t>(clusters);
    bool first = true;
    uint32_t extents = 0;
    if (m_type == rmtCopyAndRecombine) {
        try {
            m_engine.extentChain = std::make_unique<CExtentChain>();
        } catch (const std::bad_alloc&) {
            return kStatusOutOfMemory;
        }
    }
    return ForEachUsedExtent(m_engine.oldBitmap, m_bound, [&](Extent extent) {
        if (first) m_firstUsed = extent.start;
        first = false;
        m_usedBelowBound += extent.end - extent.start;
        if (m_type != rmtCopyAndRecombine) return kStatusSuccess;
        if (++extents > kMostExtents) return kStatusTooFragmented;
        return m_engine.extentChain->Append(extent.start, extent.end - extent.start);
    });
}

int64_t CopyStrategy::NewLcn(int64_t oldLcn) const {
    switch (m_type) {
        case rmtCloneWhole: return oldLcn;
        case rmtCopyAll: return oldLcn + m_engine.runShift;
        default: {
            if (oldLcn < 0 || oldLcn > UINT32_MAX) return -1;
            const int64_t index = m_engine.extentChain->CompactIndex(static_cast<uint32_t>(oldLcn));
            return index < 0 ? -1 : index + m_engine.runShift;
        }
    }
}

bool CopyStrategy::ConvertRuns(CNtfsFileRecord& record) const {
    const EngineStatus status = m_engine.ForEachRun(
        record,
        [this](DataRun& run) {
            const int64_t lcn = NewLcn(run.lcn);
            if (lcn < 0)
                return LogStatus(kStatusMetadataStepFailed, "%s: Cluster %I64d lies in no copied extent.",
                                 run.lcn);
            run.lcn = lcn;
            return kStatusSuccess;
        },
        nullptr, true);
    return status == kStatusSuccess;
}

// A record that fits one record after its runs are converted is patched in the copied chunk; any other
// is written after the copy as a file of several records.
EngineStatus CopyStrategy::RecordCallback(CNtfsFileRecord& record, uint32_t number, Bytes& image,
                                          bool& deferred, std::vector<uint32_t>& deferredList) {
    RecordHeaderBlock header{};
    if (!record.GetHeader(header))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to get the header of record %u.", number);
    const uint64_t baseReference = ByteView(header).Get(FileRecordHeader::kBaseRecord);
    deferred = false;
    if (baseReference == 0 && !record.HasAttributeList()) {
        if (!ConvertRuns(record))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to convert the runs of record %u.",
                             number);
        if (record.BuildImage(image)) return kStatusSuccess;
    }
    deferred = true;
    if (number == kRecordMft) return kStatusMftNeedsExtensionRecords;
    if (number == kRecordLogFile) return kStatusTooFragmented;
    const auto owner = static_cast<uint32_t>(baseReference == 0 ? number : baseReference & kRecordNumberMask);
    if (owner == kRecordMft) return kStatusMftNeedsExtensionRecords;
    if (owner == kRecordLogFile) return kStatusTooFragmented;
    try {
        if (m_deferredSet.insert(owner).second) deferredList.push_back(owner);
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

// Copies clusters a chunk at a time, patching the file records of every chunk between its read and its
// write.
EngineStatus CopyStrategy::CopySectorsFixMft(uint32_t from, uint32_t clusters, uint32_t to) {
    CNtfsResizeMove& e = m_engine;
    const uint32_t chunkClusters = e.chunk >> e.clusterShift;
    if (chunkClusters == 0) return kStatusInvalidParameter;
    while (clusters > 0) {
        const uint32_t piece = std::min(clusters, chunkClusters);
        const uint32_t sectors = piece << e.clusterShift;
        e.copiedClusters += piece;
        e.progress->Report(e.copiedClusters);
        if (!e.ReadToBuffer(e.oldStart + (uint64_t{from} << e.clusterShift), sectors)) {
            return e.cancelled ? kStatusCancelled : kStatusReadFailed;
        }
        if (const EngineStatus status = FixMftRecordsInChunk(from, piece); status != kStatusSuccess)
            return status;
        if (!e.WriteFromBuffer(e.newStart + (uint64_t{to} << e.clusterShift), sectors)) {
            return e.cancelled ? kStatusCancelled : kStatusWriteFailed;
        }
        from += piece;
        to += piece;
        clusters -= piece;
        if (clusters == 0) {
            e.ShowCopyTexts(true);
            break;
        }
        e.ShowCopyTexts(false);
        if (e.UserCancelled()) return kStatusCancelled;
    }
    return kStatusSuccess;
}

// Every file record that the chunk [first, first + clusters) holds, whole or in part, gets its converted
// image in the buffer over the bytes that the chunk holds of it. A record that the chunk holds only in
// part is read whole from the old volume, which nothing here writes.
EngineStatus CopyStrategy::FixMftRecordsInChunk(uint32_t first, uint32_t clusters) {
    CNtfsResizeMove& e = m_engine;
    const uint64_t last = uint64_t{first} + clusters - 1;
    if (last < e.mftSpanLow || first > e.mftSpanHigh) return kStatusSuccess;
    if (e.BytesPerSector() > kLargestPatchedSector) return kStatusUnsupportedLayout;
    const uint64_t recordBytes = e.recordBytes;
    const uint64_t clusterBytes = e.bytesPerCluster;
    const uint64_t records =
        std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(e.recordCount, 0)), e.mftBitmap.Bits());
    const MutableByteView buffer(e.copyBuffer);
    for (const DataRun& run : e.oldMft.Runs().Runs()) {
        if (run.IsSparse()) continue;
        const uint64_t runLast = static_cast<uint64_t>(run.lcn) + run.count - 1;
        const uint64_t s = std::max<uint64_t>(static_cast<uint64_t>(run.lcn), first);
        const uint64_t t = std::min(runLast, last);
        if (s > t) continue;
        // The part's bytes in the $MFT stream and in the buffer.
        const uint64_t streamFirst = (s - static_cast<uint64_t>(run.lcn) + run.vcn) * clusterBytes;
        const uint64_t streamEnd = streamFirst + (t - s + 1) * clusterBytes;
        const uint64_t bufferFirst = (s - first) * clusterBytes;
        for (uint64_t number = streamFirst / recordBytes; number * recordBytes < streamEnd; ++number) {
            if (number >= records || number == kRecordBoot || number == kRecordBadClus) continue;
            if (!e.mftBitmap.AreBitsSet(static_cast<uint32_t>(number), 1)) continue;
            const uint64_t recordFirst = number * recordBytes;
            const uint64_t overlapFirst = std::max(recordFirst, streamFirst);
            const uint64_t overlapEnd = std::min(recordFirst + recordBytes, streamEnd);
            const MutableByteView target =
                buffer.Sub(bufferFirst + (overlapFirst - streamFirst), overlapEnd - overlapFirst);

            CNtfsFileRecord record;
            const bool whole = overlapFirst == recordFirst && overlapEnd == recordFirst + recordBytes;
            const bool parsed = whole ? record.Parse(ByteView(target))
                                      : e.oldMft.ReadFileRecord(static_cast<int64_t>(number), record);
            if (!parsed)
                return LogStatus(kStatusMetadataStepFailed, "%s: Failed to read file record %I64u.", number);
            Bytes image;
            bool deferred = false;
            const EngineStatus status =
                RecordCallback(record, static_cast<uint32_t>(number), image, deferred, m_deferred);
            if (status != kStatusSuccess) return status;
            if (deferred) continue;
            if (image.size() < recordBytes)
                return LogStatus(kStatusMetadataStepFailed, "%s: Failed to build file record %I64u.", number);
            const ByteView piece = ByteView(image).Sub(overlapFirst - recordFirst, target.size());
            std::copy(piece.begin(), piece.end(), target.begin());
        }
    }
    return kStatusSuccess;
}

EngineStatus CopyStrategy::CopyExtents() {
    CNtfsResizeMove& e = m_engine;
    int64_t packed = m_type == rmtCopyAndRecombine ? e.runShift + m_firstUsed : 0;
    const int64_t newClusters = e.NewClusterCount();
    return ForEachUsedExtent(e.oldBitmap, m_bound, [&](Extent extent) {
        const uint32_t length = extent.end - extent.start;
        const int64_t to = m_type == rmtCopyAndRecombine ? packed : NewLcn(extent.start);
        packed += length;
        // The choice placed every destination in clear clusters of the new volume.
        if (to < 0 || to + length > newClusters ||
            !e.newBitmap.AreBitsClear(static_cast<uint32_t>(to), length)) {
            return LogStatus(kStatusMetadataStepFailed, "%s: No room at cluster %I64d of the new volume.",
                             to);
        }
        const auto destination = static_cast<uint32_t>(to);
        EngineStatus status = kStatusSuccess;
        if (m_type == rmtCloneWhole) {
            status = e.CopySectors(e.oldStart + (uint64_t{extent.start} << e.clusterShift),
                                   e.newStart + (uint64_t{destination} << e.clusterShift),
                                   uint64_t{length} << e.clusterShift);
        } else {
            status = CopySectorsFixMft(extent.start, length, destination);
        }
        if (status != kStatusSuccess) return status;
        e.newBitmap.SetBits(destination, length);
        e.trackBitmap->SetBits(destination, length);
        return kStatusSuccess;
    });
}

EngineStatus CopyStrategy::OpenNewMft(CExtendMFT2& newMft, NtfsVolumeInfo& newInfo) {
    DataRunArray runs;
    for (DataRun run : m_engine.oldMft.Runs().Runs()) {
        if (!run.IsSparse() && (run.lcn = NewLcn(run.lcn)) < 0)
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to convert the runs of $MFT.");
        if (!runs.Append(run)) return kStatusOutOfMemory;
    }
    const int64_t mirror = NewLcn(static_cast<int64_t>(m_engine.oldInfo.dbr.mftMirrCluster));
    if (runs.Count() == 0 || runs.Runs().front().IsSparse() || mirror < 0)
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to convert the runs of $MFT.");
    newInfo = m_engine.SetNewVolumeInfo(static_cast<uint64_t>(runs.Runs().front().lcn),
                                        static_cast<uint64_t>(mirror));
    if (!newMft.OpenWithRuns(newInfo, runs))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to open the new $MFT.");
    return kStatusSuccess;
}

// The files whose records no longer fit one record each, laid out again in the new $MFT.
EngineStatus CopyStrategy::WriteDeferredFiles(const NtfsVolumeInfo& newInfo, CExtendMFT2& newMft) {
    for (const uint32_t number : m_deferred) {
        CNtfsMultiFileRecord2 file;
        if (!file.Load(m_engine.oldMft, number) || !ConvertRuns(file.Base()))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to load file record %u.", number);
        for (CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
            if (!ConvertRuns(extension.record))
                return LogStatus(kStatusMetadataStepFailed,
                                 "%s: Failed to convert the runs of file record %u.", number);
        }
        if (!RebuildMultiFileRecord(m_engine, newMft, file, nullptr, nullptr, false) ||
            !WriteMultiFileRecord(m_engine, newInfo, newMft, file)) {
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to rebuild file record %u.", number);
        }
    }
    if (!m_deferred.empty() &&
        !SaveBitArrayToAttribute(m_engine.mftBitmap, newMft, kRecordMft, AttributeType::kBitmap)) {
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to save the $MFT bitmap.");
    }
    return kStatusSuccess;
}

// The copies place data where the choice put it, which may be the clusters of the new volume over the
// old backup boot sector. A copy that ends early leaves the old volume to the host, so it puts that
// sector back.
EngineStatus CopyStrategy::Run() {
    SaveOldBackupBootSector();
    const EngineStatus status = Copy();
    if (status != kStatusSuccess && m_wrote) RestoreOldBackupBootSector();
    return status;
}

void CopyStrategy::SaveOldBackupBootSector() {
    const CNtfsResizeMove& e = m_engine;
    const uint64_t sector = e.oldStart + e.oldInfo.dbr.totalSectors;
    if (sector < e.newStart || sector > e.newStart + e.newVolumeSectors) return;
    try {
        m_oldBackup.assign(e.BytesPerSector(), 0);
    } catch (const std::bad_alloc&) {
        m_oldBackup.clear();
        Log("%s: Failed to keep the old backup boot sector.");
        return;
    }
    if (!e.disk.Read(MutableByteView(m_oldBackup), sector)) {
        m_oldBackup.clear();
        Log("%s: Failed to read the old backup boot sector.");
    }
}

void CopyStrategy::RestoreOldBackupBootSector() {
    const CNtfsResizeMove& e = m_engine;
    if (m_oldBackup.empty()) return;
    if (!e.disk.Write(ByteView(m_oldBackup), e.oldStart + e.oldInfo.dbr.totalSectors)) {
        Log("%s: Failed to restore the old backup boot sector.");
    }
}

EngineStatus CopyStrategy::Copy() {
    CNtfsResizeMove& e = m_engine;
    if (EngineStatus status = ExcludeBootAndBadClus(); status != kStatusSuccess) return status;
    if (EngineStatus status = CreateTrackBitmap(); status != kStatusSuccess) return status;
    if (e.copyBuffer.empty()) return kStatusOutOfMemory;

    // The $MFT's span tells which chunks hold file records.
    e.mftSpanLow = UINT32_MAX;
    e.mftSpanHigh = 0;
    for (const DataRun& run : e.oldMft.Runs().Runs()) {
        if (run.IsSparse() || run.count == 0) continue;
        e.mftSpanLow = std::min<uint32_t>(e.mftSpanLow, static_cast<uint32_t>(run.lcn));
        e.mftSpanHigh = std::max<uint32_t>(e.mftSpanHigh, static_cast<uint32_t>(run.lcn + run.count - 1));
    }

    EngineStatus status = PlanExtents();
    if (status != kStatusSuccess) {
        if (e.extentChain) e.extentChain->Free();
        return status;
    }

    e.progress->SetCancelable(1);
    e.progress->SetRange(100);
    e.progress->SetTotal(m_type == rmtCloneWhole ? m_usedBelowBound : m_bound);
    e.copiedClusters = 0;
    m_wrote = true;
    status = CopyExtents();
    if (status != kStatusSuccess) {
        e.progress->SetCancelable(0);
        return status;
    }
    e.MarkSystemAreasUsed();

    NtfsVolumeInfo newInfo;
    CExtendMFT2 newMft;
    if ((status = OpenNewMft(newMft, newInfo)) != kStatusSuccess) return status;
    if ((status = WriteDeferredFiles(newInfo, newMft)) != kStatusSuccess) return status;
    e.progress->Report(e.progress->Total());

    // Everything is copied: from here on a cancel would only leave the new volume half finished.
    e.progress->SetCancelable(0);
    return e.FinishSystemFiles(newInfo, newMft);
}

}  // namespace

EngineStatus CloneWhole(CNtfsResizeMove& engine) { return CopyStrategy(engine, rmtCloneWhole).Run(); }
EngineStatus CopyAll(CNtfsResizeMove& engine) { return CopyStrategy(engine, rmtCopyAll).Run(); }
EngineStatus CopyAndRecombine(CNtfsResizeMove& engine) {
    return CopyStrategy(engine, rmtCopyAndRecombine).Run();
}

}  // namespace lostpart::NTFSRESIZEMOVE
