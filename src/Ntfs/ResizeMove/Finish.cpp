// The steps that make the new volume's metadata agree with where everything now lies: the $MFT's
// record bitmap, an emptied $LogFile, $BadClus, $Bitmap, $Boot, $MFTMirr and the backup boot sector.
#include <algorithm>

#include "Ntfs/Records/NtfsDbr.h"
#include "Ntfs/ResizeMove/NtfsResizeMove.h"
#include "Ntfs/ResizeMove/Records/RecordAttributeRW.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// The whole value of the unnamed attribute, or `size` bytes of it when size is not negative.
bool ReadValue(CExtendMFT2& mft, uint32_t record, uint32_t type, Bytes& value, int64_t size = -1) {
    // A negative size means the caller gave none, so the reader puts the stored size in its place.
    // A caller's own size limits the read to the front of the value, as when only the mirrored
    // records of the $MFT are wanted.
    CRecordAttributeReader2 reader(mft);
    if (size < 0 && !reader.GetAttributeSize(record, type, nullptr, size)) return false;
    // A size still negative here would turn into a huge unsigned number in the cast below.
    if (size < 0) return false;
    try {
        value.assign(static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // An empty value counts as read, with value left empty and no call to the reader.
    return size == 0 || reader.ReadAttribute(record, type, nullptr, value, 0);
}

bool WriteValue(CExtendMFT2& mft, uint32_t record, uint32_t type, ByteView value) {
    CRecordAttributeWriter2 writer(mft);
    return writer.WriteAttribute(record, type, nullptr, value, 0);
}

// Failure is -1 and an empty value is 0, so callers that need content test for a size above 0.
int64_t ValueSize(CExtendMFT2& mft, uint32_t record, uint32_t type) {
    CRecordAttributeReader2 reader(mft);
    int64_t size = -1;
    return reader.GetAttributeSize(record, type, nullptr, size) ? size : -1;
}

// Resident $DATA is passed over because callers want its runs. The pointer leads into the record's
// own attributes, so it is good only while the record lives and its attribute list stays as it is;
// null means no match.
CNtfsAttribute* FindUnnamedData(CNtfsFileRecord& record) {
    for (CNtfsAttribute& attribute : record.Attributes()) {
        if (!attribute.IsResident() && AttributeMatches(attribute.Bytes(), AttributeType::kData, nullptr)) {
            return &attribute;
        }
    }
    return nullptr;
}

EngineStatus Check(bool done) { return done ? kStatusSuccess : kStatusMetadataStepFailed; }

}  // namespace

// Fills every allocated cluster of $LogFile with 0xFF, which NTFS takes as an empty log, so no old
// entry is replayed against clusters that have moved. The runs come from mft and must count from
// startSector. The merged attributes are used because the runs may be spread over extension
// records.
bool CNtfsResizeMove::ResetLogFile(CExtendMFT2& mft, uint64_t startSector) {
    CNtfsMultiFileRecord2 file;
    std::vector<CNtfsAttribute> merged;
    if (!file.Load(mft, kRecordLogFile) || !file.GetMergedAttributes(merged)) return false;
    DataRunArray runs;
    bool found = false;
    for (const CNtfsAttribute& attribute : merged) {
        if (!attribute.IsResident() && AttributeMatches(attribute.Bytes(), AttributeType::kData, nullptr) &&
            attribute.GetRuns(runs)) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    // The shared copy buffer loses its contents here, so nothing still waiting to be written may
    // be in it.
    std::fill(copyBuffer.begin(), copyBuffer.end(), uint8_t{0xFF});
    for (const DataRun& run : runs.Runs()) {
        // A sparse run has no clusters on the disk to overwrite.
        if (run.IsSparse()) continue;
        // Clusters become sectors by a shift: with clusterShift 3 and startSector 2048, LCN 100 is
        // sector 2048 + 800 = 2848, and a run of 5 clusters is 40 sectors, written in pieces of at
        // most chunk.
        uint64_t sector = startSector + (static_cast<uint64_t>(run.lcn) << clusterShift);
        uint64_t left = run.count << clusterShift;
        while (left > 0) {
            const auto piece = static_cast<uint32_t>(std::min<uint64_t>(left, chunk));
            if (!WriteFromBuffer(sector, piece)) return false;
            sector += piece;
            left -= piece;
        }
    }
    return true;
}

// Changes only the record in memory; the caller writes it. The $Bad stream spans the whole new
// volume whatever runs it holds, so its sizes follow the cluster count: 1000 clusters of 4096
// bytes give last VCN 999 and 4096000 bytes allocated and real. The initialized size stays 0
// because nothing in the stream is ever stored data.
bool CNtfsResizeMove::RebuildBadClus(CNtfsFileRecord& record) {
    using namespace AttributeHeader;
    const auto clusters = static_cast<uint64_t>(NewClusterCount());
    for (CNtfsAttribute& attribute : record.Attributes()) {
        if (attribute.IsResident() || !AttributeMatches(attribute.Bytes(), AttributeType::kData, u"$Bad"))
            continue;
        if (!attribute.SetRuns(newBadRuns)) return false;
        // Taken after SetRuns, so that the view covers the attribute with its new runs.
        const MutableByteView bytes = attribute.MutableBytes();
        bytes.Set(kStartingVcn, 0);
        bytes.Set(kLastVcn, clusters - 1);
        bytes.Set(kAllocatedSize, clusters * bytesPerCluster);
        bytes.Set(kRealSize, clusters * bytesPerCluster);
        bytes.Set(kInitializedSize, 0);
        Bytes image;
        // Building the image fails when the new runs no longer fit the record; parsing it back
        // leaves the record in step with the bytes that will be written.
        return record.BuildImage(image) && record.Parse(image);
    }
    return false;
}

// The record is taken from the old $MFT and written to the new one. Without bad runs in the new
// volume nothing is written here.
bool CNtfsResizeMove::WriteBadClus(CExtendMFT2& mft) {
    if (newBadRuns.Count() == 0) return true;
    CNtfsFileRecord record;
    oldMft.EmptyWindow();
    return oldMft.ReadFileRecord(kRecordBadClus, record) && RebuildBadClus(record) &&
           mft.WriteFileRecord(kRecordBadClus, record);
}

// Works in two stages: when the bitmap's byte size changes, $Bitmap gets a fitting allocation and
// new sizes in its record; then the bits are saved into it. The allocation must come first,
// because it changes the very bits that are saved. changed tells the caller that the record was
// rewritten, which matters if $MFTMirr holds a copy of it.
bool CNtfsResizeMove::RewriteBitmapFile(const NtfsVolumeInfo&, CExtendMFT2& mft, bool force, bool& changed,
                                        const DataRunArray* oldMftRuns) {
    mft.EmptyWindow();
    const uint32_t newBytes = newBitmap.Bytes();
    if (oldBitmap.Bytes() != newBytes) {
        CNtfsFileRecord record;
        if (!mft.ReadFileRecord(kRecordBitmap, record)) return false;
        CNtfsAttribute* data = FindUnnamedData(record);
        DataRunArray runs;
        if (data == nullptr || !data->GetRuns(runs)) return false;
        // Rounded up: 10000 bytes in clusters of 4096 need 3.
        const uint64_t clusters = (uint64_t{newBytes} + bytesPerCluster - 1) / bytesPerCluster;
        uint64_t held = 0;
        for (const DataRun& run : runs.Runs()) held += run.count;
        // The clusters that $Bitmap holds, not those its size asks for, decide whether it must move.
        if (held != clusters) {
            // The old clusters are released before the search, so the new place may overlap them.
            // Runs are cut at the new volume's end: with 1000 bits, a run of 20 at LCN 990 clears
            // only 10. The new place must be a single free run.
            for (const DataRun& run : runs.Runs()) {
                if (run.IsSparse() || run.lcn >= int64_t{newBitmap.Bits()}) continue;
                const auto count =
                    static_cast<uint32_t>(std::min<uint64_t>(run.count, newBitmap.Bits() - run.lcn));
                newBitmap.ClearBits(static_cast<uint32_t>(run.lcn), count);
                if (trackBitmap) trackBitmap->ClearBits(static_cast<uint32_t>(run.lcn), count);
            }
            const uint32_t start = newBitmap.FindClearBits(static_cast<uint32_t>(clusters), 0);
            if (start == CBitArray::kNotFound) return false;
            newBitmap.SetBits(start, static_cast<uint32_t>(clusters));
            if (trackBitmap) trackBitmap->SetBits(start, static_cast<uint32_t>(clusters));
            runs.Init();
            if (!runs.Append({start, 0, clusters})) return false;
        }
        // Runs when the allocation stayed as well, since the byte size differs even if the cluster
        // count does not.
        if (!UpdateFileSizes(record, runs, 0, static_cast<int64_t>(clusters) - 1, newBytes,
                             static_cast<int64_t>(clusters * bytesPerCluster)) ||
            !mft.WriteFileRecord(kRecordBitmap, record)) {
            return false;
        }
        changed = true;
    }
    // Old bad clusters are marked used in the old $Bitmap wherever they lie; when any existed, the
    // bitmap is written again so that those the new volume drops are free and those it keeps used.
    if (!force && !oldBadHadRuns && NewClusterCount() == OldClusterCount()) return true;

    MarkClusterRange(true);
    newBitmap.SetBits(0, static_cast<uint32_t>(bootClusters));
    mft.EmptyWindow();
    // When a track bitmap exists, it is what reaches the disk, which is why the changes above are
    // made in both. The old $MFT runs are then not looked at.
    if (trackBitmap) return SaveBitArrayToAttribute(*trackBitmap, mft, kRecordBitmap, AttributeType::kData);
    if (oldMftRuns != nullptr) {
        for (const DataRun& run : oldMftRuns->Runs()) {
            // Old runs carry old cluster numbers, so they are clipped in those and only then
            // shifted by delta. With delta 100 and lastCluster 503, a run of 8 at LCN 500 becomes
            // 500 to 503 and clears four bits from 400.
            const int64_t first = std::max<int64_t>(run.lcn, firstUsable);
            const int64_t last =
                std::min<int64_t>(run.lcn + static_cast<int64_t>(run.count) - 1, lastCluster);
            if (run.IsSparse() || first > last) continue;
            newBitmap.ClearBits(static_cast<uint32_t>(first - delta),
                                static_cast<uint32_t>(last - first + 1));
        }
    }
    return SaveBitArrayToAttribute(newBitmap, mft, kRecordBitmap, AttributeType::kData);
}

// Takes the whole of $Boot from the old volume, changes four fields of its first sector and writes
// it where the new $MFT places $Boot. The write is skipped only if the start has not moved and all
// four fields already agree.
bool CNtfsResizeMove::CopyBootFile(const NtfsVolumeInfo& info, CExtendMFT2& mft) {
    using namespace NtfsBootSector;
    oldMft.EmptyWindow();
    mft.EmptyWindow();
    Bytes boot;
    if (!ReadValue(oldMft, kRecordBoot, AttributeType::kData, boot)) return false;
    // A view over boot itself, so each Set below changes the bytes that WriteValue stores.
    const MutableByteView sector(boot);
    if (delta == 0 && sector.Get(kMftCluster) == info.dbr.mftCluster &&
        sector.Get(kMftMirrCluster) == info.dbr.mftMirrCluster &&
        sector.Get(kHiddenSectors) == static_cast<uint32_t>(hiddenSectors) &&
        sector.Get(kTotalSectors) == newVolumeSectors) {
        return true;
    }
    sector.Set(kMftCluster, info.dbr.mftCluster);
    sector.Set(kMftMirrCluster, info.dbr.mftMirrCluster);
    sector.Set(kHiddenSectors, static_cast<uint32_t>(hiddenSectors));
    sector.Set(kTotalSectors, newVolumeSectors);
    return WriteValue(mft, kRecordBoot, AttributeType::kData, boot);
}

// Copies as many bytes from the front of the $MFT as $MFTMirr holds: 4096 bytes with 1024-byte
// records are records 0 to 3. It must follow the last change to any of those records, or the two
// would differ.
bool CNtfsResizeMove::UpdateMftMirror(const NtfsVolumeInfo&, CExtendMFT2& mft) {
    mft.EmptyWindow();
    const int64_t size = ValueSize(mft, kRecordMftMirr, AttributeType::kData);
    Bytes records;
    return size > 0 && ReadValue(mft, kRecordMft, AttributeType::kData, records, size) &&
           WriteValue(mft, kRecordMftMirr, AttributeType::kData, records);
}

// Records count from 0, so the mirror includes record n exactly when it holds more than n. A
// mirror of 4096 bytes with 1024-byte records holds 4, so the answer for 6 is false.
bool CNtfsResizeMove::MftMirrHoldsMoreThan(const NtfsVolumeInfo& info, CExtendMFT2& mft, uint32_t records) {
    mft.EmptyWindow();
    const int64_t size = ValueSize(mft, kRecordMftMirr, AttributeType::kData);
    return size > 0 && info.dbr.fileRecordSize != 0 && size / info.dbr.fileRecordSize > records;
}

// Both bitmaps get the same marks, since either may be the one that is saved. The bad runs are
// already in the new volume's numbering.
void CNtfsResizeMove::MarkSystemAreasUsed() {
    const auto boot = static_cast<uint32_t>(bootClusters);
    newBitmap.SetBits(0, boot);
    if (trackBitmap) trackBitmap->SetBits(0, boot);
    for (const DataRun& run : newBadRuns.Runs()) {
        if (run.IsSparse()) continue;
        newBitmap.SetBits(static_cast<uint32_t>(run.lcn), static_cast<uint32_t>(run.count));
        if (trackBitmap)
            trackBitmap->SetBits(static_cast<uint32_t>(run.lcn), static_cast<uint32_t>(run.count));
    }
}

// Covers the runs of this one record; those in extension records need a call for each. Clusters
// outside the old range from firstUsable to lastCluster have no bit in the new bitmap and are left
// out.
bool CNtfsResizeMove::ReleaseRunsInNewBitmap(uint32_t number) {
    CNtfsFileRecord record;
    if (!oldMft.ReadFileRecord(number, record)) return false;
    return ForEachRun(
               record,
               [this](DataRun& run) {
                   const int64_t first = std::max<int64_t>(run.lcn, firstUsable);
                   const int64_t last =
                       std::min<int64_t>(run.lcn + static_cast<int64_t>(run.count) - 1, lastCluster);
                   if (first <= last) {
                       newBitmap.ClearBits(static_cast<uint32_t>(first - delta),
                                           static_cast<uint32_t>(last - first + 1));
                   }
                   return kStatusSuccess;
               },
               nullptr, false) == kStatusSuccess;
}

// The backup goes into the sector just after those the boot sector counts: start 2048 with 1000000
// sectors puts it at 1002048. It is read back through the new $MFT, so $Boot must already be
// written.
bool CNtfsResizeMove::WriteBackupBootSector(CExtendMFT2& mft) {
    Bytes boot;
    mft.EmptyWindow();
    if (!ReadValue(mft, kRecordBoot, AttributeType::kData, boot) || boot.size() < BytesPerSector())
        return false;
    return disk.Write(ByteView(boot).Sub(0, BytesPerSector()), newStart + newVolumeSectors) ||
           Fail("%s: Failed to write the backup boot sector.");
}

// The first failing step ends the sequence. Record changes come before the mirror, and $Boot
// before its backup, because each copy is made from the finished original.
EngineStatus CNtfsResizeMove::FinishSystemFiles(const NtfsVolumeInfo& info, CExtendMFT2& mft) {
    bool changed = false;
    if (!ResetLogFile(mft, newStart) || !WriteBadClus(mft) ||
        !RewriteBitmapFile(info, mft, moveType != rmtCloneWhole, changed, nullptr) ||
        !CopyBootFile(info, mft)) {
        return kStatusMetadataStepFailed;
    }
    // The two full copies always refresh the mirror. Otherwise it matters only if it reaches a
    // record rewritten above: 6 is $Bitmap, 8 is $BadClus.
    const bool mirror = moveType == rmtCopyAll || moveType == rmtCopyAndRecombine ||
                        (changed && MftMirrHoldsMoreThan(info, mft, 6)) || MftMirrHoldsMoreThan(info, mft, 8);
    if (mirror && !UpdateMftMirror(info, mft)) return kStatusMetadataStepFailed;
    return Check(WriteBackupBootSector(mft));
}

// Has no $BadClus step, because the moves that end here write that record themselves beforehand.
// They may also have rewritten any record, so the mirror is always refreshed.
EngineStatus CNtfsResizeMove::WriteMftBitmapAndSystemFiles(const NtfsVolumeInfo& info, CExtendMFT2& mft,
                                                           const DataRunArray* oldMftRuns) {
    bool changed = false;
    if (!SaveBitArrayToAttribute(mftBitmap, mft, kRecordMft, AttributeType::kBitmap) ||
        !ResetLogFile(mft, newStart) || !RewriteBitmapFile(info, mft, delta != 0, changed, oldMftRuns) ||
        !CopyBootFile(info, mft) || !UpdateMftMirror(info, mft)) {
        return kStatusMetadataStepFailed;
    }
    return Check(WriteBackupBootSector(mft));
}

// Unlike the other endings, this one saves newBitmap directly, always writes $Boot, and takes the
// mirror's place from newMftMirrLcn instead of from info.
EngineStatus CNtfsResizeMove::FinishPartialCopy(const NtfsVolumeInfo& info, CExtendMFT2& mft,
                                                uint64_t newMftMirrLcn) {
    using namespace NtfsBootSector;
    if (!SaveBitArrayToAttribute(mftBitmap, mft, kRecordMft, AttributeType::kBitmap))
        return kStatusMetadataStepFailed;
    // In this move the old places of the $MFT, $MFTMirr, $Bitmap and $LogFile are given up, so
    // their clusters become free in the new bitmap.
    if (moveType == rmtCopyPartiallyWithAllChange) {
        CNtfsMultiFileRecord2 old;
        oldMft.EmptyWindow();
        if (!old.Load(oldMft, kRecordMft) || !ReleaseRunsInNewBitmap(kRecordMft))
            return kStatusMetadataStepFailed;
        // The base record may list only part of the $MFT's runs; the rest are in its extension
        // records.
        for (const CNtfsMultiFileRecord2::Extension& extension : old.Extensions()) {
            if (!ReleaseRunsInNewBitmap(extension.number)) return kStatusMetadataStepFailed;
        }
        for (const uint32_t number : {kRecordMftMirr, kRecordBitmap, kRecordLogFile}) {
            if (!ReleaseRunsInNewBitmap(number)) return kStatusMetadataStepFailed;
        }
    }
    // Comes after the releases, so that none of them can leave the boot clusters marked free.
    MarkClusterRange(true);
    newBitmap.SetBits(0, static_cast<uint32_t>(bootClusters));
    if (!SaveBitArrayToAttribute(newBitmap, mft, kRecordBitmap, AttributeType::kData) ||
        !ResetLogFile(mft, newStart)) {
        return kStatusMetadataStepFailed;
    }

    mft.EmptyWindow();
    // The size comes from the old $MFTMirr, while the records come from the new $MFT, by now with
    // its own bitmap saved.
    const int64_t mirrorSize = ValueSize(oldMft, kRecordMftMirr, AttributeType::kData);
    Bytes records;
    if (mirrorSize <= 0 || !ReadValue(mft, kRecordMft, AttributeType::kData, records, mirrorSize) ||
        !WriteValue(mft, kRecordMftMirr, AttributeType::kData, records)) {
        return kStatusMetadataStepFailed;
    }
    Bytes boot;
    if (!ReadValue(oldMft, kRecordBoot, AttributeType::kData, boot)) return kStatusMetadataStepFailed;
    const MutableByteView sector(boot);
    sector.Set(kMftCluster, info.dbr.mftCluster);
    sector.Set(kMftMirrCluster, newMftMirrLcn);
    sector.Set(kHiddenSectors, static_cast<uint32_t>(hiddenSectors));
    sector.Set(kTotalSectors, newVolumeSectors);
    if (!WriteValue(mft, kRecordBoot, AttributeType::kData, boot)) return kStatusMetadataStepFailed;
    return Check(WriteBackupBootSector(mft));
}

}  // namespace lostpart::NTFSRESIZEMOVE
