/*
 * Splits the cluster runs of each listed file at the bounds of the new volume and has the free
 * extent index find places for what lies outside. PlanListedFiles sends each file through PlanFile
 * and MoveAttributeRuns, which fill two lists: cluster copies and rewritten records. A file whose
 * record image cannot be built goes through Defer to PlanDeferredFiles, which must run after
 * PlanListedFiles because it picks up the records rewritten there. CopyPlanned and WriteRecords
 * then work through the lists, and CopyPlanned has to come first so that no written record points
 * to clusters still without their data.
 */
#include "Ntfs/ResizeMove/Strategies/PartialRelocation.h"

#include <algorithm>

#include "Engine/PhaseMeter.h"
#include "Ntfs/Records/FileRecord.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// The group copy's status texts and its sector counts, for the process.
uint32_t g_groupTexts = 0;
// Sectors read by CopyGroup, added after each chunk is read; the status text prints them as
// skipped. Both counters run on across groups and are not reset here.
int64_t g_skippedSectors = 0;
int64_t g_movedSectors = 0;

// The base record that a record belongs to: itself when its header names none.
bool OwnerOf(const CNtfsFileRecord& record, uint32_t number, uint32_t& owner) {
    RecordHeaderBlock header{};
    if (!record.GetHeader(header)) return false;
    const uint64_t base = ByteView(header).Get(FileRecordHeader::kBaseRecord);
    // The whole 64-bit reference is tested before the mask is applied, because its upper 16 bits
    // hold a sequence number. An extension record of $MFT has a reference such as
    // 0x0001000000000000: not zero, yet the masked number is 0, so the owner is record 0 and not
    // the record itself.
    owner = base == 0 ? number : static_cast<uint32_t>(base & kRecordNumberMask);
    return true;
}

// A position in a list of extents that are read or written one after the other.
struct ExtentCursor {
    size_t index = 0;
    uint64_t offset = 0;  // clusters into the extent
};

// Sorts the runs of one attribute into those that stay, in new-volume order, and groups of outside
// parts that move together, each before the kept run whose index it holds.
class RunClassifier {
public:
    // Both bounds are old LCNs and both are inclusive.
    RunClassifier(int64_t firstUsable, int64_t lastCluster) : m_first(firstUsable), m_last(lastCluster) {}

    // Runs must come in VCN order. With bounds 100 to 199, a run at LCN 90, VCN 0, of 120 clusters
    // gives an outside head of 10 at LCN 90, a kept run of 100 at LCN 100, VCN 10, and an outside
    // tail of 10 at LCN 200, VCN 110. The head's group holds index 0 and the tail's group index 1.
    void Add(DataRun run) {
        // A sparse run has no clusters to move, but it holds its place in the VCN order. Closing
        // the group here keeps outside parts before and after the hole from being joined into one.
        if (run.IsSparse()) {
            m_kept.push_back(run);
            m_open = false;
            return;
        }
        const int64_t runLast = run.lcn + static_cast<int64_t>(run.count) - 1;
        if (runLast < m_first || run.lcn > m_last) {
            AddOutside(run.lcn, run.vcn, run.count);
            return;
        }
        if (run.lcn < m_first) {
            // The head moves and lands before the part that stays.
            const auto head = static_cast<uint64_t>(m_first - run.lcn);
            AddOutside(run.lcn, run.vcn, head);
            run = {m_first, run.vcn + head, run.count - head};
        }
        // The head's group, if there is one, ends here, so that the tail opens a new group behind
        // the kept run.
        m_open = false;
        const int64_t tail = std::max<int64_t>(runLast - m_last, 0);
        run.count -= static_cast<uint64_t>(tail);
        m_kept.push_back(run);
        // Taken after the head is cut off, so the hint is an LCN inside the bounds. Sparse runs
        // leave it alone, and it is 0 until a run has been kept.
        m_hint = static_cast<uint32_t>(run.lcn);
        // The tail moves; so does a run that reaches past both ends, at both of them.
        if (tail > 0) AddOutside(m_last + 1, run.vcn + run.count, static_cast<uint64_t>(tail));
    }

    std::vector<DataRun>& Kept() { return m_kept; }
    const std::vector<FreeExtentGroup>& Groups() const { return m_groups; }

private:
    void AddOutside(int64_t lcn, uint64_t vcn, uint64_t count) {
        // Neighbouring outside parts share one group until a kept or sparse run closes it. The
        // present size of the kept list is the index that the next kept run will get, which is
        // where the group belongs.
        if (!m_open) m_groups.push_back({static_cast<uint32_t>(m_kept.size()), m_hint, 0, {}});
        m_open = true;
        m_groups.back().oldRuns.push_back({lcn, vcn, count});
        m_groups.back().clusters += static_cast<uint32_t>(count);
    }

    const int64_t m_first;
    const int64_t m_last;
    std::vector<DataRun> m_kept;
    std::vector<FreeExtentGroup> m_groups;
    bool m_open = false;
    uint32_t m_hint = 0;  // the old LCN of the last kept run, near which a group goes
};

}  // namespace

EngineStatus CPartialRelocation::MoveAttributeRuns(CNtfsAttribute& attribute, bool& changed) {
    changed = false;
    if (attribute.IsResident()) return kStatusSuccess;
    DataRunArray runs;
    if (!attribute.GetRuns(runs)) return kStatusInconsistentNtfs;

    CNtfsResizeMove& e = m_engine;
    RunClassifier classifier(e.firstUsable, e.lastCluster);
    try {
        for (const DataRun& run : runs.Runs()) classifier.Add(run);
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    std::vector<DataRun>& kept = classifier.Kept();
    const std::vector<FreeExtentGroup>& groups = classifier.Groups();

    DataRunArray result;
    if (groups.empty()) {
        // With no shift, old and new LCNs are the same, so the attribute can stay untouched.
        if (e.delta == 0) return kStatusSuccess;
        for (DataRun& run : kept) {
            // A new LCN is the old one less delta: with a delta of 50, LCN 120 becomes 70. This
            // path leaves changed false, since a mere shift moves no data.
            if (!run.IsSparse()) run.lcn -= e.delta;
        }
        result.Runs() = std::move(kept);
    } else {
        changed = true;
        // The kept runs go in with their old LCNs, together with delta; the shift above is not
        // applied to them on this path.
        const EngineStatus status = e.freeIndex->RelocateGroups(
            e.delta, groups, kept, result.Runs(), e.newBitmap,
            [this](const FreeExtentGroup& group, const FreeExtentPieces& pieces) {
                try {
                    // The copy is only noted here. It takes the index of the current file along,
                    // which PlanListedFiles must have set before.
                    m_copies.push_back({group.oldRuns, pieces, m_engine.currentFile});
                } catch (const std::bad_alloc&) {
                    return kStatusOutOfMemory;
                }
                return kStatusSuccess;
            });
        if (status != kStatusSuccess) return status;
    }
    return attribute.SetRuns(result) ? kStatusSuccess : kStatusMetadataStepFailed;
}

EngineStatus CPartialRelocation::Defer(uint32_t base) {
    try {
        // The set keeps out repeats and the vector keeps the order. A base record and its
        // extension may both fail to build, yet their file is laid out once.
        if (m_deferredSet.insert(base).second) m_deferred.push_back(base);
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

EngineStatus CPartialRelocation::PlanFile(uint32_t number, CBitArray* recordBitmap) {
    CNtfsFileRecord record;
    if (m_engine.CheckMftRecordFree(number, record) != 0)
        return LogStatus(kStatusMetadataStepFailed, "%s: File record %u is not in use.", number);
    bool any = false;
    // All attributes are handled, even after one has changed, because those wholly inside still
    // need their runs shifted by delta.
    for (CNtfsAttribute& attribute : record.Attributes()) {
        bool changed = false;
        if (const EngineStatus status = MoveAttributeRuns(attribute, changed); status != kStatusSuccess)
            return status;
        any = any || changed;
    }
    // The analysis listed the file for clusters outside; finding none means the two disagree.
    if (!any) return kStatusInvalidParameter;

    Bytes image;
    uint32_t owner = 0;
    if (!OwnerOf(record, number, owner))
        return LogStatus(kStatusMetadataStepFailed, "%s: Failed to get the header of record %u.", number);
    // The image itself is not used; building it shows whether the record can still be written as a
    // single one. If not, its whole file is deferred under the base record, except for the log
    // file, which ends the plan.
    if (!record.BuildImage(image)) {
        if (number == kRecordLogFile || owner == kRecordLogFile) return kStatusTooFragmented;
        if (const EngineStatus status = Defer(owner); status != kStatusSuccess) return status;
    }
    // A deferred record is stored too: PlanDeferredFiles looks it up to get the runs planned here.
    if (const EngineStatus status = AddRecord(number, std::move(record)); status != kStatusSuccess)
        return status;
    if (recordBitmap != nullptr) recordBitmap->ClearBit(number);
    return kStatusSuccess;
}

EngineStatus CPartialRelocation::PlanListedFiles(CBitArray* recordBitmap,
                                                 const std::unordered_set<uint32_t>& skip) {
    CNtfsResizeMove& e = m_engine;
    e.oldMft.EmptyWindow();
    for (uint32_t i = 0; i < e.filesToMove.size(); ++i) {
        e.currentFile = i;
        // Reported before the checks below, so skipped files count towards the progress as well.
        e.progress->Report(int64_t{i} + 1);
        const uint32_t number = e.filesToMove[i];
        if (skip.contains(number)) continue;
        if (e.moveType == rmtCopyPartiallyWithAllChange &&
            (number == kRecordMftMirr || number == kRecordLogFile)) {
            continue;
        }
        if (const EngineStatus status = PlanFile(number, recordBitmap); status != kStatusSuccess)
            return status;
    }
    return kStatusSuccess;
}

EngineStatus CPartialRelocation::AddRecord(uint32_t number, CNtfsFileRecord record) {
    try {
        const auto [at, added] = m_recordIndex.emplace(number, m_records.size());
        if (!added) {
            // Replacing in place keeps the record's position in the write order and the indexes of
            // the others.
            m_records[at->second].record = std::move(record);
            return kStatusSuccess;
        }
        m_records.push_back({number, std::move(record)});
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

const CNtfsFileRecord* CPartialRelocation::FindRecord(uint32_t number) const {
    const auto at = m_recordIndex.find(number);
    // The pointer leads into the vector, so it must not be held across a call to AddRecord, which
    // may reallocate it.
    return at == m_recordIndex.end() ? nullptr : &m_records[at->second].record;
}

EngineStatus CPartialRelocation::AddFile(CNtfsMultiFileRecord2 file) {
    try {
        // The numbers are collected before the file is moved into the list. WriteRecords leaves
        // these records out of its single writes.
        m_deferredRecords.insert(file.BaseNumber());
        for (const CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
            m_deferredRecords.insert(extension.number);
        }
        m_files.push_back(std::move(file));
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

EngineStatus CPartialRelocation::PlanDeferredFiles(CExtendMFT2& newMft) {
    CNtfsResizeMove& e = m_engine;
    // Each record's runs are converted once: from its rewritten copy, or here from the old volume.
    const auto refresh = [&](uint32_t number, CNtfsFileRecord& record) {
        // A rewritten copy already has new LCNs; shifting it as well would subtract delta twice.
        if (const CNtfsFileRecord* copy = FindRecord(number)) {
            record = *copy;
            return !record.IsEmpty();
        }
        return e.delta == 0 || e.ShiftRecordRuns(record);
    };
    for (const uint32_t base : m_deferred) {
        CNtfsMultiFileRecord2 file;
        if (!file.Load(e.oldMft, base) || !refresh(base, file.Base()))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to load file record %u.", base);
        for (CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
            if (!refresh(extension.number, extension.record))
                return LogStatus(kStatusMetadataStepFailed, "%s: Failed to load file record %u.", base);
        }
        // The old extension records keep their place in the list of records to write over.
        try {
            // This has to precede the rebuild, which can change the extensions. If a file had
            // extensions 40 and 41 and keeps only 40, number 41 must still be in the set, or
            // WriteRecords could write its rewritten copy back after zeroing it.
            for (const CNtfsMultiFileRecord2::Extension& extension : file.Extensions()) {
                m_deferredRecords.insert(extension.number);
            }
        } catch (const std::bad_alloc&) {
            return kStatusOutOfMemory;
        }
        if (!RebuildMultiFileRecord(e, newMft, file, nullptr, nullptr, false))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to rebuild file record %u.", base);
        if (const EngineStatus status = AddFile(std::move(file)); status != kStatusSuccess) return status;
    }
    return kStatusSuccess;
}

EngineStatus CPartialRelocation::CopyGroup(const PlannedCopy& copy) {
    CNtfsResizeMove& e = m_engine;
    const uint32_t chunkClusters = e.chunk >> e.clusterShift;
    // The chunk is in sectors. One smaller than a cluster gives 0 here, and the loop below would
    // never come to an end.
    if (chunkClusters == 0) return kStatusInvalidParameter;
    uint64_t left = 0;
    for (const DataRun& run : copy.sources) left += run.count;

    const auto setTexts = [&](const WCHAR* format, int64_t sectors) {
        const uint32_t files = e.filesToMoveCount;
        const int percent = PercentOf(uint64_t{copy.fileIndex} + 1, std::max<uint32_t>(files, 1));
        e.progress->SetStatusText(FormatText(format, copy.fileIndex, files, percent, sectors).c_str());
        e.progress->SetShortStatus(FormatText(TEXT("Status:%d"), percent).c_str());
    };
    const auto afterTransfer = [&](const WCHAR* format, int64_t sectors) {
        e.progress->Report(int64_t{copy.fileIndex} + 1);
        if (TextsDue(g_groupTexts)) setTexts(format, sectors);
        // Asked after each read and each write, so a cancel can also stop between the two, with
        // the chunk read but not written.
        return e.UserCancelled() ? kStatusCancelled : kStatusSuccess;
    };

    ExtentCursor source;
    ExtentCursor target;
    // Sources and pieces need not break at the same places, so each side has its own cursor. With
    // chunks of 256 clusters, sources of 100 and 300 and pieces of 350 and 50, the first pass
    // reads 100 and 156 and writes 256; the second reads 144 and writes 94 and 50. The pieces must
    // hold at least as many clusters as the sources.
    while (left > 0) {
        const auto clusters = static_cast<uint32_t>(std::min<uint64_t>(left, chunkClusters));
        for (uint32_t at = 0; at < clusters;) {
            const DataRun& run = copy.sources[source.index];
            const auto take =
                static_cast<uint32_t>(std::min<uint64_t>(clusters - at, run.count - source.offset));
            // Cluster positions become sectors, counted from the start of the old volume; the
            // write below counts from the start of the new one.
            const uint64_t sector =
                e.oldStart + ((static_cast<uint64_t>(run.lcn) + source.offset) << e.clusterShift);
            if (!e.ReadToBufferAt(sector, take << e.clusterShift, at << e.clusterShift)) {
                // A transfer that fails because the user cancelled is told apart from a real read
                // error.
                return e.cancelled ? kStatusCancelled : kStatusReadFailed;
            }
            at += take;
            if ((source.offset += take) == run.count) source = {source.index + 1, 0};
        }
        g_skippedSectors += int64_t{clusters} << e.clusterShift;
        if (const EngineStatus status = afterTransfer(
                TEXT("Process File Record (%u/%u, %d%%, skipped sectors: %I64d)"), g_skippedSectors);
            status != kStatusSuccess) {
            return status;
        }
        for (uint32_t at = 0; at < clusters;) {
            const FreeExtentPiece& piece = copy.destination[target.index];
            const auto take =
                static_cast<uint32_t>(std::min<uint64_t>(clusters - at, piece.length - target.offset));
            const uint64_t sector = e.newStart + ((uint64_t{piece.start} + target.offset) << e.clusterShift);
            if (!e.WriteFromBufferAt(sector, take << e.clusterShift, at << e.clusterShift)) {
                return e.cancelled ? kStatusCancelled : kStatusWriteFailed;
            }
            at += take;
            if ((target.offset += take) == piece.length) target = {target.index + 1, 0};
        }
        g_movedSectors += int64_t{clusters} << e.clusterShift;
        if (const EngineStatus status = afterTransfer(
                TEXT("Process File Record (%u/%u, %d%%, moved sectors: %I64d)"), g_movedSectors);
            status != kStatusSuccess) {
            return status;
        }
        left -= clusters;
    }
    return kStatusSuccess;
}

void CPartialRelocation::HoldReleases() {
    // The engine gets the addresses of this object's own lists, so the object must stay alive and
    // in place for as long as the engine uses them.
    m_engine.pendingZeroes = &m_zeroes;
    m_engine.pendingFrees = &m_frees;
}

void CPartialRelocation::FreeHeldClusters() {
    CNtfsResizeMove& e = m_engine;
    for (const DataRun& run : m_frees) {
        // The range is clipped to the smaller of the bitmap and the new volume. With 1000 bits and
        // 990 clusters, a run at LCN 985 of 10 clusters clears the 5 bits from 985 to 989; a run
        // wholly beyond clears none.
        const int64_t bits = e.newBitmap.Bits();
        const int64_t first = std::max<int64_t>(run.lcn, 0);
        const int64_t end =
            std::min<int64_t>(run.lcn + static_cast<int64_t>(run.count), std::min(bits, e.NewClusterCount()));
        if (end > first)
            e.newBitmap.ClearBits(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first));
    }
    // Emptied so that a later call does not free clusters that may have been given out again.
    m_frees.clear();
}

EngineStatus CPartialRelocation::CopyPlanned() {
    // Groups are copied in the order planned, and the first failure ends the work.
    for (const PlannedCopy& copy : m_copies) {
        if (const EngineStatus status = CopyGroup(copy); status != kStatusSuccess) return status;
    }
    return kStatusSuccess;
}

EngineStatus CPartialRelocation::WriteRecords(const NtfsVolumeInfo& newInfo, CExtendMFT2& newMft) {
    // The records that the rebuilt files gave up go first: one of them may have been given to another
    // file, or hold a reserved record again.
    for (const uint32_t number : m_zeroes) {
        if (!newMft.ZeroFileRecord(number))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to zero file record %u.", number);
    }
    m_zeroes.clear();
    for (const RewrittenRecord& rewritten : m_records) {
        // The planned runs of these records are already part of the files written below, so a
        // single write would only put down a stale or unbuildable copy.
        if (m_deferredRecords.contains(rewritten.number)) continue;
        if (!newMft.WriteFileRecord(rewritten.number, rewritten.record))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to write file record %u.",
                             rewritten.number);
    }
    for (CNtfsMultiFileRecord2& file : m_files) {
        if (!WriteMultiFileRecord(m_engine, newInfo, newMft, file))
            return LogStatus(kStatusMetadataStepFailed, "%s: Failed to write file record %u.",
                             file.BaseNumber());
    }
    return kStatusSuccess;
}

}  // namespace lostpart::NTFSRESIZEMOVE
