// The two strategies that move no file data: nothing lies outside the new volume, so every cluster
// keeps its place on the disk, and only a moved start renumbers them. When the new volume has room
// for it, the $MFT is written anew into free clusters, which leaves the old volume whole until the
// finishing steps; otherwise its records are rewritten where they lie.
#include <algorithm>
#include <array>
#include <set>

#include "Engine/PhaseMeter.h"
#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "Ntfs/ResizeMove/Records/RecordAttributeRW.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

constexpr size_t kMftPieces = 32;

uint32_t g_recordTexts = 0;

uint64_t BaseOf(const CNtfsFileRecord& record, uint32_t number) {
    RecordHeaderBlock header{};
    if (!record.GetHeader(header)) return number;
    const uint64_t base = ByteView(header).Get(FileRecordHeader::kBaseRecord) & kRecordNumberMask;
    return base == 0 ? number : base;
}

}  // namespace

// The extension records of the $MFT must lie where the runs in its base record reach: else no reader
// finds them.
bool CNtfsResizeMove::MftMapsOwnExtensions(const CNtfsMultiFileRecord2& mft) const {
    for (const CNtfsAttribute& attribute : mft.Base().Attributes()) {
        if (attribute.IsResident() || !AttributeMatches(attribute.Bytes(), AttributeType::kData, nullptr))
            continue;
        const uint64_t mapped = (attribute.Bytes().Get(AttributeHeader::kLastVcn) + 1) * bytesPerCluster;
        return std::all_of(mft.Extensions().begin(), mft.Extensions().end(), [&](const auto& extension) {
            return (uint64_t{extension.number} + 1) * recordBytes <= mapped;
        });
    }
    return false;
}

EngineStatus CNtfsResizeMove::CheckBitmapFileFits() {
    const uint32_t newBytes = newBitmap.Bytes();
    if (oldBitmap.Bytes() == newBytes) return kStatusSuccess;
    CNtfsFileRecord record;
    if (!oldMft.ReadFileRecord(kRecordBitmap, record)) return kStatusMetadataStepFailed;
    const uint64_t clusters = (uint64_t{newBytes} + bytesPerCluster - 1) / bytesPerCluster;
    uint64_t held = 0;
    for (const CNtfsAttribute& attribute : record.Attributes()) {
        DataRunArray runs;
        if (attribute.IsResident() || !AttributeMatches(attribute.Bytes(), AttributeType::kData, nullptr))
            continue;
        if (!attribute.GetRuns(runs)) return kStatusMetadataStepFailed;
        for (const DataRun& run : runs.Runs()) held += run.count;
    }
    if (held == clusters ||
        newBitmap.FindClearBits(static_cast<uint32_t>(clusters), 0) != CBitArray::kNotFound) {
        return kStatusSuccess;
    }
    return LogStatus(kStatusNoFittingFreePieces, "%s: No room for $Bitmap in the new volume.");
}

EngineStatus CNtfsResizeMove::NoMove() {
    progress->SetCancelable(0);
    if (const EngineStatus status = CheckBitmapFileFits(); status != kStatusSuccess) return status;
    if (newBadRuns.Count() != 0) {
        CNtfsFileRecord record;
        if (!oldMft.ReadFileRecord(kRecordBadClus, record) || !RebuildBadClus(record) ||
            !oldMft.WriteFileRecord(kRecordBadClus, record)) {
            return kStatusMetadataStepFailed;
        }
    }
    return WriteMftBitmapAndSystemFiles(oldInfo, oldMft, nullptr);
}

// The record as the new volume has it: runs renumbered, $BadClus with its new runs, and, when the
// $MFT moves, record 0 with the new runs of its $DATA. fits tells whether one record still holds it.
EngineStatus CNtfsResizeMove::RenumberRecord(uint32_t number, CNtfsFileRecord& record,
                                             const DataRunArray* mftRuns, bool& fits) {
    if (!oldMft.ReadFileRecord(number, record)) return kStatusMetadataStepFailed;
    if (number == kRecordBadClus) {
        if (newBadRuns.Count() != 0 && !RebuildBadClus(record)) return kStatusMetadataStepFailed;
    } else if (number != kRecordBoot && !ShiftRecordRuns(record)) {
        return kStatusMetadataStepFailed;
    }
    if (number == kRecordMft && mftRuns != nullptr && !record.HasAttributeList()) {
        for (CNtfsAttribute& attribute : record.Attributes()) {
            if (attribute.Type() == AttributeType::kData && !attribute.IsResident() &&
                !attribute.SetRuns(*mftRuns)) {
                return kStatusMetadataStepFailed;
            }
        }
    }
    Bytes image;
    fits = record.BuildImage(image) &&
           !(number == kRecordMft && mftRuns != nullptr && record.HasAttributeList());
    return kStatusSuccess;
}

// What the head move decided before its first write.
struct HeadMovePlan {
    DataRunArray newRuns;     // of the new $MFT
    DataRunArray oldMftRuns;  // when the $MFT is written anew: freed at the finish
    bool relocated = false;
    std::vector<uint32_t> zeroes;              // released extension records
    std::vector<DataRun> frees;                // clusters of old attribute lists, freed at the finish
    std::vector<CNtfsMultiFileRecord2> files;  // rebuilt, written after the other records
    std::set<uint32_t> written;                // the records that those files hold or held

    const DataRunArray* MftRuns() const { return relocated ? &newRuns : nullptr; }
};

// The new $MFT from the longest free runs, when they hold it; else the $MFT stays where it is.
EngineStatus CNtfsResizeMove::PlaceNewMft(HeadMovePlan& plan) {
    const uint64_t mftClusters = oldMft.Clusters();
    if (newBitmap.CountClearBits() > mftClusters) {
        std::array<ClearRun, kMftPieces> places{};
        const uint32_t found = newBitmap.FindClearRuns(places);
        uint64_t placed = 0;
        for (uint32_t i = 0; i < found && placed < mftClusters; ++i) {
            const uint64_t take = std::min<uint64_t>(places[i].length, mftClusters - placed);
            if (!plan.newRuns.Append({places[i].start, placed, take})) return kStatusOutOfMemory;
            placed += take;
        }
        plan.relocated = placed == mftClusters;
    }
    if (plan.relocated) {
        progress->SetCancelable(1);
        for (const DataRun& run : plan.newRuns.Runs()) {
            newBitmap.SetBits(static_cast<uint32_t>(run.lcn), static_cast<uint32_t>(run.count));
        }
        return plan.oldMftRuns.AppendAll(oldMft.Runs()) ? kStatusSuccess : kStatusOutOfMemory;
    }
    // Rewritten where they lie, the records leave no way back: no cancel from here on.
    progress->SetCancelable(0);
    plan.newRuns.Init();
    for (DataRun run : oldMft.Runs().Runs()) {
        if (!run.IsSparse()) run.lcn -= delta;
        if (!plan.newRuns.Append(run)) return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

// Without writing anything: which records no longer fit one record, and how the files that they
// belong to are laid out again. Every such file is read before the first write, so that its runs are
// renumbered once, from the old records.
EngineStatus CNtfsResizeMove::PlanHeadMove(HeadMovePlan& plan, CExtendMFT2& newMft) {
    std::set<uint32_t> deferred;
    CNtfsFileRecord record;
    for (int64_t n = 0; n < recordCount; ++n) {
        const auto number = static_cast<uint32_t>(n);
        if (!mftBitmap.AreBitsSet(number, 1)) continue;
        bool fits = false;
        if (const EngineStatus status = RenumberRecord(number, record, plan.MftRuns(), fits);
            status != kStatusSuccess) {
            return status;
        }
        if (fits) continue;
        const uint64_t base = BaseOf(record, number);
        if (base == kRecordLogFile)
            return LogStatus(kStatusTooFragmented, "%s: $LogFile does not fit its record.");
        if (base > UINT32_MAX) return kStatusMetadataStepFailed;
        deferred.insert(static_cast<uint32_t>(base));
    }
    pendingZeroes = &plan.zeroes;
    pendingFrees = plan.relocated ? &plan.frees : nullptr;
    for (const uint32_t base : deferred) {
        CNtfsMultiFileRecord2& file = plan.files.emplace_back();
        if (!file.Load(oldMft, base) || !ShiftRecordRuns(file.Base())) return kStatusMetadataStepFailed;
        plan.written.insert(base);
        for (CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
            if (!ShiftRecordRuns(extension.record)) return kStatusMetadataStepFailed;
            plan.written.insert(extension.number);
        }
        // The $MFT's first runs stay in its base record, where they must map its extension records.
        const bool mft = base == kRecordMft;
        if (!RebuildMultiFileRecord(*this, newMft, file, mft ? plan.MftRuns() : nullptr, nullptr, mft)) {
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to rebuild file record %u.", base);
        }
        if (mft && !MftMapsOwnExtensions(file)) {
            return LogStatus(kStatusMetadataStepFailed, "%s: $MFT does not map its own extension records.");
        }
        for (const CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
            plan.written.insert(extension.number);
        }
    }
    pendingZeroes = nullptr;
    pendingFrees = nullptr;
    return kStatusSuccess;
}

EngineStatus CNtfsResizeMove::WriteRenumbered(HeadMovePlan& plan, const NtfsVolumeInfo& newInfo,
                                              CExtendMFT2& newMft) {
    CNtfsFileRecord record;
    for (int64_t n = 0; n < oldMft.RecordCount(); ++n) {
        const auto number = static_cast<uint32_t>(n);
        progress->Report(n + 1);
        if (TextsDue(g_recordTexts)) {
            const int percent = PercentOf(static_cast<uint64_t>(n + 1), static_cast<uint64_t>(recordCount));
            progress->SetStatusText(
                FormatText(TEXT("Process File Record (%u/%I64d, %d%%)"), number, recordCount, percent)
                    .c_str());
            progress->SetShortStatus(FormatText(TEXT("Status:%d"), percent).c_str());
        }
        if (UserCancelled()) return kStatusCancelled;
        if (plan.written.contains(number)) continue;
        if (n >= recordCount || !mftBitmap.AreBitsSet(number, 1)) {
            if (plan.relocated && !newMft.ZeroFileRecord(number)) return kStatusMetadataStepFailed;
        } else {
            bool fits = false;
            if (const EngineStatus status = RenumberRecord(number, record, plan.MftRuns(), fits);
                status != kStatusSuccess) {
                return status;
            }
            if (!fits || !newMft.WriteFileRecord(number, record)) return kStatusMetadataStepFailed;
        }
        if (!CheckCancel()) return kStatusCancelled;
    }
    for (const uint32_t number : plan.zeroes) {
        if (!plan.written.contains(number) && !newMft.ZeroFileRecord(number))
            return kStatusMetadataStepFailed;
    }
    for (CNtfsMultiFileRecord2& file : plan.files) {
        if (!WriteMultiFileRecord(*this, newInfo, newMft, file)) return kStatusMetadataStepFailed;
        if (!CheckCancel()) return kStatusCancelled;
    }
    return kStatusSuccess;
}

EngineStatus CNtfsResizeMove::OnlyHeadMove() {
    if (!IsShiftClusterAligned())
        return LogStatus(kStatusInvalidParameter, "%s: The start moves by part of a cluster.");
    if (const EngineStatus status = CheckBitmapFileFits(); status != kStatusSuccess) return status;
    HeadMovePlan plan;
    if (const EngineStatus status = PlaceNewMft(plan); status != kStatusSuccess) return status;
    if (plan.newRuns.Count() == 0) return kStatusMetadataStepFailed;

    progress->SetRange(100);
    progress->SetTotal(recordCount);
    copiedClusters = 0;
    const int64_t mirrorLcn = static_cast<int64_t>(oldInfo.dbr.mftMirrCluster) - delta;
    const NtfsVolumeInfo newInfo = SetNewVolumeInfo(static_cast<uint64_t>(plan.newRuns.Runs().front().lcn),
                                                    static_cast<uint64_t>(mirrorLcn));
    CExtendMFT2 newMft;
    if (mirrorLcn < 1 || !newMft.OpenWithRuns(newInfo, plan.newRuns)) return kStatusMetadataStepFailed;

    EngineStatus status = kStatusSuccess;
    try {
        status = PlanHeadMove(plan, newMft);
    } catch (const std::bad_alloc&) {
        status = kStatusOutOfMemory;
    }
    pendingZeroes = nullptr;
    pendingFrees = nullptr;
    // The new $MFT and the new lists took free clusters: $Bitmap must still find its room.
    if (status == kStatusSuccess) status = CheckBitmapFileFits();
    if (status == kStatusSuccess) status = WriteRenumbered(plan, newInfo, newMft);
    if (status != kStatusSuccess) return status;

    progress->SetCancelable(0);
    progress->Report(recordCount);
    // The clusters of the old lists were kept until now, with the old volume still whole.
    for (const DataRun& run : plan.frees) {
        const int64_t end = std::min<int64_t>(run.lcn + static_cast<int64_t>(run.count), NewClusterCount());
        if (run.lcn >= 0 && run.lcn < end) {
            newBitmap.ClearBits(static_cast<uint32_t>(run.lcn), static_cast<uint32_t>(end - run.lcn));
        }
    }
    return WriteMftBitmapAndSystemFiles(newInfo, newMft, plan.relocated ? &plan.oldMftRuns : nullptr);
}

}  // namespace lostpart::NTFSRESIZEMOVE
