// The work that the engines which change the size of an NTFS volume share: the analysis of which
// clusters must leave, a check pass that makes every allocation and writes nothing, the writing pass
// that moves data and rewrites the file records that point to it, and the rewrite of the metadata
// files ($Bitmap, $MFTMirr, $BadClus, $LogFile, the boot sectors).
//
// In place, data always reaches its new clusters before a record points there, except for the records
// of $MFT itself: those are written at their old places first and carried along when $MFT's data
// moves. To a target, the source is only read; the target gets the clusters that stay, the data that
// moves, and then the records.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Base/Text.h"
#include "Engine/PhaseMeter.h"
#include "Engine/WriteCombiner.h"
#include "Include/DiskIO.h"
#include "Ntfs/Records/Mft.h"
#include "Ntfs/Relocate/NtfsClusMgr.h"
#include "lostpart/ntfs.h"

namespace lostpart {

struct RelocationRequest {
    uint32_t disk;
    uint64_t start;
    HANDLE volume;  // the source volume itself, or INVALID_HANDLE_VALUE to open the disk
    uint64_t oldSectors;
    uint64_t newSectors;
    uint32_t sectorsPerCluster;
    bool toTarget;
    uint32_t targetDisk;
    uint64_t targetStart;
    const WCHAR* caption;            // "Shrinking volume" and the like, for the progress texts
    const WCHAR* bitmapCaption;      // with a %d for the percentage
    const WCHAR* idleShortText;      // before any data moves
    const WCHAR* movingShortFormat;  // with the done and the total amount
    WString fragmentMessage;         // shown to the user when the free space is too broken up
    std::string volumeName;          // for the log lines of a resize
    // Moving the start: the volume keeps its clusters, which are renumbered by the shift; only those
    // that would fall outside the moved volume or under its new boot area leave.
    bool quickMove;
    uint64_t newStart;
    uint64_t partitionSectors;
    bool setHiddenSectors;
};

class NtfsRelocation {
public:
    explicit NtfsRelocation(IProgressCallback& host) : m_meter(host) {}

    int Run(const RelocationRequest& request);

private:
    // A stretch of clusters that leaves its place, and where it goes, in order.
    struct Move {
        uint64_t from;
        uint64_t count;
        std::vector<ClusRun> to;
    };

    // What the analysis finds to rewrite: records with clusters that leave, apart from those of $MFT;
    // those of $MFT; and, when the start moves, records whose clusters all stay and only get new
    // numbers, $MFT's base record last.
    struct RecordLists {
        std::vector<uint64_t> plain;
        std::vector<uint64_t> ofMft;
        std::vector<uint64_t> renumbered;
    };

    bool Prepare();
    bool PrepareQuickMove();
    bool WriteMovedBoot();
    // The parts of a run in present numbers that stay, in new numbers.
    std::vector<ClusRun> KeptParts(uint64_t lcn, uint64_t count) const;
    uint64_t LeavingPart(uint64_t lcn, uint64_t count) const;
    // The runs of a record's non-resident attribute; nothing, with the failure passed, when they do
    // not decode.
    std::optional<std::vector<DataRun>> DecodeRuns(uint64_t record, ByteView attribute);
    bool Shrink();
    bool Expand();
    bool ExpandPass();
    bool RefuseUnsupported();
    void ReserveBoot();
    bool CollectSpecialRecords();
    void KeepStayingBadRuns();
    bool Analyse(RecordLists& lists);
    bool ShrinkPass(const RecordLists& lists);
    // Records with clusters that leave: their data moves first, and then they are written; those of
    // $MFT are written first and carried along when $MFT's data moves. Records that are only
    // renumbered are just written.
    enum class RecordStep { kMove, kMoveMft, kRenumber };
    bool MoveRecords(const std::vector<uint64_t>& records, RecordStep step);
    bool RebuildRecord(uint64_t record, bool retry, std::vector<Move>& moves, std::optional<Bytes>& image,
                       bool& overflow);
    bool MoveData(const std::vector<Move>& moves);
    bool CopySectors(uint64_t from, uint64_t to, uint64_t count);
    bool CopyStayingClusters();
    bool ProcessBitmapFile();
    bool ResetBadClus();
    // renumbered: its record already holds the new cluster numbers.
    bool ResetLogFile(bool renumbered);
    bool PlaceMirror();
    bool CheckMftFirstExtent();
    bool WritePendingRecords();
    bool WriteMirrorRecord();
    bool WriteVolumeBitmap();
    bool WriteBoot();
    bool RefreshMirror();

    bool LoadRecord(uint64_t record, CMftFile& out,
                    const LogFormat& unreadable = "%s: Failed to read the file record, FrNumber:%I64d.");
    bool StoreRecord(uint64_t record, const Bytes& image);
    std::vector<DataRun> NewMftLayout() const;
    void UpdateProgress();

    // Where the new volume lies: a target, the moved start, or the volume itself.
    const CDiskIO& Output() const { return m_request.toTarget || m_request.quickMove ? m_target : m_source; }
    bool Writing() const { return !m_checking; }
    uint64_t ClusterBytes() const { return uint64_t{m_spc} * m_bps; }

    PhaseMeter m_meter;
    RelocationRequest m_request{};
    CDiskIO m_source;
    CDiskIO m_target;
    std::optional<WriteCombiner> m_combiner;
    CMft m_mft;
    CNtfsClusMgr m_clusters;
    NtfsDbrInfo m_boot{};
    uint32_t m_spc = 0;
    uint32_t m_bps = 0;
    uint32_t m_recordSize = 0;
    uint64_t m_oldTotal = 0;  // clusters
    uint64_t m_newTotal = 0;
    // New cluster numbers are the present ones plus the shift; the clusters [m_zoneFirst, m_zoneEnd)
    // (present numbers) leave. A resize leaves the numbers and the clusters past the new end.
    int64_t m_shift = 0;
    uint64_t m_zoneFirst = 0;
    uint64_t m_zoneEnd = 0;
    Bytes m_bootArea;  // the clusters of $Boot, read before anything is written
    bool m_checking = true;
    std::vector<uint64_t> m_mftRecords;  // the records that hold attributes of $MFT
    std::vector<ClusRun> m_badRuns;
    std::vector<ClusRun> m_bitmapExtents;
    // The runs of $MFT's data that were rebuilt, by their first VCN.
    std::map<uint64_t, std::vector<DataRun>> m_rebuiltMft;
    std::vector<Move> m_deferred;
    // To a target, records wait until all data is there.
    std::map<uint64_t, Bytes> m_pending;
    Bytes m_mirrorRecord;  // record 1 with its update sequence undone
    std::optional<ClusRun> m_newMirror;
    uint64_t m_mirrorBytes = 0;
    uint64_t m_toMove = 0;  // clusters
    uint64_t m_moved = 0;   // sectors
};

}  // namespace lostpart
