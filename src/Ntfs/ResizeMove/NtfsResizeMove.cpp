/*
 * Carries out a resize or move of an NTFS volume: it opens the disk, checks the geometry, analyses
 * the volume, picks a strategy and runs it, and hands the final status to the callback. Init has
 * to succeed first, because cluster size, delta and the limits of the new volume come from it. The
 * strategies and the record code then share the engine's state. In it newBitmap counts clusters in
 * new LCNs, mftBitmap counts MFT records, and subtracting delta turns an old LCN into a new one.
 */
#include "Ntfs/ResizeMove/NtfsResizeMove.h"

#include <bit>
#include <new>

#include "Common/Log.h"
#include "Ntfs/ResizeMove/Records/RecordAttributeRW.h"
#include "Ntfs/ResizeMove/Strategies/CopyStrategies.h"
#include "Ntfs/ResizeMove/Strategies/PartialStrategies.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

constexpr uint8_t kFirstInvalidClusterByte = 240;
constexpr uint16_t kRecordInUse = 0x0001;

void SetTexts(CProgress& progress, const WCHAR* status, const WCHAR* shortStatus) {
    progress.SetStatusText(status);
    progress.SetShortStatus(shortStatus);
}

// The name is logged before the strategy starts, so the log shows which one was at work even if it
// does not return normally.
template <typename Strategy>
EngineStatus LogAndRun(const LogFormat& name, const Strategy& strategy) {
    Log(name);
    return strategy();
}

}  // namespace

// Each step runs only if the one before it succeeded, and the first failure becomes the result.
// Exceptions from the steps are turned into a status.
EngineStatus ResizeMovePartition(uint32_t disk, uint64_t oldStart, uint64_t newStart, int64_t newSize,
                                 int64_t oldSize, uint64_t hiddenSectors, IProgressCallback* callback) {
    callback->BeginOperation();
    CProgress progress(*callback);
    std::unique_ptr<CNtfsResizeMove> engine(new (std::nothrow) CNtfsResizeMove(progress));
    if (!engine) return kStatusOutOfMemory;

    EngineStatus result = kStatusSuccess;
    try {
        progress.SetCancelable(0);
        SetTexts(progress, TEXT("Analyzing volume..."), TEXT("Analysing"));
        result = engine->Init(disk, oldStart, newStart, newSize, hiddenSectors);
        if (result == kStatusSuccess) result = engine->AnalyzeVolume();
        if (result == kStatusSuccess && !engine->ChooseMoveType()) result = kStatusNotEnoughSpace;
        if (result == kStatusSuccess) {
            // A changed start counts as a move, even if the size changes too. With start and size
            // both unchanged the analysis text stays.
            if (newStart != oldStart) {
                SetTexts(progress, TEXT("Moving volume..."), TEXT("Moving volume"));
            } else if (newSize > oldSize) {
                SetTexts(progress, TEXT("Extending volume..."), TEXT("Extending volume"));
            } else if (newSize < oldSize) {
                SetTexts(progress, TEXT("Shrinking volume..."), TEXT("Shrinking volume"));
            }
            result = engine->AdjustPartition();
        }
        SetTexts(progress, TEXT(""), TEXT(""));
        // The engine is destroyed before the callback gets the result, so what it holds is
        // released by then. The path for exceptions keeps the same order.
        engine.reset();
    } catch (...) {
        engine.reset();
        result = kStatusMetadataStepFailed;
    }
    callback->SetErrorCode(result);
    return result;
}

// A shift by 64 or more is undefined for a 64-bit value, so it gives 0 clusters. Otherwise sectors
// short of a full cluster are dropped: 8388607 sectors at shift 3 make 1048575 clusters.
int64_t CNtfsResizeMove::OldClusterCount() const {
    return clusterShift >= 64 ? 0 : static_cast<int64_t>(oldInfo.dbr.totalSectors >> clusterShift);
}

// The order matters: the geometry needs the volume info, and the $Boot and $MFT sizes need the
// geometry as well as the opened old $MFT.
EngineStatus CNtfsResizeMove::Init(uint32_t diskNumber, uint64_t oldStartSector, uint64_t newStartSector,
                                   int64_t newSize, uint64_t hidden) {
    oldStart = oldStartSector;
    newStart = newStartSector;
    hiddenSectors = hidden;
    if (newSize < 1) return LogStatus(kStatusInvalidParameter, "%s: The new size is not valid.");
    // The given size includes the backup boot sector behind the volume, which the volume's own
    // count leaves out: 2048000 becomes 2047999.
    newVolumeSectors = static_cast<uint64_t>(newSize) - 1;

    if (!disk.Open(diskNumber, 0))
        return LogStatus(kStatusDiskNotOpened, "%s: Failed to open disk %d.", diskNumber);
    if (!ReadNtfsVolumeInfo(oldInfo, diskNumber, oldStart)) return kStatusNoNtfsBootSector;
    if (const EngineStatus status = TakeGeometry(); status != kStatusSuccess) return status;
    if (!oldMft.Open(oldInfo)) return kStatusNtfsInitFailed;
    recordCount = oldMft.RecordCount();
    if (const EngineStatus status = ReadBootAndMftSizes(); status != kStatusSuccess) return status;

    usedClusters = bootClusters;
    // Expressed in old LCNs: with 2 boot clusters and a delta of 100, the first cluster behind the
    // new boot area is old LCN 102.
    firstUsable = bootClusters + delta;
    // The extremes start at the wrong ends, so that the first used cluster found replaces them.
    lowestUsed = INT64_MAX;
    highestUsed = 0;
    // The copy buffer's size in sectors.
    chunk = kCopyBufferBytes / oldInfo.dbr.bytesPerSector;
    try {
        copyBuffer.assign(kCopyBufferBytes, 0);
    } catch (const std::bad_alloc&) {
        return LogStatus(kStatusOutOfMemory, "%s: Failed to allocate the copy buffer.");
    }
    // The search for free MFT records starts here, as the numbers below belong to NTFS's own
    // files.
    freeRecordHint = 15;
    cancelled = false;
    copiedClusters = 0;
    return kStatusSuccess;
}

EngineStatus CNtfsResizeMove::TakeGeometry() {
    const NtfsDbrInfo& dbr = oldInfo.dbr;
    // A geometry that no cluster arithmetic can rest on is refused before anything else.
    if (dbr.bytesPerSector == 0 || dbr.sectorsPerCluster == 0 ||
        dbr.sectorsPerCluster >= kFirstInvalidClusterByte || !std::has_single_bit(dbr.sectorsPerCluster) ||
        dbr.bytesPerSector != disk.SectorSize()) {
        return LogStatus(kStatusUnsupportedLayout, "%s: The volume's geometry is not supported.");
    }
    // Cluster 0 holds the boot sector, so neither the $MFT nor its mirror can start there.
    if (dbr.mftCluster < 1 || dbr.mftMirrCluster < 1) return kStatusInconsistentNtfs;

    sectorsPerCluster = dbr.sectorsPerCluster;
    // Gives the exact logarithm only because a power of two was required above: 8 sectors give
    // shift 3.
    clusterShift = static_cast<uint32_t>(std::countr_zero(sectorsPerCluster));
    bytesPerCluster = sectorsPerCluster * dbr.bytesPerSector;
    // A record size below one sector gives 0 here and in recordBytes; code that divides by it has
    // to allow for that.
    const uint32_t sectorsPerRecord = dbr.fileRecordSize / dbr.bytesPerSector;
    recordBytes = sectorsPerRecord * dbr.bytesPerSector;
    if (sectorsPerRecord != 0) {
        // The larger size divided by the smaller. Clusters of 8 sectors with records of 2 give 4
        // records per cluster, but when records are larger than clusters the value counts clusters
        // per record.
        recordsPerCluster = sectorsPerCluster >= sectorsPerRecord ? sectorsPerCluster / sectorsPerRecord
                                                                  : sectorsPerRecord / sectorsPerCluster;
    }

    // Both the old and the new volume lie on the disk, and no more clusters than a bit array counts;
    // a start moved by part of a cluster leaves no cluster where it was, so only a copy to a range
    // apart from the old one can take it.
    const uint64_t oldSectors = dbr.totalSectors + 1;
    const uint64_t newClusters = newVolumeSectors >> clusterShift;
    // Both lengths include the backup boot sector, which lies one sector past the volume's own
    // count.
    if (!disk.Holds(oldStart, oldSectors) || !disk.Holds(newStart, newVolumeSectors + 1)) {
        return LogStatus(kStatusInvalidParameter, "%s: The volume reaches past the end of the disk.");
    }
    // The bit arrays count in 32 bits, whole 64-bit words of them included.
    constexpr uint64_t kMostClusters = UINT32_MAX - 127;
    if (newClusters > kMostClusters || (dbr.totalSectors >> clusterShift) > kMostClusters) {
        return LogStatus(kStatusInvalidParameter, "%s: The volume has too many clusters.");
    }
    // The unsigned difference wraps on a move towards the disk's start, and the cast makes it
    // negative: from 4096 to 2048 gives -2048.
    const auto shift = static_cast<int64_t>(newStart - oldStart);
    const bool disjoint = newStart + newVolumeSectors + 1 <= oldStart || oldStart + oldSectors <= newStart;
    if (shift % static_cast<int64_t>(sectorsPerCluster) != 0 && !disjoint) {
        return LogStatus(kStatusInvalidParameter, "%s: The start moves by part of a cluster.");
    }
    // With 8 sectors per cluster, a shift of -2048 gives a delta of -256.
    delta = shift / static_cast<int64_t>(sectorsPerCluster);
    // The new volume's last cluster in old LCNs: 1000 new clusters and a delta of -256 give 743.
    lastCluster = static_cast<int64_t>(newClusters) + delta - 1;
    return kStatusSuccess;
}

// $Boot must be one run at cluster 0, which the new volume has room for; the $MFT's initialized size
// bounds the records that may be taken.
EngineStatus CNtfsResizeMove::ReadBootAndMftSizes() {
    CNtfsFileRecord boot;
    DataRunArray runs;
    if (!oldMft.ReadFileRecord(kRecordBoot, boot)) return kStatusMetadataStepFailed;
    const CNtfsAttribute* data = nullptr;
    for (const CNtfsAttribute& attribute : boot.Attributes()) {
        if (attribute.Type() == AttributeType::kData) {
            data = &attribute;
            break;
        }
    }
    if (data == nullptr || !data->GetRuns(runs) || runs.Count() != 1 || runs.Runs()[0].vcn != 0 ||
        runs.Runs()[0].lcn != 0) {
        return LogStatus(kStatusMetadataStepFailed, "%s: $Boot is not one run at cluster 0.");
    }
    bootClusters = static_cast<int64_t>(runs.Runs()[0].count);
    // At least one cluster has to remain behind the boot area.
    if (NewClusterCount() <= bootClusters) {
        return LogStatus(kStatusInvalidParameter, "%s: The new volume is smaller than its boot area.");
    }

    CNtfsFileRecord zero;
    if (!oldMft.ReadFileRecord(kRecordMft, zero)) return kStatusMetadataStepFailed;
    for (const CNtfsAttribute& attribute : zero.Attributes()) {
        if (!attribute.IsResident() && AttributeMatches(attribute.Bytes(), AttributeType::kData, nullptr)) {
            const uint64_t initialized = attribute.Bytes().Get(AttributeHeader::kInitializedSize);
            // Counts whole records and caps the count at 32 bits: 262144 initialized bytes with
            // 1024-byte records give 256. The lower bound of 1 prevents a division by zero when
            // recordBytes is 0.
            mftInitializedRecords = static_cast<uint32_t>(
                std::min<uint64_t>(initialized / std::max(recordBytes, 1U), UINT32_MAX));
            break;
        }
    }
    return kStatusSuccess;
}

EngineStatus CNtfsResizeMove::AdjustPartition() {
    Log("%s: =========== Begin adjust partition ===========");
    // The strategies that place data in free clusters at will, some of them while a cancel still
    // leaves the old volume, keep off its backup boot sector; the copies go where the choice put them.
    if (moveType == rmtOnlyHeadMove || moveType == rmtCopyPartiallyWithAllChange ||
        moveType == rmtCopyPartially) {
        HoldOldBackupBootSector();
    }
    // Stays the result if the move type matches no case below.
    EngineStatus result = kStatusNotEnoughSpace;
    switch (moveType) {
        case rmtNoMove: result = LogAndRun("%s: rmtNoMove", [this] { return NoMove(); }); break;
        case rmtOnlyHeadMove:
            result = LogAndRun("%s: rmtOnlyHeadMove", [this] { return OnlyHeadMove(); });
            break;
        case rmtCloneWhole:
            result = LogAndRun("%s: rmtCloneWhole", [this] { return CloneWhole(*this); });
            break;
        case rmtCopyAll: result = LogAndRun("%s: rmtCopyAll", [this] { return CopyAll(*this); }); break;
        case rmtCopyAndRecombine:
            result = LogAndRun("%s: rmtCopyAndRecombine", [this] { return CopyAndRecombine(*this); });
            break;
        case rmtCopyPartiallyWithAllChange:
            result = LogAndRun("%s: rmtCopyPartiallyWithAllChange",
                               [this] { return CopyPartiallyWithAllChange(*this); });
            break;
        case rmtCopyPartially:
            result = LogAndRun("%s: rmtCopyPartially", [this] { return CopyPartially(*this); });
            break;
        default: break;
    }
    Log("%s: =========== End adjust partition ===========");
    return result;
}

// Takes the distance without its sign, so both directions of a move are treated alike. A cluster
// size of 0, as before Init, counts as not aligned.
bool CNtfsResizeMove::IsShiftClusterAligned() const {
    const uint64_t shift = newStart > oldStart ? newStart - oldStart : oldStart - newStart;
    return sectorsPerCluster != 0 && shift % sectorsPerCluster == 0;
}

// Returns 0 for a record in use, 1 if the bitmap has it free or does not reach it, and 2 if the
// bitmap has it in use but it cannot be read or lacks the in-use flag. With 1, `record` is left
// untouched.
int CNtfsResizeMove::CheckMftRecordFree(uint32_t number, CNtfsFileRecord& record) {
    if (number >= mftBitmap.Bits() || !mftBitmap.AreBitsSet(number, 1)) return 1;
    if (!oldMft.ReadFileRecord(number, record)) return 2;
    RecordHeaderBlock header{};
    if (!record.GetHeader(header)) return 2;
    return (ByteView(header).Get(FileRecordHeader::kFlags) & kRecordInUse) != 0 ? 0 : 2;
}

void CNtfsResizeMove::MarkClusterRange(bool clear) {
    // The old boot area [0, boot clusters) is [-delta, boot clusters - delta) in new LCNs.
    const int64_t first = std::max<int64_t>(-delta, 0);
    // Two boot clusters and a delta of -10 give new LCNs 10 and 11. A delta of 1 leaves only
    // cluster 0, and a delta of 5 leaves nothing.
    const int64_t end = std::min<int64_t>(bootClusters - delta, NewClusterCount());
    // Comes before the test for an empty range, so the held backup cluster is released even when
    // the old boot area lies outside the new volume.
    if (clear && heldBackupCluster >= 0) {
        newBitmap.ClearBit(static_cast<uint32_t>(heldBackupCluster));
        heldBackupCluster = -1;
    }
    if (first >= end) return;
    const auto start = static_cast<uint32_t>(first);
    const auto count = static_cast<uint32_t>(end - first);
    if (clear) {
        newBitmap.ClearBits(start, count);
    } else {
        newBitmap.SetBits(start, count);
    }
}

void CNtfsResizeMove::HoldOldBackupBootSector() {
    // The backup boot sector lies directly behind the sectors that the volume counts.
    const uint64_t oldBackup = oldStart + oldInfo.dbr.totalSectors;
    // A sector ahead of the new start is not part of the new volume, and the subtraction below
    // would wrap.
    if (oldBackup < newStart) return;
    // Old start 2048, 8191 sectors and new start 1024 put the sector at 10239, which is 9215 into
    // the new volume and so in cluster 1151 at shift 3.
    const auto cluster = static_cast<int64_t>((oldBackup - newStart) >> clusterShift);
    // A bit that is already set belongs to other data. It is not recorded as held, or
    // MarkClusterRange would later clear it.
    if (cluster >= NewClusterCount() || !newBitmap.AreBitsClear(static_cast<uint32_t>(cluster), 1)) return;
    newBitmap.SetBit(static_cast<uint32_t>(cluster));
    heldBackupCluster = cluster;
}

// Calls `callback` for each run that has clusters and lets it change the run in place. The first
// status other than success ends the walk, and attributes encoded again before that keep their new
// runs.
EngineStatus CNtfsResizeMove::ForEachRun(CNtfsFileRecord& record, const RunCallback& callback, bool* changed,
                                         bool reencode) {
    for (CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.IsResident()) continue;
        DataRunArray runs;
        if (!attribute.GetRuns(runs)) return kStatusInconsistentNtfs;
        const DataRunArray before = runs;
        for (DataRun& run : runs.Runs()) {
            if (run.IsSparse()) continue;
            if (const EngineStatus status = callback(run); status != kStatusSuccess) return status;
        }
        // Only ever set to true, so a caller can use one flag over several records and must clear
        // it first.
        if (changed != nullptr && before.Runs() != runs.Runs()) *changed = true;
        // Without `reencode` the changed runs are dropped and the record stays as it was, while
        // `changed` still reports a difference.
        if (reencode && !attribute.SetRuns(runs)) return kStatusMetadataStepFailed;
    }
    return kStatusSuccess;
}

// Turns the record's old LCNs into new ones. It must run once per record, as a second call would
// shift the runs again.
bool CNtfsResizeMove::ShiftRecordRuns(CNtfsFileRecord& record) {
    if (delta == 0) return true;
    return ForEachRun(
               record,
               [this](DataRun& run) {
                   run.lcn -= delta;
                   // A negative result means that the run starts ahead of the new volume: old LCN
                   // 1000 with a delta of 256 becomes 744, but old LCN 200 fails.
                   return run.lcn < 0 ? kStatusInconsistentNtfs : kStatusSuccess;
               },
               nullptr, true) == kStatusSuccess;
}

// Gives the first unnamed non-resident $DATA its new runs, VCN range and sizes, and updates the
// size copies in $FILE_NAME. Returns false if there is no such $DATA, even though $FILE_NAME may
// have been changed by then.
bool CNtfsResizeMove::UpdateFileSizes(CNtfsFileRecord& record, const DataRunArray& runs, int64_t startVcn,
                                      int64_t lastVcn, int64_t dataSize, int64_t allocatedSize) {
    using namespace AttributeHeader;
    constexpr Field<uint64_t> kFileNameAllocated{0x28};
    constexpr Field<uint64_t> kFileNameReal{0x30};
    bool data = false;
    for (CNtfsAttribute& attribute : record.Attributes()) {
        const MutableByteView bytes = attribute.MutableBytes();
        const bool unnamed = ByteView(bytes).Get(kNameLength) == 0;
        if (attribute.Type() == AttributeType::kData && unnamed && !attribute.IsResident() && !data) {
            if (!attribute.SetRuns(runs)) return false;
            // A new view is needed, because the one taken before SetRuns may no longer match the
            // attribute's bytes.
            const MutableByteView rebuilt = attribute.MutableBytes();
            rebuilt.Set(kStartingVcn, static_cast<uint64_t>(startVcn));
            rebuilt.Set(kLastVcn, static_cast<uint64_t>(lastVcn));
            rebuilt.Set(kAllocatedSize, static_cast<uint64_t>(allocatedSize));
            rebuilt.Set(kRealSize, static_cast<uint64_t>(dataSize));
            rebuilt.Set(kInitializedSize, static_cast<uint64_t>(dataSize));
            data = true;
        } else if (attribute.Type() == AttributeType::kFileName && unnamed && attribute.IsResident()) {
            const uint16_t offset = ByteView(bytes).Get(kValueOffset);
            // The real size is the later of the two fields, so room for it covers the allocated
            // size too.
            if (!bytes.Has(offset + kFileNameReal.offset, 8)) return false;
            bytes.Set(Field<uint64_t>{offset + kFileNameAllocated.offset},
                      static_cast<uint64_t>(allocatedSize));
            bytes.Set(Field<uint64_t>{offset + kFileNameReal.offset}, static_cast<uint64_t>(dataSize));
        }
    }
    return data;
}

bool CNtfsResizeMove::AllocMftRecordNumber(uint32_t& number) {
    // A number must lie within the $MFT, within its bitmap and within its initialized part, so the
    // smallest of the three counts.
    const auto limit = static_cast<uint32_t>(
        std::min<int64_t>({recordCount, int64_t{mftBitmap.Bits()}, int64_t{mftInitializedRecords}}));
    // The second round starts again at 15, for the case that the first clear bit after the hint
    // lies at or past the limit while a lower number is free.
    for (const uint32_t hint : {freeRecordHint, uint32_t{15}}) {
        const uint32_t bit = mftBitmap.FindClearBits(1, hint);
        if (bit == CBitArray::kNotFound) return false;
        if (bit < limit) {
            // Marked at once, so that the next call cannot give out the same number.
            mftBitmap.SetBit(bit);
            number = bit;
            freeRecordHint = bit + 1;
            return true;
        }
    }
    return false;
}

// Frees the numbers but leaves the file's extension list alone; the caller empties it.
bool CNtfsResizeMove::FreeExtensionRecords(CExtendMFT2& mft, CNtfsMultiFileRecord2& file) {
    for (const CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
        mftBitmap.ClearBit(extension.number);
        // Lowering the hint lets the next search find the freed numbers.
        freeRecordHint = std::min(freeRecordHint, extension.number);
        // With a pending list the records are only noted here and keep their contents on disk for
        // now.
        if (pendingZeroes != nullptr) {
            try {
                pendingZeroes->push_back(extension.number);
            } catch (const std::bad_alloc&) {
                return false;
            }
        } else if (!mft.ZeroFileRecord(extension.number)) {
            return false;
        }
    }
    return true;
}

// Adds up the VCN ranges of the non-resident attributes in this one record, sparse parts included;
// -1 means that it could not be read.
int64_t CNtfsResizeMove::GetRecordClusterCount(uint32_t number) {
    CNtfsFileRecord record;
    if (!oldMft.ReadFileRecord(number, record)) return -1;
    int64_t clusters = 0;
    for (const CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.IsResident()) continue;
        const ByteView bytes = attribute.Bytes();
        // VCNs 0 to 15 give 16 clusters. The signed casts make an empty attribute, whose last VCN
        // is stored as -1, count as 0.
        clusters += static_cast<int64_t>(bytes.Get(AttributeHeader::kLastVcn)) -
                    static_cast<int64_t>(bytes.Get(AttributeHeader::kStartingVcn)) + 1;
    }
    return clusters;
}

NtfsVolumeInfo CNtfsResizeMove::SetNewVolumeInfo(uint64_t mftLcn, uint64_t mftMirrLcn) const {
    return MakeMovedVolumeInfo(oldInfo, mftLcn, mftMirrLcn, newStart, newVolumeSectors);
}

}  // namespace lostpart::NTFSRESIZEMOVE
