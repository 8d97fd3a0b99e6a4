#include "Ntfs/ResizeMove/Strategies/PartialStrategies.h"

#include <algorithm>

#include "Base/Arithmetic.h"
#include "Engine/PhaseMeter.h"
#include "Ntfs/Records/FileRecord.h"
#include "Ntfs/ResizeMove/Records/RecordAttributeRW.h"
#include "Ntfs/ResizeMove/Strategies/PartialRelocation.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

constexpr uint32_t kMostMftPieces = 96;

// The first records of the $MFT are reserved: a free one among them still holds a record.
constexpr uint32_t kReservedRecords = 16;

// The empty, hidden system file that a free reserved record holds, for records of the given size.
bool MakeReservedRecord(uint32_t number, uint32_t recordSize, CNtfsFileRecord& record) {
    constexpr uint16_t kSequenceOffset = 0x30;
    constexpr uint16_t kSequenceNumber = 4;
    constexpr uint64_t kTime = 0x01CB6B91F0946C80;
    if (recordSize < 2 * kUpdateStride || recordSize % kUpdateStride != 0) return false;
    const auto entries = static_cast<uint16_t>(recordSize / kUpdateStride + 1);
    const auto firstAttribute = static_cast<uint16_t>(RoundUp(kSequenceOffset + 2u * entries, 8));
    Bytes image(recordSize, 0);
    MutableByteView view(image);
    std::copy(FileRecordHeader::kMagicValue.begin(), FileRecordHeader::kMagicValue.end(), image.begin());
    view.Set(FileRecordHeader::kUpdateSequenceOffset, kSequenceOffset);
    view.Set(FileRecordHeader::kUpdateSequenceCount, entries);
    view.Set(Field<uint16_t>{0x10}, static_cast<uint16_t>(number));  // sequence number
    view.Set(FileRecordHeader::kFirstAttribute, firstAttribute);
    view.Set(FileRecordHeader::kFlags, uint16_t{1});
    view.Set(FileRecordHeader::kBytesInUse, uint32_t{firstAttribute} + 0x48 + 0x18 + 8);
    view.Set(FileRecordHeader::kAllocatedSize, recordSize);
    view.Set(Field<uint16_t>{0x28}, uint16_t{2});  // next attribute id
    view.Set(Field<uint32_t>{0x2C}, number);
    view.Set(Field<uint16_t>{kSequenceOffset}, kSequenceNumber);
    for (uint32_t end = kUpdateStride - 2; end < recordSize; end += kUpdateStride) {
        view.Set(Field<uint16_t>{end}, kSequenceNumber);
    }

    const MutableByteView information = view.Sub(firstAttribute, 0x48);
    information.Set(AttributeHeader::kType, AttributeType::kStandardInformation);
    information.Set(AttributeHeader::kLength, uint32_t{0x48});
    information.Set(AttributeHeader::kValueLength, uint32_t{0x30});
    information.Set(AttributeHeader::kValueOffset, uint16_t{0x18});
    for (uint32_t time = 0; time < 4; ++time) information.Set(Field<uint64_t>{0x18 + 8 * time}, kTime);
    information.Set(Field<uint32_t>{0x18 + 0x20}, uint32_t{6});  // hidden, system

    const MutableByteView data = view.Sub(firstAttribute + 0x48, 0x18);
    data.Set(AttributeHeader::kType, AttributeType::kData);
    data.Set(AttributeHeader::kLength, uint32_t{0x18});
    data.Set(AttributeHeader::kInstance, uint16_t{1});
    data.Set(AttributeHeader::kValueOffset, uint16_t{0x18});
    view.Set(Field<uint32_t>{firstAttribute + 0x48u + 0x18u}, AttributeType::kEnd);
    return record.Parse(image);
}

// Moves the runs of a non-resident attribute by -delta into new LCNs. With clip, what falls outside the
// new volume is dropped: the attribute only tells what its clusters were.
bool ShiftAttributeRuns(CNtfsAttribute& attribute, int64_t delta, int64_t clusters, bool clip) {
    if (attribute.IsResident() || delta == 0) return true;
    DataRunArray runs;
    if (!attribute.GetRuns(runs)) return false;
    DataRunArray shifted;
    for (DataRun run : runs.Runs()) {
        if (!run.IsSparse()) {
            int64_t first = run.lcn - delta;
            int64_t end = first + static_cast<int64_t>(run.count);
            if (clip) {
                first = std::max<int64_t>(first, 0);
                end = std::min(end, clusters);
                if (end <= first) continue;
            } else if (first < 0 || end > clusters) {
                return false;
            }
            run = {first, run.vcn, static_cast<uint64_t>(end - first)};
        }
        if (!shifted.Append(run)) return false;
    }
    return attribute.SetRuns(shifted);
}

class PartialStrategy {
public:
    explicit PartialStrategy(CNtfsResizeMove& engine) : m_engine(engine), m_relocation(engine) {}

    EngineStatus CopyPartiallyWithAllChange();
    EngineStatus CopyPartially();

private:
    EngineStatus BuildFreeExtentIndex();
    // One piece of so many clusters, taken from the index into the new bitmap.
    EngineStatus AllocateExtent(uint64_t clusters, DataRunArray& runs);
    EngineStatus LoadMft();
    EngineStatus PlaceNewMft();
    EngineStatus PlaceMftPartial();
    EngineStatus OpenNewMft(uint64_t mirrorLcn);
    EngineStatus MakeWorkingBitmap();
    void ClearWorkingBit(uint32_t number);

    EngineStatus PlanMftRecord(bool allChange);
    EngineStatus PlanReservedRecords(const std::vector<uint32_t>& former);
    EngineStatus PlanBitmapAndBadClus();
    EngineStatus PlanLogFileAndMirror();
    // Finds the records that no longer fit once their runs move by -delta.
    EngineStatus PlanRemainingRecords();
    // Writes every record that nothing else writes, its runs moved by -delta; allChange also zeroes the
    // free records of the new $MFT.
    EngineStatus WriteRemainingRecords(bool allChange);
    EngineStatus ReadNewMirrorLcn(uint64_t& lcn);
    // The boot sector finds $MFTMirr by its first cluster alone: a mirror moved into pieces is refused.
    EngineStatus CheckMirrorIsOnePiece() const;

    uint64_t BitmapClusters() const { return CeilDiv(m_engine.newBitmap.Bytes(), m_engine.bytesPerCluster); }

    CNtfsResizeMove& m_engine;
    CPartialRelocation m_relocation;
    CNtfsMultiFileRecord2 m_mftFile;
    std::unordered_set<uint32_t> m_mftRecords;  // the $MFT's extension records
    DataRunArray m_mftRuns;
    DataRunArray m_mftBitmapRuns;
    DataRunArray m_bitmapRuns;
    DataRunArray m_logRuns;
    uint64_t m_mirrorLcn = 0;
    uint64_t m_mirrorBytes = 0;
    std::unique_ptr<CBitArray> m_working;  // in use and not yet planned
    NtfsVolumeInfo m_newInfo;
    CExtendMFT2 m_newMft;
};

EngineStatus PartialStrategy::BuildFreeExtentIndex() {
    CNtfsResizeMove& e = m_engine;
    try {
        e.freeIndex = std::make_unique<CFreeExtentIndex>();
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    const uint32_t bits = static_cast<uint32_t>(std::min<int64_t>(e.NewClusterCount(), e.newBitmap.Bits()));
    bool any = false;
    for (uint32_t position = 0; position < bits;) {
        uint32_t start = 0;
        const uint32_t length = e.newBitmap.FindNextClearRun(position, start);
        if (length == 0 || start >= bits) break;
        const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{start} + length, bits));
        if (const EngineStatus status = e.freeIndex->Insert(start, end - start); status != kStatusSuccess) {
            return status;
        }
        any = true;
        position = end;
    }
    return any ? kStatusSuccess : kStatusNotEnoughSpace;
}

EngineStatus PartialStrategy::AllocateExtent(uint64_t clusters, DataRunArray& runs) {
    CNtfsResizeMove& e = m_engine;
    if (clusters == 0 || clusters > UINT32_MAX) return kStatusInvalidParameter;
    FreeExtentPieces pieces;
    bool beyondLongest = false;
    EngineStatus status = e.freeIndex->Allocate(static_cast<uint32_t>(clusters), 0, 1, pieces, beyondLongest);
    if (status != kStatusSuccess) return status;
    if (pieces.size() != 1) return kStatusNoFittingFreePieces;
    if ((status = e.freeIndex->Commit(pieces, e.newBitmap)) != kStatusSuccess) return status;
    runs.Init();
    return runs.Append({pieces.front().start, 0, clusters}) ? kStatusSuccess : kStatusOutOfMemory;
}

EngineStatus PartialStrategy::LoadMft() {
    if (!m_mftFile.Load(m_engine.oldMft, kRecordMft))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to load $MFT.");
    try {
        for (const CNtfsMultiFileRecord2::Extension& extension : m_mftFile.Extensions()) {
            m_mftRecords.insert(extension.number);
        }
    } catch (const std::bad_alloc&) {
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to load $MFT.");
    }
    return kStatusSuccess;
}

// A new $MFT and $MFT bitmap in free extents; on failure the new bitmap is as it was.
EngineStatus PartialStrategy::PlaceNewMft() {
    CNtfsResizeMove& e = m_engine;
    EngineStatus status =
        AllocateExtent(CeilDiv(uint64_t{e.mftBitmap.Bits()} / 8, e.bytesPerCluster), m_mftBitmapRuns);
    if (status != kStatusSuccess) return status;
    const DataRun bitmapRun = m_mftBitmapRuns.Runs().front();

    const auto release = [&](EngineStatus result) {
        e.newBitmap.ClearBits(static_cast<uint32_t>(bitmapRun.lcn), static_cast<uint32_t>(bitmapRun.count));
        m_mftBitmapRuns.Init();
        return result;
    };
    uint64_t clusters = 0;
    for (const DataRun& run : e.oldMft.Runs().Runs()) clusters += run.count;
    if (clusters == 0 || clusters > UINT32_MAX) return release(kStatusInvalidParameter);
    uint32_t maxPieces = 0;
    FreeExtentPieces pieces;
    bool beyondLongest = false;
    status = e.freeIndex->AllocateDefault(static_cast<uint32_t>(clusters), maxPieces, pieces, beyondLongest);
    if (status != kStatusSuccess) return release(status);
    if (pieces.size() > kMostMftPieces) return release(kStatusTooFragmented);
    const uint32_t recordClusters = e.bytesPerCluster >= e.recordBytes
                                        ? 1
                                        : static_cast<uint32_t>(CeilDiv(e.recordBytes, e.bytesPerCluster));
    std::vector<DataRun> runs;
    if (!PiecesToRunsLongFirst(pieces, runs, recordClusters)) return release(kStatusOutOfMemory);
    if ((status = e.freeIndex->Commit(pieces, e.newBitmap)) != kStatusSuccess) return release(status);
    m_mftRuns.Runs() = std::move(runs);
    return kStatusSuccess;
}

// The outside parts of the $MFT move like those of any file; its runs stay in the order of its VCNs.
EngineStatus PartialStrategy::PlaceMftPartial() {
    std::vector<CNtfsAttribute> merged;
    if (!m_mftFile.GetMergedAttributes(merged))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to merge the attributes of $MFT.");
    for (CNtfsAttribute& attribute : merged) {
        const uint32_t type = attribute.Type();
        // The list is laid out again with the record, in clusters of its own.
        if (type == AttributeType::kAttributeList) continue;
        bool changed = false;
        if (const EngineStatus status = m_relocation.MoveAttributeRuns(attribute, changed);
            status != kStatusSuccess) {
            return status;
        }
        if (type == AttributeType::kData && !attribute.GetRuns(m_mftRuns))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to place $MFT.");
        if (type == AttributeType::kBitmap && !attribute.IsResident() &&
            !attribute.GetRuns(m_mftBitmapRuns)) {
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to place the $MFT bitmap.");
        }
    }
    return m_mftRuns.Count() > 0 ? kStatusSuccess : kStatusMetadataStepFailed;
}

EngineStatus PartialStrategy::OpenNewMft(uint64_t mirrorLcn) {
    const DataRun& first = m_mftRuns.Runs().front();
    if (first.IsSparse()) return LogStatus(kStatusMetadataStepFailed, "%s: Failed to place $MFT.");
    m_newInfo = m_engine.SetNewVolumeInfo(static_cast<uint64_t>(first.lcn), mirrorLcn);
    return m_newMft.OpenWithRuns(m_newInfo, m_mftRuns) ? kStatusSuccess : kStatusMetadataStepFailed;
}

EngineStatus PartialStrategy::MakeWorkingBitmap() {
    const CBitArray& bitmap = m_engine.mftBitmap;
    BufferPtr buffer = bitmap.Buffer() != nullptr ? bitmap.Buffer()->Clone() : nullptr;
    if (!buffer) return kStatusOutOfMemory;
    try {
        m_working = std::make_unique<CBitArray>(std::move(buffer), bitmap.Bits());
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

void PartialStrategy::ClearWorkingBit(uint32_t number) {
    if (m_working && number < m_working->Bits()) m_working->ClearBit(number);
}

// Record 0 takes the new $MFT runs and $MFT bitmap runs. When it does not fit one record, or had an
// attribute list, it is laid out again, its first record mapping the records that hold the rest.
EngineStatus PartialStrategy::PlanMftRecord(bool allChange) {
    CNtfsResizeMove& e = m_engine;
    const auto setRuns = [&](CNtfsAttribute& attribute) {
        const uint32_t type = attribute.Type();
        if (attribute.IsResident()) return true;
        if (type == AttributeType::kData) return attribute.SetRuns(m_mftRuns);
        if (type != AttributeType::kBitmap) return true;
        if (!attribute.SetRuns(m_mftBitmapRuns)) return false;
        if (allChange) {
            const DataRun& last = m_mftBitmapRuns.Runs().back();
            const uint64_t lastVcn = last.vcn + last.count - 1;
            attribute.MutableBytes().Set(AttributeHeader::kLastVcn, lastVcn);
            attribute.MutableBytes().Set(AttributeHeader::kAllocatedSize, (lastVcn + 1) * e.bytesPerCluster);
        }
        return true;
    };

    // The $MFT's own runs are replaced; the others keep their clusters, and the list's tell the
    // rebuild which clusters it frees.
    const auto shiftOthers = [&](CNtfsFileRecord& record) {
        for (CNtfsAttribute& attribute : record.Attributes()) {
            const uint32_t type = attribute.Type();
            if (type == AttributeType::kData || type == AttributeType::kBitmap) continue;
            if (!ShiftAttributeRuns(attribute, e.delta, e.NewClusterCount(),
                                    type == AttributeType::kAttributeList)) {
                return false;
            }
        }
        return true;
    };

    std::vector<uint32_t> former;
    ClearWorkingBit(kRecordMft);
    if (!m_mftFile.Base().HasAttributeList()) {
        CNtfsFileRecord record = m_mftFile.Base();
        if (!shiftOthers(record))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to move the runs of $MFT.");
        for (CNtfsAttribute& attribute : record.Attributes()) {
            if (!setRuns(attribute))
                return LogStatus(kStatusMetadataStepFailed, "%s: Failed to give $MFT its runs.");
        }
        Bytes image;
        if (record.BuildImage(image)) return m_relocation.AddRecord(kRecordMft, std::move(record));
    } else {
        for (const CNtfsMultiFileRecord2::Extension& extension : m_mftFile.Extensions()) {
            ClearWorkingBit(extension.number);
            former.push_back(extension.number);
        }
    }

    // The list's old clusters are freed as new LCNs, so every run is converted first.
    CNtfsMultiFileRecord2 file = m_mftFile;
    bool shifted = shiftOthers(file.Base());
    for (CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
        shifted = shifted && shiftOthers(extension.record);
    }
    if (!shifted) return LogStatus(kStatusMetadataStepFailed, "%s: Failed to move the runs of $MFT.");
    const DataRunArray* bitmapRuns = m_mftBitmapRuns.Count() > 0 ? &m_mftBitmapRuns : nullptr;
    if (!RebuildMultiFileRecord(e, m_newMft, file, &m_mftRuns, bitmapRuns, true)) {
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to rebuild $MFT.");
    }
    if (!e.MftMapsOwnExtensions(file))
        return LogStatus(kStatusMetadataStepFailed, "%s: $MFT does not map its own extension records.");
    ClearWorkingBit(kRecordMft);
    for (const CNtfsMultiFileRecord2::Extension& extension : file.Extensions())
        ClearWorkingBit(extension.number);
    if (const EngineStatus status = m_relocation.AddFile(std::move(file)); status != kStatusSuccess)
        return status;

    return PlanReservedRecords(former);
}

// A reserved record that the $MFT gave up is a reserved record again.
EngineStatus PartialStrategy::PlanReservedRecords(const std::vector<uint32_t>& former) {
    CNtfsResizeMove& e = m_engine;
    for (const uint32_t number : former) {
        if (number >= kReservedRecords || e.mftBitmap.AreBitsSet(number, 1)) continue;
        CNtfsFileRecord reserved;
        if (!MakeReservedRecord(number, e.recordBytes, reserved))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to make reserved record %u.", number);
        if (const EngineStatus status = m_relocation.AddRecord(number, std::move(reserved));
            status != kStatusSuccess) {
            return status;
        }
        e.mftBitmap.SetBit(number);
    }
    return kStatusSuccess;
}

EngineStatus PartialStrategy::PlanBitmapAndBadClus() {
    CNtfsResizeMove& e = m_engine;
    CNtfsFileRecord record;
    if (!e.oldMft.ReadFileRecord(kRecordBitmap, record))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to read $Bitmap.");
    if (record.HasAttributeList()) return kStatusUnsupportedLayout;
    const uint64_t clusters = BitmapClusters();
    if (!e.UpdateFileSizes(record, m_bitmapRuns, 0, static_cast<int64_t>(clusters) - 1, e.newBitmap.Bytes(),
                           static_cast<int64_t>(clusters * e.bytesPerCluster))) {
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to place $Bitmap.");
    }
    ClearWorkingBit(kRecordBitmap);
    if (EngineStatus status = m_relocation.AddRecord(kRecordBitmap, std::move(record));
        status != kStatusSuccess) {
        return status;
    }
    if (e.newBadRuns.Count() == 0) return kStatusSuccess;
    CNtfsFileRecord badClus;
    if (!e.oldMft.ReadFileRecord(kRecordBadClus, badClus) || !e.RebuildBadClus(badClus)) {
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to rebuild $BadClus.");
    }
    ClearWorkingBit(kRecordBadClus);
    return m_relocation.AddRecord(kRecordBadClus, std::move(badClus));
}

EngineStatus PartialStrategy::PlanLogFileAndMirror() {
    CNtfsResizeMove& e = m_engine;
    CNtfsFileRecord log;
    if (!e.oldMft.ReadFileRecord(kRecordLogFile, log))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to read $LogFile.");
    if (log.HasAttributeList()) return kStatusUnsupportedLayout;
    CNtfsFileRecord mirror;
    if (!e.oldMft.ReadFileRecord(kRecordMftMirr, mirror))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to read $MFTMirr.");
    DataRunArray mirrorRuns;
    if (!mirrorRuns.Append(
            {static_cast<int64_t>(m_mirrorLcn), 0, CeilDiv(m_mirrorBytes, e.bytesPerCluster)})) {
        return kStatusOutOfMemory;
    }
    for (const auto& [record, runs] : {std::pair{&log, &m_logRuns}, std::pair{&mirror, &mirrorRuns}}) {
        for (CNtfsAttribute& attribute : record->Attributes()) {
            const bool placed = attribute.Type() == AttributeType::kData
                                    ? attribute.IsResident() || attribute.SetRuns(*runs)
                                    : ShiftAttributeRuns(attribute, e.delta, e.NewClusterCount(), false);
            if (!placed)
                return LogStatus(kStatusMetadataStepFailed, "%s: Failed to place $LogFile or $MFTMirr.");
        }
    }
    ClearWorkingBit(kRecordLogFile);
    ClearWorkingBit(kRecordMftMirr);
    if (EngineStatus status = m_relocation.AddRecord(kRecordLogFile, std::move(log));
        status != kStatusSuccess) {
        return status;
    }
    return m_relocation.AddRecord(kRecordMftMirr, std::move(mirror));
}

EngineStatus PartialStrategy::PlanRemainingRecords() {
    CNtfsResizeMove& e = m_engine;
    if (!m_working) return kStatusSuccess;
    e.oldMft.EmptyWindow();
    const uint32_t records = static_cast<uint32_t>(std::min<int64_t>(e.recordCount, m_working->Bits()));
    for (uint32_t number = 0; number < records; ++number) {
        if (!m_working->AreBitsSet(number, 1) || number == kRecordBoot) continue;
        CNtfsFileRecord record;
        if (!e.oldMft.ReadFileRecord(number, record) || !e.ShiftRecordRuns(record))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to move the runs of file record %u.",
                             number);
        Bytes image;
        if (record.BuildImage(image)) continue;
        if (number == kRecordLogFile) return kStatusTooFragmented;
        RecordHeaderBlock header{};
        if (!record.GetHeader(header))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to get the header of record %u.", number);
        const uint64_t base = ByteView(header).Get(FileRecordHeader::kBaseRecord);
        const uint32_t owner = base == 0 ? number : static_cast<uint32_t>(base & kRecordNumberMask);
        if (owner == kRecordLogFile) return kStatusTooFragmented;
        if (const EngineStatus status = m_relocation.Defer(owner); status != kStatusSuccess) return status;
    }
    return kStatusSuccess;
}

EngineStatus PartialStrategy::WriteRemainingRecords(bool allChange) {
    CNtfsResizeMove& e = m_engine;
    if (!m_working) return kStatusSuccess;
    CProgress& progress = *e.progress;
    progress.SetRange(100);
    progress.SetTotal(e.recordCount);
    uint32_t texts = 0;
    e.oldMft.EmptyWindow();
    const uint32_t records = static_cast<uint32_t>(std::min<int64_t>(e.recordCount, m_working->Bits()));
    for (uint32_t number = 0; number < records; ++number) {
        progress.Report(int64_t{number} + 1);
        if (number % 2 == 0 && !e.CheckCancel()) return kStatusCancelled;
        if (TextsDue(texts)) {
            const int percent = PercentOf(uint64_t{number} + 1, static_cast<uint64_t>(e.recordCount));
            progress.SetStatusText(
                FormatText(TEXT("Process File Record (%u/%I64d, %d%%)"), number, e.recordCount, percent)
                    .c_str());
            progress.SetShortStatus(FormatText(TEXT("Status:%d"), percent).c_str());
        }
        if (e.UserCancelled()) return kStatusCancelled;
        if (m_relocation.DeferredRecords().contains(number)) continue;
        if (!m_working->AreBitsSet(number, 1)) {
            if (allChange && !e.mftBitmap.AreBitsSet(number, 1) && !m_newMft.ZeroFileRecord(number)) {
                return LogStatus(kStatusMetadataStepFailed, "%s: Failed to zero file record %u.", number);
            }
            continue;
        }
        CNtfsFileRecord record;
        if (!e.oldMft.ReadFileRecord(number, record))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to read file record %u.", number);
        if (number != kRecordBoot && !e.ShiftRecordRuns(record))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to move the runs of file record %u.",
                             number);
        if (!m_newMft.WriteFileRecord(number, record))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to write file record %u.", number);
    }
    return kStatusSuccess;
}

EngineStatus PartialStrategy::ReadNewMirrorLcn(uint64_t& lcn) {
    m_newMft.EmptyWindow();
    CNtfsFileRecord record;
    if (!m_newMft.ReadFileRecord(kRecordMftMirr, record))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to read the new $MFTMirr record.");
    for (const CNtfsAttribute& attribute : record.Attributes()) {
        DataRunArray runs;
        if (attribute.Type() != AttributeType::kData || attribute.IsResident() || !attribute.GetRuns(runs) ||
            runs.Count() == 0 || runs.Runs().front().IsSparse()) {
            continue;
        }
        lcn = static_cast<uint64_t>(runs.Runs().front().lcn);
        return kStatusSuccess;
    }
    return LogStatus(kStatusMetadataStepFailed, "%s: The new $MFTMirr record has no runs.");
}

EngineStatus PartialStrategy::CheckMirrorIsOnePiece() const {
    const CNtfsFileRecord* mirror = m_relocation.FindRecord(kRecordMftMirr);
    if (mirror == nullptr) return kStatusSuccess;
    for (const CNtfsAttribute& attribute : mirror->Attributes()) {
        if (attribute.IsResident() || attribute.Type() != AttributeType::kData) continue;
        DataRunArray runs;
        if (!attribute.GetRuns(runs)) return kStatusMetadataStepFailed;
        int64_t next = -1;
        for (const DataRun& run : runs.Runs()) {
            if (run.IsSparse() || (next >= 0 && run.lcn != next))
                return LogStatus(kStatusNoFittingFreePieces, "%s: $MFTMirr does not fit one piece.");
            next = run.lcn + static_cast<int64_t>(run.count);
        }
    }
    return kStatusSuccess;
}

EngineStatus PartialStrategy::CopyPartiallyWithAllChange() {
    CNtfsResizeMove& e = m_engine;
    if (!e.IsShiftClusterAligned()) return kStatusInvalidParameter;
    EngineStatus status = BuildFreeExtentIndex();
    if (status != kStatusSuccess) return status;
    if ((status = LoadMft()) != kStatusSuccess) return status;
    if (PlaceNewMft() != kStatusSuccess) {
        // Too little room for a new $MFT in one place: move only what lies outside.
        e.freeIndex.reset();
        e.moveType = rmtCopyPartially;
        return CopyPartially();
    }

    CRecordAttributeReader2 reader(e.oldMft);
    int64_t mirrorBytes = 0;
    if (!reader.GetAttributeSize(kRecordMftMirr, AttributeType::kData, nullptr, mirrorBytes) ||
        mirrorBytes <= 0) {
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to get the size of $MFTMirr.");
    }
    m_mirrorBytes = static_cast<uint64_t>(mirrorBytes);
    DataRunArray mirrorRuns;
    if ((status = AllocateExtent(CeilDiv(m_mirrorBytes, e.bytesPerCluster), mirrorRuns)) != kStatusSuccess) {
        return status;
    }
    m_mirrorLcn = static_cast<uint64_t>(mirrorRuns.Runs().front().lcn);
    if ((status = OpenNewMft(m_mirrorLcn)) != kStatusSuccess) return status;
    if ((status = AllocateExtent(BitmapClusters(), m_bitmapRuns)) != kStatusSuccess) return status;
    const int64_t logClusters = e.GetRecordClusterCount(kRecordLogFile);
    if (logClusters <= 0)
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to get the clusters of $LogFile.");
    if ((status = AllocateExtent(static_cast<uint64_t>(logClusters), m_logRuns)) != kStatusSuccess)
        return status;
    if ((status = MakeWorkingBitmap()) != kStatusSuccess) return status;

    // Everything goes to free space of the old volume, which stays whole until the finishing steps: a
    // cancel until then leaves it as it was.
    m_relocation.HoldReleases();
    e.progress->SetCancelable(1);
    e.progress->SetRange(90);
    e.progress->SetTotal(e.filesToMoveCount);
    if ((status = m_relocation.PlanListedFiles(m_working.get(), m_mftRecords)) != kStatusSuccess)
        return status;
    e.progress->Report(e.filesToMoveCount);
    if ((status = PlanMftRecord(true)) != kStatusSuccess) return status;
    if ((status = PlanBitmapAndBadClus()) != kStatusSuccess) return status;
    if ((status = PlanLogFileAndMirror()) != kStatusSuccess) return status;
    if ((status = PlanRemainingRecords()) != kStatusSuccess) return status;
    if ((status = m_relocation.PlanDeferredFiles(m_newMft)) != kStatusSuccess) return status;

    if ((status = m_relocation.CopyPlanned()) != kStatusSuccess) return status;
    if ((status = WriteRemainingRecords(true)) != kStatusSuccess) return status;
    if ((status = m_relocation.WriteRecords(m_newInfo, m_newMft)) != kStatusSuccess) return status;
    m_relocation.FreeHeldClusters();

    e.progress->SetCancelable(0);
    e.progress->Report(e.recordCount);
    status = e.FinishPartialCopy(m_newInfo, m_newMft, m_mirrorLcn);
    e.freeIndex.reset();
    return status;
}

EngineStatus PartialStrategy::CopyPartially() {
    CNtfsResizeMove& e = m_engine;
    if (!e.IsShiftClusterAligned()) return kStatusInvalidParameter;
    if (!e.ReleaseRunsInNewBitmap(kRecordBitmap))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to release the clusters of $Bitmap.");
    EngineStatus status = BuildFreeExtentIndex();
    if (status != kStatusSuccess) return status;
    if (m_mftFile.Base().IsEmpty() && (status = LoadMft()) != kStatusSuccess) return status;

    // The volume is rewritten where it lies, so nothing is written until every place and every record
    // is known to fit; from the first write on, no cancel is taken.
    m_relocation.HoldReleases();
    e.progress->SetCancelable(0);
    if ((status = PlaceMftPartial()) != kStatusSuccess) return status;
    if ((status = OpenNewMft(e.oldInfo.dbr.mftMirrCluster - static_cast<uint64_t>(e.delta))) !=
        kStatusSuccess) {
        return status;
    }
    if ((status = AllocateExtent(BitmapClusters(), m_bitmapRuns)) != kStatusSuccess) return status;
    if (e.delta != 0 && (status = MakeWorkingBitmap()) != kStatusSuccess) return status;

    e.progress->SetRange(90);
    e.progress->SetTotal(e.filesToMoveCount);
    if ((status = m_relocation.PlanListedFiles(m_working.get(), m_mftRecords)) != kStatusSuccess)
        return status;
    e.progress->Report(e.filesToMoveCount);
    if ((status = CheckMirrorIsOnePiece()) != kStatusSuccess) return status;
    if ((status = PlanMftRecord(false)) != kStatusSuccess) return status;
    if ((status = PlanBitmapAndBadClus()) != kStatusSuccess) return status;
    if ((status = PlanRemainingRecords()) != kStatusSuccess) return status;
    if ((status = m_relocation.PlanDeferredFiles(m_newMft)) != kStatusSuccess) return status;

    if ((status = m_relocation.CopyPlanned()) != kStatusSuccess) return status;
    if ((status = WriteRemainingRecords(false)) != kStatusSuccess) return status;
    if ((status = m_relocation.WriteRecords(m_newInfo, m_newMft)) != kStatusSuccess) return status;
    m_relocation.FreeHeldClusters();

    uint64_t mirrorLcn = 0;
    if ((status = ReadNewMirrorLcn(mirrorLcn)) != kStatusSuccess) return status;
    e.progress->Report(e.recordCount);
    status = e.FinishPartialCopy(m_newInfo, m_newMft, mirrorLcn);
    e.freeIndex.reset();
    return status;
}

}  // namespace

EngineStatus CopyPartiallyWithAllChange(CNtfsResizeMove& engine) {
    return PartialStrategy(engine).CopyPartiallyWithAllChange();
}

EngineStatus CopyPartially(CNtfsResizeMove& engine) { return PartialStrategy(engine).CopyPartially(); }

}  // namespace lostpart::NTFSRESIZEMOVE
