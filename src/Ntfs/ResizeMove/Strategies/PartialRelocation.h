// The relocation that the partial strategies share: every cluster inside the new volume stays where it
// is, and what lies outside moves into free extents of the new volume.
//
// It works in two stages so that nothing is written before everything is known to fit. Planning gives
// every outside part its new place, rewrites the records in memory and loads every file that needs
// several records; it reads the old volume only. Writing then copies the data to the new places first
// and only then writes the records that point to them.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Ntfs/ResizeMove/NtfsResizeMove.h"

namespace lostpart::NTFSRESIZEMOVE {

// The clusters of one group of outside parts and the pieces that take them, in the same order.
struct PlannedCopy {
    std::vector<DataRun> sources;  // old LCNs
    FreeExtentPieces destination;  // new LCNs
    uint32_t fileIndex;            // for the progress texts
};

class CPartialRelocation {
public:
    explicit CPartialRelocation(CNtfsResizeMove& engine) : m_engine(engine) {}

    // Gives the outside parts of a non-resident attribute new places and the attribute its new runs,
    // in new LCNs; a resident attribute stays. changed tells whether anything was outside.
    EngineStatus MoveAttributeRuns(CNtfsAttribute& attribute, bool& changed);

    // Plans the files of the analysis' list but those given, and records 1 and 2 for
    // rmtCopyPartiallyWithAllChange. Clears the bit of each planned record in the bitmap when given.
    EngineStatus PlanListedFiles(CBitArray* recordBitmap, const std::unordered_set<uint32_t>& skip);

    // The base record of a file to be written later as a file of several records.
    EngineStatus Defer(uint32_t base);

    // Loads each deferred file from the old volume, takes the records already rewritten in memory, moves
    // the others' runs by -delta, and lays it out again for the new $MFT. Writes nothing.
    EngineStatus PlanDeferredFiles(CExtendMFT2& newMft);

    // The records that belong to the deferred files, which the planned files write.
    const std::unordered_set<uint32_t>& DeferredRecords() const { return m_deferredRecords; }

    // A record rewritten in memory, to be written with the others; it replaces one of the same number.
    EngineStatus AddRecord(uint32_t number, CNtfsFileRecord record);
    // A file laid out again in memory, to be written with the others.
    EngineStatus AddFile(CNtfsMultiFileRecord2 file);
    // The rewritten copy of a record; null when there is none.
    const CNtfsFileRecord* FindRecord(uint32_t number) const;

    // From now on the rebuild of a file leaves what it releases to WriteRecords and FreeHeldClusters.
    void HoldReleases();
    // Frees, in the new bitmap, the clusters of the lists that the rebuilt files gave up: they may hold
    // data of the old volume until everything is written.
    void FreeHeldClusters();

    // Copies every planned group to its new place.
    EngineStatus CopyPlanned();
    // Zeroes the records that the rebuilt files gave up, writes the rewritten records that are not part
    // of a deferred file, then the deferred files.
    EngineStatus WriteRecords(const NtfsVolumeInfo& newInfo, CExtendMFT2& newMft);

private:
    struct RewrittenRecord {
        uint32_t number;
        CNtfsFileRecord record;
    };

    EngineStatus PlanFile(uint32_t number, CBitArray* recordBitmap);
    EngineStatus CopyGroup(const PlannedCopy& copy);

    CNtfsResizeMove& m_engine;
    std::vector<PlannedCopy> m_copies;
    std::vector<RewrittenRecord> m_records;  // rewritten records, in the order planned
    std::unordered_map<uint32_t, size_t> m_recordIndex;
    std::vector<uint32_t> m_deferred;  // base records, each once
    std::unordered_set<uint32_t> m_deferredSet;
    std::unordered_set<uint32_t> m_deferredRecords;
    std::vector<CNtfsMultiFileRecord2> m_files;  // the deferred files, laid out again
    std::vector<uint32_t> m_zeroes;              // records that the rebuilt files gave up
    std::vector<DataRun> m_frees;                // clusters of the lists they gave up, new LCNs
};

}  // namespace lostpart::NTFSRESIZEMOVE
