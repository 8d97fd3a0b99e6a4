#include "Ntfs/Relocate/Relocation.h"

#include <algorithm>

#include "Engine/FormatSize.h"
#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/MftRunCache.h"
#include "Ntfs/Records/NtfsDbr.h"
#include "Ntfs/Relocate/MftBitmap.h"
#include "Ntfs/Relocate/Preconditions.h"
#include "Ntfs/Relocate/RebuiltRecord.h"

namespace lostpart {
namespace {

constexpr uint64_t kMftRecord = 0;
constexpr uint64_t kMirrorRecord = 1;
constexpr uint64_t kLogFileRecord = 2;
constexpr uint64_t kBitmapRecord = 6;
constexpr uint64_t kBootRecord = 7;
constexpr uint64_t kBadClusRecord = 8;
// $MFT's first extent holds at least the system records, so that they can be found from the boot sector.
constexpr uint64_t kFirstExtentRecords = 16;
constexpr uint64_t kMirrorRecords = 4;
constexpr uint64_t kPieceBytes = 8 * kMiB;
// $Boot: the boot sector and the loader after it, at the volume's start whatever $Bitmap says.
constexpr uint64_t kBootBytes = 8192;

bool Contains(const std::vector<uint64_t>& list, uint64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

void AddOnce(std::vector<uint64_t>& list, uint64_t value) {
    if (!Contains(list, value)) list.push_back(value);
}

std::vector<DataRun> WithVcns(std::vector<DataRun> runs, uint64_t firstVcn) {
    for (DataRun& run : runs) {
        run.vcn = firstVcn;
        firstVcn += run.count;
    }
    return runs;
}

// The runs of a non-resident attribute; nothing when its mapping pairs do not decode.
std::optional<std::vector<DataRun>> RunsOf(ByteView attribute) {
    CDataRunList list;
    if (!list.Init(attribute) || !list.Decode()) return {};
    return list.Runs();
}

template <typename Visit>
bool ForEachAttribute(CMftFile& file, Visit visit) {
    for (ByteView attribute = file.FindFirstAttribute(); !attribute.empty();
         attribute = file.FindNextAttribute()) {
        if (!visit(attribute)) return false;
    }
    return true;
}

// Whether every run of a record's non-resident attributes lies inside a volume of so many clusters.
bool RunsInside(CMft& mft, uint64_t record, uint64_t total) {
    CMftFile file;
    if (!mft.ReadFileRecord(record, file) || !file.IsValid()) return false;
    file.SetSingleRecord();
    return ForEachAttribute(file, [&](ByteView attribute) {
        if (IsResident(attribute)) return true;
        const auto runs = RunsOf(attribute);
        if (!runs) return false;
        return std::all_of(runs->begin(), runs->end(), [&](const DataRun& run) {
            const auto lcn = static_cast<uint64_t>(run.lcn);
            return run.IsSparse() || (lcn < total && run.count <= total - lcn);
        });
    });
}

}  // namespace

int NtfsRelocation::Run(const RelocationRequest& request) {
    m_request = request;
    m_meter.BeginPhase(0.01);
    m_meter.SetCancelable(true);
    m_meter.Advance(100);
    ClearMftRunCache();
    const bool done = [&] {
        if (!Prepare()) return false;
        m_meter.SetTexts(m_request.quickMove ? TEXT("Analyzing partition...") : TEXT("Analyzing volume..."),
                         TEXT("Analysing"));
        return m_request.quickMove || m_newTotal < m_oldTotal ? Shrink() : Expand();
    }();
    ClearMftRunCache();
    m_combiner.reset();
    m_source.Close();
    m_target.Close();
    if (!done) return 0;
    m_meter.Host().SetProgress(100);
    m_meter.ClearTexts();
    return 1;
}

// Everything that the request and the volume can refuse is refused here, before the first write.
bool NtfsRelocation::Prepare() {
    const RelocationRequest& r = m_request;
    const bool borrowed = IsValidHandle(r.volume);
    const bool opened = borrowed     ? m_source.Borrow(r.volume, 0)
                        : r.toTarget ? m_source.OpenForReading(r.disk, r.start)
                                     : m_source.Open(r.disk, r.start);
    if (!opened) return m_meter.Fail(kStatusDiskNotOpened, "%s: Failed to open disk %d.", r.disk);
    if (r.toTarget && !m_target.Open(r.targetDisk, r.targetStart))
        return m_meter.Fail(kStatusDiskNotOpened, "%s: Failed to open disk %d.", r.targetDisk);
    if (r.quickMove && !m_target.Open(r.disk, r.newStart))
        return m_meter.Fail(kStatusDiskNotOpened, "%s: Failed to open disk %d.", r.disk);
    const CDiskIO& output = Output();

    const auto boot = ReadVolumeBoot(m_source, m_meter);
    if (!boot || !CheckSectorsPerCluster(r.sectorsPerCluster, *boot, m_meter) ||
        !CheckSectorSizes(m_source, output, *boot, m_meter))
        return false;
    m_boot = *boot;
    m_spc = r.sectorsPerCluster;
    m_bps = boot->bytesPerSector;
    m_recordSize = boot->fileRecordSize;
    if (!IsSupportedRecordSize(m_recordSize) || m_recordSize % m_bps != 0)
        return m_meter.Fail(kStatusInvalidParameter, "%s: Invalid file record size: %d", m_recordSize);
    m_oldTotal = boot->totalSectors / m_spc;
    if (r.newSectors < 2 || m_oldTotal == 0 || m_oldTotal > UINT32_MAX)
        return m_meter.Fail(kStatusInvalidParameter, "%s: Invalid volume size.");
    m_newTotal = r.quickMove ? m_oldTotal : (r.newSectors - 1) / m_spc;
    if (m_newTotal > UINT32_MAX) return m_meter.Fail(kStatusInvalidParameter, "%s: Invalid volume size.");
    m_zoneFirst = std::min(m_newTotal, m_oldTotal);
    m_zoneEnd = m_oldTotal;
    const uint64_t volumeEnd = boot->totalSectors;
    const uint64_t newReach = r.quickMove ? std::max(r.newSectors, volumeEnd) : r.newSectors;
    if (!CheckReach(m_source, boot->totalSectors, "source", m_meter) ||
        !CheckReach(output, newReach, "target", m_meter))
        return false;
    if (r.toTarget && !borrowed && r.disk == r.targetDisk && r.start < r.targetStart + r.newSectors &&
        r.targetStart < r.start + std::max(r.oldSectors, boot->totalSectors + 1))
        return m_meter.Fail(kStatusInvalidParameter, "%s: The target overlaps the source.");

    m_combiner.emplace(output);
    if (!m_mft.Init(r.disk, r.start, true, false, r.volume))
        return m_meter.Fail(kStatusNtfsInitFailed, "%s: Initialize $MFT to fail.");
    if (r.quickMove && !PrepareQuickMove()) return false;
    if (!RefuseUnsupported() || !CollectSpecialRecords()) return false;
    if (r.quickMove) KeepStayingBadRuns();
    return true;
}

// The shift, the clusters that leave, and the boot area that is written at the new start.
bool NtfsRelocation::PrepareQuickMove() {
    const RelocationRequest& r = m_request;
    CMftFile boot;
    if (!LoadRecord(kBootRecord, boot)) return false;
    boot.SetSingleRecord();
    uint64_t bootClusters = 0;
    bool atStart = true;
    const bool counted = ForEachAttribute(boot, [&](ByteView attribute) {
        if (IsResident(attribute) || AttributeTypeOf(attribute) != AttributeType::kData) return true;
        const auto runs = DecodeRuns(kBootRecord, attribute);
        if (!runs) return false;
        for (const DataRun& run : *runs) {
            if (run.IsSparse()) continue;
            atStart = atStart && static_cast<uint64_t>(run.lcn) == bootClusters;
            bootClusters += run.count;
        }
        return true;
    });
    if (!counted) return false;
    // The boot area is written anew at the new cluster 0, and $Boot's record is left as it is.
    if (!atStart) return m_meter.Fail(kStatusUnsupportedLayout, "%s: $Boot does not begin the volume.");
    const uint64_t distance = r.start > r.newStart ? r.start - r.newStart : r.newStart - r.start;
    if (distance % m_spc != 0)
        return m_meter.Fail(kStatusInvalidParameter, "%s: The start sector of the partition moved is wrong.");
    // The new boot area must not reach over the present one, which is read before anything is written.
    if (bootClusters == 0 || bootClusters >= m_oldTotal || bootClusters * ClusterBytes() > kPieceBytes)
        return m_meter.Fail(kStatusInvalidParameter, "%s: Invalid Param.");
    m_bootArea.assign(bootClusters * ClusterBytes(), 0);
    if (!m_source.Read(m_bootArea, 0)) return m_meter.Fail(kStatusReadFailed, "%s: Invalid Param.");
    if (distance < bootClusters * m_spc) return m_meter.Fail(kStatusInvalidParameter, "%s: Invalid Param.");

    const uint64_t clusters = distance / m_spc;
    if (r.newStart < r.start) {
        // Toward the disk start: the last clusters would lie past the moved volume's end.
        m_shift = static_cast<int64_t>(clusters);
        m_zoneFirst = m_oldTotal - std::min(clusters, m_oldTotal);
    } else {
        // Toward the disk end: the clusters before the new start and under the new boot area.
        m_shift = -static_cast<int64_t>(clusters);
        m_zoneFirst = 0;
        m_zoneEnd = std::min(m_oldTotal, bootClusters + clusters);
    }
    return true;
}

// The bad clusters that stay, in new numbers: those that leave would lie past the moved volume or
// under its new boot area, which must not be freed with them.
void NtfsRelocation::KeepStayingBadRuns() {
    std::vector<ClusRun> staying;
    for (const ClusRun& run : m_badRuns) {
        if (run.first >= m_oldTotal) continue;
        const uint64_t count = std::min<uint64_t>(run.count, m_oldTotal - run.first);
        for (const ClusRun& kept : KeptParts(run.first, count)) staying.push_back(kept);
    }
    m_badRuns = std::move(staying);
}

std::optional<std::vector<DataRun>> NtfsRelocation::DecodeRuns(uint64_t record, ByteView attribute) {
    auto runs = RunsOf(attribute);
    if (!runs)
        m_meter.Fail(kStatusInvalidDataRuns,
                     "%s: Failed to initialize DataRun List, FrNumber:%I64d, AttrCode:0x%X.", record,
                     AttributeTypeOf(attribute));
    return runs;
}

uint64_t NtfsRelocation::LeavingPart(uint64_t lcn, uint64_t count) const {
    const uint64_t first = std::max(lcn, m_zoneFirst);
    const uint64_t end = std::min(lcn + count, m_zoneEnd);
    return end > first ? end - first : 0;
}

std::vector<ClusRun> NtfsRelocation::KeptParts(uint64_t lcn, uint64_t count) const {
    const auto renumbered = [&](uint64_t first, uint64_t end) {
        return ClusRun{static_cast<uint64_t>(static_cast<int64_t>(first) + m_shift),
                       static_cast<uint32_t>(end - first)};
    };
    std::vector<ClusRun> kept;
    if (LeavingPart(lcn, count) == 0) {
        kept.push_back(renumbered(lcn, lcn + count));
        return kept;
    }
    if (lcn < m_zoneFirst) kept.push_back(renumbered(lcn, m_zoneFirst));
    if (lcn + count > m_zoneEnd) kept.push_back(renumbered(m_zoneEnd, lcn + count));
    return kept;
}

// Layouts that the rewrites cannot express.
bool NtfsRelocation::RefuseUnsupported() {
    for (const uint64_t record : {kBitmapRecord, kBadClusRecord, kLogFileRecord}) {
        // Moving the start resets the log through the runs of its base record alone.
        if (record == kLogFileRecord && !m_request.quickMove) continue;
        CMftFile file;
        if (!m_mft.ReadFileRecord(record, file))
            return m_meter.Fail(kStatusRecordTransferFailed,
                                "%s: Failed to read the file record, FrNumber:%I64d.", record);
        if (!file.IsValid()) return m_meter.Fail(kStatusInvalidFileRecord, "%s: Invalid of file record.");
        if (FindFirstOfType(file.GetBuffer(), AttributeType::kAttributeList).empty()) continue;
        if (record == kBitmapRecord)
            return m_meter.Fail(kStatusUnsupportedLayout, "%s: There is 0x20 in $Bitmap.");
        return m_meter.Fail(kStatusUnsupportedLayout, "%s: There is 0x20 in the file record %I64d.", record);
    }
    return true;
}

bool NtfsRelocation::CollectSpecialRecords() {
    CMftFile mft;
    if (!m_mft.ReadFileRecord(kMftRecord, mft) || !mft.IsValid()) {
        m_meter.Fail(kStatusRecordTransferFailed, "%s: Failed to read the file record, FrNumber:%I64d.",
                     kMftRecord);
        return Fail("%s: error.");
    }
    m_mftRecords = {kMftRecord};
    if (mft.HasAttrList() || !FindFirstOfType(mft.GetBuffer(), AttributeType::kAttributeList).empty()) {
        // A list that does not read leaves records of $MFT unknown, and their clusters unguarded.
        if (!mft.InitAttrList())
            return m_meter.Fail(kStatusInvalidFileRecord, "%s: The attribute list of $MFT does not read.");
        for (const uint64_t record : mft.ListedRecords()) AddOnce(m_mftRecords, record);
    }

    CMftFile mirror;
    if (!m_mft.ReadFileRecord(kMirrorRecord, mirror) || !mirror.IsValid())
        return m_meter.Fail(kStatusRecordTransferFailed,
                            "%s: Failed to read the file record, FrNumber:%I64d.", kMirrorRecord);
    m_mirrorRecord.assign(mirror.GetBuffer().begin(), mirror.GetBuffer().end());

    if (!m_clusters.InitBadClusterInfo(m_request.disk, m_request.start, m_spc, m_oldTotal,
                                       m_request.volume)) {
        Log("%s: Failed to init ntfsclusmgr for InitNewPartBadClusterInfo().");
        return m_meter.Fail(kStatusBadClustersUnknown, "%s: InitNewPartBadClusterInfo() was called to fail.");
    }
    m_badRuns = m_clusters.GetBadClusterRuns();
    return true;
}

// A damaged $Bitmap or $Boot record may leave the boot sector's cluster free; nothing may be put
// there, or the volume would be lost when its boot sector is rewritten last.
void NtfsRelocation::ReserveBoot() { m_clusters.MarkUsed(0, CeilDiv(kBootBytes, ClusterBytes())); }

// ---- Shrinking

bool NtfsRelocation::Shrink() {
    if (!m_request.quickMove) Log("%s: Shrink Work on %s.", m_request.volumeName);
    m_meter.BeginPhase(0.02);
    m_meter.Advance(100);
    m_meter.BeginPhase(0.1);
    RecordLists lists;
    if (!Analyse(lists)) return Fail("%s: EnumFileRecord failed.");
    m_toMove = std::max<uint64_t>(m_toMove, 1);

    const CNtfsClusMgr snapshot = m_clusters;
    Log("%s: Begin checking volume.");
    m_meter.BeginPhase(0.12);
    m_checking = true;
    if (!ShrinkPass(lists)) return false;

    Log(m_request.quickMove  ? "%s: Begin moving volume."
        : m_request.toTarget ? "%s: Begin copying partition."
                             : "%s: Begin shrinking volume.");
    m_clusters = snapshot;
    m_checking = false;
    m_meter.BeginPhase(0.7);
    // In place, what is half moved cannot be left; a copy can always stop.
    if (!m_request.toTarget) m_meter.SetCancelable(false);
    if (!ShrinkPass(lists)) return false;

    m_meter.BeginPhase(0.16);
    for (const ClusRun& bad : m_badRuns) m_clusters.MarkFree(bad.first, bad.count);
    if (!WriteMirrorRecord()) return Fail("%s: Failed to process $MFTMirror");
    if (!WriteVolumeBitmap()) return Fail("%s: Move $Bitmap data failed.");
    if (!(m_request.quickMove ? WriteMovedBoot() : WriteBoot())) return Fail("%s: Failed to process $Boot");
    if (!RefreshMirror()) return Fail("%s: Failed to process $MFTMirror");
    if (!m_request.quickMove)
        Log(m_request.toTarget ? "%s: End copying partition." : "%s: End shrinking volume.");
    return true;
}

// Which records own clusters at or past the new end, and which clusters stay.
bool NtfsRelocation::Analyse(RecordLists& lists) {
    CMftBitmap inUse;
    if (!inUse.Init(m_request.disk, m_request.start, m_spc, m_request.volume))
        return m_meter.Fail(kStatusMftBitmapUnusable,
                            "%s: Initialize the $MFT:Bitmap of the source partition to fail.");
    const uint64_t total = inUse.GetTotalRecords();
    if (total == 0 || !inUse.IsInUse(kMftRecord))
        return m_meter.Fail(kStatusMftBitmapUnusable, "%s: Filesystem error");

    m_clusters.SetTotalClusters(m_newTotal);
    ReserveBoot();
    for (uint64_t record = 0; record < total; ++record) {
        if (m_meter.TextsDue() || record + 1 == total) {
            const int percent = PercentOf(record + 1, total);
            m_meter.Advance(percent);
            m_meter.SetTexts(
                FormatText(TEXT("Analyzing volume: %I64d/%I64d, %d%%."), record + 1, total, percent),
                FormatText(TEXT("Status:%d"), percent));
        }
        if (m_meter.Cancelled()) return false;
        if (!inUse.IsInUse(record)) continue;
        CMftFile file;
        if (!m_mft.ReadFileRecord(record, file))
            return m_meter.Fail(kStatusRecordTransferFailed,
                                "%s: Failed to read the file record, FrNumber:%I64d.", record);
        // A record in use that does not read would leave its clusters to be overwritten.
        if (!file.IsValid())
            return m_meter.Fail(kStatusInvalidFileRecord, "%s: Invalid file record in use, FrNumber:%I64d.",
                                record);
        // Moving the start, the boot area is written anew at new cluster 0; the old one is free.
        if (m_request.quickMove && record == kBootRecord) continue;
        file.SetSingleRecord();
        // $Bitmap, $BadClus and a mirror that has to move get new clusters; theirs are not kept.
        const bool keepsNothing = record == kBitmapRecord || record == kBadClusRecord;
        bool leaves = false;
        bool owns = false;
        const bool walked = ForEachAttribute(file, [&](ByteView attribute) {
            if (IsResident(attribute)) return true;
            const auto runs = DecodeRuns(record, attribute);
            if (!runs) return false;
            for (const DataRun& run : *runs) {
                if (run.IsSparse()) continue;
                const auto lcn = static_cast<uint64_t>(run.lcn);
                // Runs outside the volume would be moved from, or over, what is not the volume's.
                if (lcn >= m_oldTotal || run.count > m_oldTotal - lcn)
                    return m_meter.Fail(kStatusInvalidDataRuns,
                                        "%s: A run lies outside the volume, FrNumber:%I64d.", record);
                if (keepsNothing) continue;
                for (const ClusRun& kept : KeptParts(lcn, run.count))
                    m_clusters.MarkUsed(kept.first, kept.count);
                if (record == kMirrorRecord) continue;  // placed by PlaceMirror
                const uint64_t leaving = LeavingPart(lcn, run.count);
                m_toMove += leaving;
                owns = true;
                leaves = leaves || leaving > 0;
            }
            return true;
        });
        if (!walked) return false;
        if (leaves)
            (Contains(m_mftRecords, record) ? lists.ofMft : lists.plain).push_back(record);
        else if (owns && m_shift != 0)
            lists.renumbered.push_back(record);
    }
    // $MFT's base record last, once every other record has its new numbers.
    std::vector<uint64_t>& renumbered = lists.renumbered;
    if (!renumbered.empty() && renumbered.front() == kMftRecord)
        std::rotate(renumbered.begin(), renumbered.begin() + 1, renumbered.end());
    for (const ClusRun& bad : m_badRuns) m_clusters.MarkUsed(bad.first, bad.count);
    if (m_request.quickMove) m_clusters.MarkUsed(0, m_bootArea.size() / ClusterBytes());
    m_toMove += CeilDiv(CeilDiv(m_newTotal, 8), ClusterBytes());
    return true;
}

bool NtfsRelocation::ShrinkPass(const RecordLists& lists) {
    m_rebuiltMft.clear();
    m_pending.clear();
    m_deferred.clear();
    m_newMirror.reset();
    if (!PlaceMirror()) return false;
    if (Writing() && m_request.toTarget && !CopyStayingClusters()) return false;
    if (!MoveRecords(lists.plain, RecordStep::kMove)) return Fail("%s: MoveFrData failed.");
    m_mft.ClearCache();
    if (!ResetLogFile(Contains(lists.plain, kLogFileRecord))) return Fail("%s: Failed to reset $Logfile.");
    if (!ResetBadClus()) return Fail("%s: Failed to reset $Badclus.");
    if (!ProcessBitmapFile()) return Fail("%s: Failed to process $Bitmap.");
    if (!MoveRecords(lists.renumbered, RecordStep::kRenumber)) return Fail("%s: RewirteNoMoveFr fail.");
    if (!Writing() && !lists.ofMft.empty()) m_meter.BeginPhase(0.03);
    if (!MoveRecords(lists.ofMft, RecordStep::kMoveMft)) return Fail("%s: MoveFrData failed.");
    m_mft.ClearCache();
    if (!CheckMftFirstExtent()) return false;
    return !Writing() || !m_request.toTarget || WritePendingRecords();
}

bool NtfsRelocation::MoveRecords(const std::vector<uint64_t>& records, RecordStep step) {
    const bool renumbering = step == RecordStep::kRenumber;
    for (size_t index = 0; index < records.size(); ++index) {
        const int percent = PercentOf(index + 1, records.size());
        if (renumbering && m_meter.TextsDue()) {
            m_meter.SetTexts(
                FormatText(TEXT("Process File Record (%u/%u, %d%%)"), static_cast<uint32_t>(index),
                           static_cast<uint32_t>(records.size()), percent),
                FormatText(TEXT("Status:%d"), percent));
        } else if (!renumbering && !Writing() && m_meter.TextsDue()) {
            m_meter.Advance(percent);
            m_meter.SetTexts(FormatText(TEXT("Analyzing partition: %I64d/%I64d, %d%%."), index + 1,
                                        records.size(), percent),
                             FormatText(TEXT("Status:%d"), percent));
        }
        if (m_meter.Cancelled()) return false;
        const uint64_t record = records[index];
        std::vector<Move> moves;
        std::optional<Bytes> image;
        bool overflow = false;
        if (!RebuildRecord(record, false, moves, image, overflow)) return false;
        // New numbers alone take no clusters, so there is nothing to place otherwise.
        if (overflow && renumbering)
            return m_meter.Fail(kStatusTooFragmented,
                                "%s: Too much file fragment, please defragment, FrNumber:%I64d.", record);
        if (overflow) {
            Log("%s: File fragments, FrNumber:%I64d.", record);
            // Pieces that continue where the runs before them end encode shorter.
            for (const Move& move : moves)
                for (const ClusRun& extent : move.to) m_clusters.MarkFree(extent.first, extent.count);
            moves.clear();
            if (!RebuildRecord(record, true, moves, image, overflow)) return false;
            if (overflow) {
                Log("%s: File fragments, FrNumber:%I64d.", record);
                m_meter.Host().ShowMessage(m_request.fragmentMessage.c_str());
                return m_meter.Fail(kStatusTooFragmented,
                                    "%s: Too much file fragment, please defragment, FrNumber:%I64d.", record);
            }
        }
        if (!image || !Writing()) continue;
        if (m_request.toTarget) {
            if (!MoveData(moves)) return false;
            m_pending[record] = std::move(*image);
        } else if (step == RecordStep::kMoveMft) {
            // Written at its old place, the record reaches its new one with $MFT's data.
            if (!StoreRecord(record, *image)) return false;
            m_deferred.insert(m_deferred.end(), moves.begin(), moves.end());
        } else {
            if (!MoveData(moves) || !StoreRecord(record, *image)) return false;
        }
    }
    if (Writing() && !m_deferred.empty()) {
        if (!MoveData(m_deferred)) return false;
        m_deferred.clear();
    }
    return true;
}

// Gives the runs that leave new clusters, and every run its new number. image stays empty when
// nothing changes.
bool NtfsRelocation::RebuildRecord(uint64_t record, bool retry, std::vector<Move>& moves,
                                   std::optional<Bytes>& image, bool& overflow) {
    image.reset();
    CMftFile file;
    if (!LoadRecord(record, file)) return false;
    file.SetSingleRecord();
    RebuiltRecord rebuilt(file.GetBuffer(), m_recordSize);
    bool anyChanged = false;
    const bool walked = ForEachAttribute(file, [&](ByteView attribute) {
        if (IsResident(attribute)) {
            rebuilt.Append(attribute);
            return true;
        }
        const auto runs = DecodeRuns(record, attribute);
        if (!runs) return false;
        std::vector<DataRun> placed;
        bool changed = false;
        for (const DataRun& run : *runs) {
            const auto lcn = static_cast<uint64_t>(run.lcn);
            const uint64_t count = run.IsSparse() ? 0 : LeavingPart(lcn, run.count);
            if (count == 0) {
                placed.push_back(run);
                if (!run.IsSparse()) placed.back().lcn += m_shift;
                changed = changed || (!run.IsSparse() && m_shift != 0);
                continue;
            }
            changed = true;
            if (lcn < m_zoneFirst) placed.push_back({run.lcn + m_shift, 0, m_zoneFirst - lcn});
            const uint64_t from = std::max(lcn, m_zoneFirst);
            std::vector<ClusRun> extents;
            if (retry && !placed.empty() && !placed.back().IsSparse())
                extents.push_back(
                    {static_cast<uint64_t>(placed.back().lcn), static_cast<uint32_t>(placed.back().count)});
            if (!m_clusters.Allocate(count, extents, retry ? 1 : 0)) {
                m_meter.Host().ShowMessage(m_request.fragmentMessage.c_str());
                return m_meter.Fail(kStatusTooFragmented, "%s: Too much file fragment, please defragment.");
            }
            for (const ClusRun& extent : extents)
                placed.push_back({static_cast<int64_t>(extent.first), 0, extent.count});
            moves.push_back({from, count, extents});
            if (lcn + run.count > m_zoneEnd)
                placed.push_back({static_cast<int64_t>(m_zoneEnd) + m_shift, 0, lcn + run.count - m_zoneEnd});
        }
        const uint64_t firstVcn = attribute.Get(AttributeHeader::kStartingVcn);
        if (Contains(m_mftRecords, record) && AttributeTypeOf(attribute) == AttributeType::kData &&
            attribute.Get(AttributeHeader::kNameLength) == 0) {
            MergeRuns(placed);
            m_rebuiltMft[firstVcn] = WithVcns(placed, firstVcn);
        }
        if (!changed) {
            rebuilt.Append(attribute);
            return true;
        }
        anyChanged = true;
        MergeRuns(placed);
        rebuilt.Append(WithRuns(attribute, placed));
        return true;
    });
    if (!walked) return false;
    if (!anyChanged) return true;
    overflow = !rebuilt.Finish();
    if (!overflow) image = rebuilt.DiskImage();
    return true;
}

bool NtfsRelocation::MoveData(const std::vector<Move>& moves) {
    for (const Move& move : moves) {
        uint64_t from = move.from;
        for (const ClusRun& extent : move.to) {
            if (!CopySectors(from * m_spc, extent.first * m_spc, uint64_t{extent.count} * m_spc))
                return Fail("%s: Move file data error.");
            from += extent.count;
        }
    }
    return m_combiner->Flush() || m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector.");
}

// Whole pieces go straight to the disk; the remainders of consecutive extents meet in the combiner.
bool NtfsRelocation::CopySectors(uint64_t from, uint64_t to, uint64_t count) {
    const uint64_t pieceSectors = kPieceBytes / m_bps;
    Bytes buffer(std::min(count, pieceSectors) * m_bps);
    for (uint64_t done = 0; done < count;) {
        const uint64_t sectors = std::min(pieceSectors, count - done);
        const MutableByteView piece = MutableByteView(buffer).Sub(0, sectors * m_bps);
        if (!m_source.Read(piece, from + done))
            return m_meter.Fail(kStatusReadFailed, "%s: Failed to read sector.");
        const bool written =
            sectors == pieceSectors ? Output().Write(piece, to + done) : m_combiner->Write(piece, to + done);
        if (!written) return m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector.");
        done += sectors;
        m_moved += sectors;
        UpdateProgress();
        if (m_meter.Cancelled()) return false;
    }
    return true;
}

bool NtfsRelocation::CopyStayingClusters() {
    CNtfsClusMgr staying = m_clusters;
    for (const ClusRun& bad : m_badRuns) staying.MarkFree(bad.first, bad.count);
    const std::vector<ClusRun> runs = staying.UsedRuns();
    for (const ClusRun& run : runs) m_toMove += run.count;
    for (const ClusRun& run : runs) {
        if (!CopySectors(run.first * m_spc, run.first * m_spc, uint64_t{run.count} * m_spc))
            return Fail("%s: Copy data to target partition fail.");
    }
    return m_combiner->Flush() || m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector.");
}

// ---- Extending

bool NtfsRelocation::Expand() {
    Log("%s: Expand Work on %s.", m_request.volumeName);
    m_meter.BeginPhase(0.1);
    if (m_request.toTarget) {
        // The volume is copied whole, and then extended where it now lies.
        if (!m_clusters.Init(m_request.disk, m_request.start, m_spc, m_oldTotal, m_request.volume))
            return m_meter.Fail(kStatusNtfsInitFailed, "%s: Initialize clumgr failed.");
        m_checking = false;
        if (!CopyStayingClusters()) return false;
        ClearMftRunCache();
        m_source.Close();
        if (!m_source.Open(m_request.targetDisk, m_request.targetStart))
            return m_meter.Fail(kStatusDiskNotOpened, "%s: Failed to open disk %d.", m_request.targetDisk);
        m_request.disk = m_request.targetDisk;
        m_request.start = m_request.targetStart;
        m_request.volume = INVALID_HANDLE_VALUE;
        m_request.toTarget = false;
        m_request.targetDisk = 0;
        m_request.targetStart = 0;
        m_combiner.emplace(m_source);
        if (!m_mft.Init(m_request.disk, m_request.start, true, false))
            return m_meter.Fail(kStatusNtfsInitFailed, "%s: Initialize $MFT to fail.");
    }
    if (!m_clusters.Init(m_request.disk, m_request.start, m_spc, m_oldTotal, m_request.volume))
        return m_meter.Fail(kStatusNtfsInitFailed, "%s: Initialize clumgr failed.");
    CMftFile bitmap;
    if (!m_mft.ReadFileRecord(kBitmapRecord, bitmap))
        return m_meter.Fail(kStatusRecordTransferFailed,
                            "%s: Failed to read the file record, FrNumber:%I64d.", kBitmapRecord);
    bitmap.SetSingleRecord();
    const bool freed = ForEachAttribute(bitmap, [&](ByteView attribute) {
        if (IsResident(attribute) || AttributeTypeOf(attribute) != AttributeType::kData) return true;
        const auto runs = RunsOf(attribute);
        if (!runs) return m_meter.Fail(kStatusInvalidDataRuns, "%s: Failed to initialize DataRun List.");
        for (const DataRun& run : *runs)
            if (!run.IsSparse()) m_clusters.MarkFree(static_cast<uint64_t>(run.lcn), run.count);
        return true;
    });
    if (!freed) return false;
    ReserveBoot();
    // Extending writes through $MFT's first extent, over $LogFile and at the mirror that the boot
    // sector names; on a damaged volume any of them could point past the volume's end.
    for (const uint64_t record : {kMftRecord, kMirrorRecord, kLogFileRecord, kBitmapRecord}) {
        if (!RunsInside(m_mft, record, m_oldTotal))
            return m_meter.Fail(kStatusInvalidDataRuns, "%s: A run lies outside the volume, FrNumber:%I64d.",
                                record);
    }
    // The mirror is refreshed at the boot sector's cluster: that must be where $MFTMirr's data lies,
    // with room for what is written there.
    const ByteView mirrorData = FindFirstOfType(m_mirrorRecord, AttributeType::kData);
    const auto mirrorRuns = IsResident(mirrorData) ? std::nullopt : RunsOf(mirrorData);
    const uint64_t mirrorBytes = std::clamp<uint64_t>(mirrorData.Get(AttributeHeader::kRealSize),
                                                      m_recordSize, kFirstExtentRecords * m_recordSize);
    if (!mirrorRuns || mirrorRuns->empty() || mirrorRuns->front().IsSparse() ||
        static_cast<uint64_t>(mirrorRuns->front().lcn) != m_boot.mftMirrCluster ||
        mirrorRuns->front().count * ClusterBytes() < mirrorBytes)
        return m_meter.Fail(kStatusMftMirrorUnusable, "%s: $MFTMirr is not where the boot sector says.");
    m_clusters.SetTotalClusters(m_newTotal);
    m_toMove = std::max<uint64_t>(1, CeilDiv(CeilDiv(m_newTotal, 8), ClusterBytes()));

    const CNtfsClusMgr snapshot = m_clusters;
    m_checking = true;
    if (!ExpandPass()) return false;
    m_clusters = snapshot;
    m_checking = false;
    m_meter.SetCancelable(false);
    m_meter.BeginPhase(0.9);
    if (!ExpandPass()) return false;
    if (!WriteVolumeBitmap()) return Fail("%s: Move $Bitmap data failed.");
    if (!WriteBoot()) return Fail("%s: Failed to process $Boot");
    return RefreshMirror() || Fail("%s: Failed to process $MFTMirror");
}

bool NtfsRelocation::ExpandPass() {
    if (!ResetLogFile(false)) return Fail("%s: Failed to reset $Logfile.");
    return ProcessBitmapFile() || Fail("%s: Failed to process $Bitmap.");
}

// ---- Records

bool NtfsRelocation::LoadRecord(uint64_t record, CMftFile& out, const LogFormat& unreadable) {
    const auto pending = m_pending.find(record);
    const bool read =
        pending != m_pending.end() ? out.Init(pending->second, record) : m_mft.ReadFileRecord(record, out);
    if (!read) return m_meter.Fail(kStatusRecordTransferFailed, unreadable, record);
    if (!out.IsValid()) return m_meter.Fail(kStatusInvalidFileRecord, "%s: Invalid of file record.");
    return true;
}

bool NtfsRelocation::StoreRecord(uint64_t record, const Bytes& image) {
    if (!Writing()) return true;
    if (m_request.toTarget) {
        m_pending[record] = image;
        return true;
    }
    if (!m_mft.WriteFileRecord(record, image))
        return m_meter.Fail(kStatusRecordTransferFailed, "%s: Write mft file failed.");
    // The reader's window may hold the old image; each record is read once per step, so only the
    // system records, which later steps read again, need it read anew.
    if (record < kFirstExtentRecords) m_mft.ClearCache();
    return true;
}

// $MFT's runs after the move: its own, with those of the attributes that were rebuilt in their place.
std::vector<DataRun> NtfsRelocation::NewMftLayout() const {
    std::map<uint64_t, DataRun> byVcn;
    for (const DataRun& run : GetMftRunCache()) byVcn[run.vcn] = run;
    for (const auto& [firstVcn, runs] : m_rebuiltMft) {
        uint64_t count = 0;
        for (const DataRun& run : runs) count += run.count;
        byVcn.erase(byVcn.lower_bound(firstVcn), byVcn.lower_bound(firstVcn + count));
        for (const DataRun& run : runs) byVcn[run.vcn] = run;
    }
    std::vector<DataRun> layout;
    layout.reserve(byVcn.size());
    for (const auto& [vcn, run] : byVcn) layout.push_back(run);
    return layout;
}

bool NtfsRelocation::WritePendingRecords() {
    m_mft.SetTarget(m_request.targetDisk, m_request.targetStart, -1, 0);
    m_mft.SetRunList(NewMftLayout());
    for (const auto& [record, image] : m_pending) {
        if (!m_mft.WriteFileRecordEx(record, image))
            return m_meter.Fail(kStatusRecordTransferFailed, "%s: Write mft file failed.");
    }
    return true;
}

// ---- Metadata files

bool NtfsRelocation::ProcessBitmapFile() {
    CMftFile file;
    if (!LoadRecord(kBitmapRecord, file)) return false;
    file.SetSingleRecord();
    RebuiltRecord rebuilt(file.GetBuffer(), m_recordSize);
    const uint64_t bytes = CeilDiv(m_newTotal, 8);
    const uint64_t needed = CeilDiv(bytes, ClusterBytes());
    m_bitmapExtents.clear();
    const bool walked = ForEachAttribute(file, [&](ByteView attribute) {
        if (IsResident(attribute) || AttributeTypeOf(attribute) != AttributeType::kData) {
            rebuilt.Append(attribute);
            return true;
        }
        // Moving the start keeps the volume's size, and so $Bitmap's: only its clusters change.
        const uint64_t present = attribute.Get(AttributeHeader::kLastVcn) + 1;
        const bool sameSize = m_request.quickMove;
        if (sameSize && (present < needed || present > m_newTotal))
            return m_meter.Fail(kStatusInconsistentNtfs, "%s: $Bitmap does not fit the volume.");
        const uint64_t clusters = sameSize ? present : needed;
        if (!m_clusters.Allocate(clusters, m_bitmapExtents, 0))
            return m_meter.Fail(kStatusTooFragmented, "%s: Too much file fragment, please defragment.");
        std::vector<DataRun> runs;
        for (const ClusRun& extent : m_bitmapExtents)
            runs.push_back({static_cast<int64_t>(extent.first), 0, extent.count});
        Bytes data = WithRuns(attribute, runs);
        if (sameSize) {
            rebuilt.Append(data);
            return true;
        }
        MutableByteView view(data);
        view.Set(AttributeHeader::kLastVcn, clusters - 1);
        view.Set(AttributeHeader::kAllocatedSize, clusters * ClusterBytes());
        view.Set(AttributeHeader::kRealSize, (bytes + 7) / 8 * 8);
        view.Set(Field<uint64_t>{0x38}, (bytes + 7) / 8 * 8);
        rebuilt.Append(data);
        return true;
    });
    if (!walked) return false;
    if (!rebuilt.Finish()) {
        m_meter.Host().ShowMessage(m_request.fragmentMessage.c_str());
        return m_meter.Fail(kStatusTooFragmented, "%s: Too much file fragment, please defragment.");
    }
    return StoreRecord(kBitmapRecord, rebuilt.DiskImage());
}

bool NtfsRelocation::ResetBadClus() {
    CMftFile file;
    if (!LoadRecord(kBadClusRecord, file, "%s: Failed to read the file record of badclus, FrNumber:%I64d."))
        return false;
    file.SetSingleRecord();
    RebuiltRecord rebuilt(file.GetBuffer(), m_recordSize);
    bool changed = false;
    ForEachAttribute(file, [&](ByteView attribute) {
        if (IsResident(attribute) || AttributeTypeOf(attribute) != AttributeType::kData || changed) {
            rebuilt.Append(attribute);
            return true;
        }
        // The bad clusters are forgotten: the stream becomes one hole over the new volume.
        changed = true;
        Bytes data = WithRuns(attribute, {{kSparseLcn, 0, m_newTotal}});
        MutableByteView view(data);
        view.Set(AttributeHeader::kLastVcn, m_newTotal - 1);
        view.Set(AttributeHeader::kAllocatedSize, m_newTotal * ClusterBytes());
        view.Set(AttributeHeader::kRealSize, m_newTotal * ClusterBytes());
        view.Set(Field<uint64_t>{0x38}, uint64_t{0});
        rebuilt.Append(data);
        return true;
    });
    if (!changed) return true;
    if (!rebuilt.Finish()) return m_meter.Fail(kStatusTooFragmented, "%s: The $BadClus record does not fit.");
    return StoreRecord(kBadClusRecord, rebuilt.DiskImage());
}

// The log is emptied without being read: the volume was dismounted cleanly, so it holds nothing to redo.
bool NtfsRelocation::ResetLogFile(bool renumbered) {
    CMftFile file;
    if (!LoadRecord(kLogFileRecord, file)) return false;
    if (!Writing()) return true;
    // Runs in the present numbers count from the present start.
    const CDiskIO& io = m_shift != 0 && !renumbered ? m_source : Output();
    const Bytes filled(std::min<uint64_t>(kPieceBytes, 64 * ClusterBytes()), 0xFF);
    const uint64_t pieceSectors = filled.size() / m_bps;
    file.SetSingleRecord();
    return ForEachAttribute(file, [&](ByteView attribute) {
        if (IsResident(attribute) || AttributeTypeOf(attribute) != AttributeType::kData) return true;
        const auto runs = RunsOf(attribute);
        if (!runs) return m_meter.Fail(kStatusInvalidDataRuns, "%s: Failed to initialize DataRun List.");
        for (const DataRun& run : *runs) {
            if (run.IsSparse()) continue;
            const uint64_t first = static_cast<uint64_t>(run.lcn) * m_spc;
            const uint64_t count = run.count * m_spc;
            for (uint64_t done = 0; done < count; done += pieceSectors) {
                const uint64_t sectors = std::min(pieceSectors, count - done);
                if (!io.Write(ByteView(filled).Sub(0, sectors * m_bps), first + done))
                    return m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector.");
            }
        }
        return true;
    });
}

// A mirror at or past the new end moves in one piece, taken before the data that moves can break up
// the free space.
bool NtfsRelocation::PlaceMirror() {
    CMftFile mirror;
    if (!mirror.Init(m_mirrorRecord, kMirrorRecord))
        return m_meter.Fail(kStatusMftMirrorUnusable, "%s: Failed to init the file record, FrNumber:%I64d.",
                            kMirrorRecord);
    const ByteView data = FindFirstOfType(mirror.GetBuffer(), AttributeType::kData);
    const auto runs = IsResident(data) ? std::nullopt : RunsOf(data);
    if (!runs || runs->empty() || runs->front().IsSparse())
        return m_meter.Fail(kStatusMftMirrorUnusable, "%s: The $MFTMirr record has no data.");
    const DataRun& present = runs->front();
    m_mirrorBytes = std::max(data.Get(AttributeHeader::kRealSize), kMirrorRecords * m_recordSize);
    const uint64_t mirrorClusters = CeilDiv(m_mirrorBytes, ClusterBytes());
    const bool fits = runs->size() == 1 && present.count >= mirrorClusters &&
                      LeavingPart(static_cast<uint64_t>(present.lcn), present.count) == 0;
    if (fits) {
        m_newMirror = KeptParts(static_cast<uint64_t>(present.lcn), present.count).front();
        return true;
    }
    // What the analysis kept of the old mirror is given back; it holds nothing else.
    for (const DataRun& run : *runs) {
        if (run.IsSparse()) continue;
        for (const ClusRun& kept : KeptParts(static_cast<uint64_t>(run.lcn), run.count))
            m_clusters.MarkFree(kept.first, kept.count);
    }
    std::vector<ClusRun> extents;
    if (!m_clusters.AllocateContiguous(mirrorClusters, extents))
        return m_meter.Fail(kStatusTooFragmented, "%s: Too much file fragment, please defragment.");
    m_newMirror = extents.front();
    return true;
}

// The boot sector finds the system records, and the mirror's copy of them, in $MFT's first extent.
bool NtfsRelocation::CheckMftFirstExtent() {
    const std::vector<DataRun> layout = NewMftLayout();
    if (layout.empty() || layout.front().IsSparse() || layout.front().vcn != 0)
        return m_meter.Fail(kStatusInvalidParameter, "%s: $MFT has no first extent.");
    const uint64_t records = layout.front().count * ClusterBytes() / m_recordSize;
    if (records < kFirstExtentRecords || records * m_recordSize < m_mirrorBytes)
        return m_meter.Fail(kStatusTooFragmented, "%s: The first extent of $MFT would be too short.");
    return true;
}

// Record 1 names the mirror's clusters; it lies in $MFT's first extent, which the boot sector finds.
bool NtfsRelocation::WriteMirrorRecord() {
    CMftFile mirror;
    if (!mirror.Init(m_mirrorRecord, kMirrorRecord))
        return m_meter.Fail(kStatusMftMirrorUnusable, "%s: Failed to init the file record, FrNumber:%I64d.",
                            kMirrorRecord);
    mirror.SetSingleRecord();
    RebuiltRecord rebuilt(mirror.GetBuffer(), m_recordSize);
    ForEachAttribute(mirror, [&](ByteView attribute) {
        if (IsResident(attribute) || AttributeTypeOf(attribute) != AttributeType::kData) {
            rebuilt.Append(attribute);
            return true;
        }
        Bytes data = WithRuns(attribute, {{static_cast<int64_t>(m_newMirror->first), 0, m_newMirror->count}});
        MutableByteView view(data);
        view.Set(AttributeHeader::kLastVcn, uint64_t{m_newMirror->count} - 1);
        view.Set(AttributeHeader::kAllocatedSize, m_newMirror->count * ClusterBytes());
        rebuilt.Append(data);
        return true;
    });
    if (!rebuilt.Finish())
        return m_meter.Fail(kStatusMftMirrorUnusable, "%s: The $MFTMirr record does not fit.");
    const uint64_t mftSector = static_cast<uint64_t>(NewMftLayout().front().lcn) * m_spc;
    const Bytes image = rebuilt.DiskImage();
    if (!Output().Write(image, mftSector + kMirrorRecord * m_recordSize / m_bps))
        return m_meter.Fail(kStatusRecordTransferFailed, "%s: Write mft file failed.");
    return true;
}

// The bits of the used clusters, written piece by piece into the new $Bitmap's extents; the bits
// after the last cluster are set.
bool NtfsRelocation::WriteVolumeBitmap() {
    const std::vector<ClusRun> used = m_clusters.UsedRuns();
    size_t next = 0;
    uint64_t firstBit = 0;
    for (size_t extentIndex = 0; extentIndex < m_bitmapExtents.size(); ++extentIndex) {
        const ClusRun& extent = m_bitmapExtents[extentIndex];
        const uint64_t extentBytes = extent.count * ClusterBytes();
        for (uint64_t offset = 0; offset < extentBytes; offset += kPieceBytes) {
            Bytes piece(std::min(kPieceBytes, extentBytes - offset), 0);
            const uint64_t endBit = firstBit + piece.size() * 8;
            const auto set = [&](uint64_t from, uint64_t to) {
                for (uint64_t bit = std::max(from, firstBit); bit < std::min(to, endBit); ++bit)
                    piece[(bit - firstBit) / 8] |= static_cast<uint8_t>(1U << (bit % 8));
            };
            while (next < used.size() && used[next].first + used[next].count <= firstBit) ++next;
            for (size_t run = next; run < used.size() && used[run].first < endBit; ++run)
                set(used[run].first, used[run].first + used[run].count);
            set(m_newTotal, endBit);
            if (!Output().Write(piece, extent.first * m_spc + offset / m_bps))
                return m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector.");
            m_moved += piece.size() / m_bps;
            UpdateProgress();
            firstBit = endBit;
        }
        const int percent = PercentOf(extentIndex + 1, m_bitmapExtents.size());
        m_meter.SetTexts(FormatText(m_request.bitmapCaption, percent),
                         FormatText(TEXT("Status:%d"), percent));
    }
    return true;
}

// The whole sector is patched, whatever its size, and written at both ends of the new volume.
bool NtfsRelocation::WriteBoot() {
    Bytes sector(m_bps);
    if (!m_source.Read(sector, 0)) return m_meter.Fail(kStatusReadFailed, "%s: Read DBR failed.");
    MutableByteView view(sector);
    view.Set(NtfsBootSector::kTotalSectors, m_request.newSectors - 1);
    if (!m_rebuiltMft.empty() || m_newMirror) {
        view.Set(NtfsBootSector::kMftCluster, static_cast<uint64_t>(NewMftLayout().front().lcn));
        if (m_newMirror) view.Set(NtfsBootSector::kMftMirrCluster, m_newMirror->first);
    }
    if (!Output().Write(sector, 0)) return m_meter.Fail(kStatusWriteFailed, "%s: Write DBR failed.");
    if (!Output().Write(sector, m_request.newSectors - 1))
        return m_meter.Fail(kStatusWriteFailed, "%s: Write DBR backup failed.");
    return true;
}

// The boot area, read before the move, at the new start with the new places of $MFT and its mirror;
// the backup goes to the last sector of a partition larger than the volume.
bool NtfsRelocation::WriteMovedBoot() {
    Bytes area = m_bootArea;
    MutableByteView view(area);
    view.Set(NtfsBootSector::kMftCluster, static_cast<uint64_t>(NewMftLayout().front().lcn));
    view.Set(NtfsBootSector::kMftMirrCluster, m_newMirror->first);
    if (m_request.setHiddenSectors)
        view.Set(NtfsBootSector::kHiddenSectors, static_cast<uint32_t>(m_request.newStart));
    if (!Output().Write(area, 0)) return m_meter.Fail(kStatusWriteFailed, "%s: Write DBR failed.");
    if (m_request.partitionSectors > m_boot.totalSectors &&
        !Output().Write(ByteView(area).Sub(0, m_bps), m_request.partitionSectors - 1))
        return m_meter.Fail(kStatusWriteFailed, "%s: Write DBR backup failed.");
    return true;
}

// Last, so that the mirror holds the records as they now are, $Bitmap's included.
bool NtfsRelocation::RefreshMirror() {
    CMftFile mirror;
    if (!mirror.Init(m_mirrorRecord, kMirrorRecord))
        return m_meter.Fail(kStatusMftMirrorUnusable, "%s: Failed to init the file record, FrNumber:%I64d.",
                            kMirrorRecord);
    const uint64_t bytes =
        FindFirstOfType(mirror.GetBuffer(), AttributeType::kData).Get(AttributeHeader::kRealSize);
    const uint64_t sectors =
        CeilDiv(std::clamp<uint64_t>(bytes, m_recordSize, kFirstExtentRecords * m_recordSize), m_bps);
    const auto mft = static_cast<uint64_t>(NewMftLayout().front().lcn);
    const uint64_t mirrorLcn = m_newMirror ? m_newMirror->first : m_boot.mftMirrCluster;
    Bytes records(sectors * m_bps);
    if (!Output().Read(records, mft * m_spc))
        return m_meter.Fail(kStatusReadFailed, "%s: Read sector to fail.");
    if (!Output().Write(records, mirrorLcn * m_spc))
        return m_meter.Fail(kStatusWriteFailed, "%s: Failed to write sector.");
    return true;
}

void NtfsRelocation::UpdateProgress() {
    if (!Writing()) return;
    m_meter.Advance(PercentOf(m_moved, m_toMove * m_spc));
    if (!m_meter.TextsDue()) return;
    // Before the first sector moves, and all through an extension in place, the texts name only the
    // work.
    const bool extending = !m_request.toTarget && m_newTotal > m_oldTotal;
    if (m_moved == 0 || extending) {
        m_meter.SetTexts(FormatText(TEXT("%s..."), m_request.caption),
                         extending ? TEXT("Extending...") : m_request.idleShortText);
        return;
    }
    const uint64_t total = m_toMove * ClusterBytes();
    const WString done = FormatSize(std::min(m_moved * m_bps, total));
    const WString all = FormatSize(total);
    m_meter.SetTexts(FormatText(TEXT("%s (Status: %s/%s)"), m_request.caption, done, all),
                     FormatText(m_request.movingShortFormat, done, all));
}

}  // namespace lostpart
