// The file records of one NTFS volume by number. Record numbers become sectors through the process's
// run cache; the last window of up to 2048 consecutive records read is kept, so that a sweep in
// record order reads each record once. For a copy, the reader can also be pointed at a target disk
// with a layout of the $MFT of its own.
#pragma once

#include <optional>
#include <vector>

#include "Include/DiskIO.h"
#include "Ntfs/Records/DataRun.h"
#include "Ntfs/Records/MftFile.h"
#include "Ntfs/Records/MftRunCache.h"

namespace lostpart {

class CMft {
public:
    CMft() = default;
    // A given handle is one on the volume, and start is then not used.
    CMft(uint32_t disk, uint64_t start, bool initRunList, bool resetRunCache,
         HANDLE volume = INVALID_HANDLE_VALUE);
    CMft(const CMft&) = delete;
    CMft& operator=(const CMft&) = delete;
    ~CMft();

    // Checks the boot sector and the first record. initRunList loads the run cache unless it holds
    // runs already, which are then trusted; resetRunCache, or initRunList 0, empties the cache now
    // and again when this reader goes.
    bool Init(uint32_t disk, uint64_t start, bool initRunList, bool resetRunCache,
              HANDLE volume = INVALID_HANDLE_VALUE);

    // A record that is not valid is read all the same: out holds its bytes, and out.IsValid() is 0.
    // firstRunOnly reads no further than the end of the run that holds the record.
    bool ReadFileRecord(uint64_t record, CMftFile& out, bool firstRunOnly = false);
    // The same on the target.
    bool ReadFileRecordEx(uint64_t record, CMftFile& out, bool firstRunOnly = false);

    // Writes an image whose update sequence is applied, of the record size.
    bool WriteFileRecord(uint64_t record, ByteView image);
    bool WriteFileRecordEx(uint64_t record, ByteView image);

    // Records 0 to 28, from the start of $MFT or of $MFTMirr, without the run cache.
    bool ReadSystemRecord(uint64_t record, CMftFile& out, bool fromMirror);
    bool WriteSystemRecord(uint64_t record, ByteView image, bool toMirror);

    void ClearCache();

    // Points the Ex operations at the target; a sourceDisk that is not negative replaces the source.
    void SetTarget(uint32_t targetDisk, uint64_t targetStart, int32_t sourceDisk, uint64_t sourceStart);
    // The layout of the $MFT on the target; an empty list takes the run cache's.
    void SetRunList(const std::vector<DataRun>& runs);

    // The run of the cache, or of the own list, that holds the record; null when none does.
    const DataRun* FindMftRun(uint64_t record) const;
    const DataRun* FindOwnMftRun(uint64_t record) const;
    // The absolute first sector of a record by the own list, on a volume that starts at start.
    std::optional<uint64_t> GetRecordSector(uint64_t record, uint32_t disk, uint64_t start) const;

    uint32_t RecordSize() const { return m_recordSize; }

private:
    struct Place {
        const std::vector<DataRun>* runs;
        uint32_t disk;
        uint64_t start;
        bool target;
    };
    Place Source() const { return {&GetMftRunCache(), m_disk, m_start, false}; }
    Place Target() const { return {&m_ownRunList, m_targetDisk, m_targetStart, true}; }

    bool OpenForReading(CDiskIO& io, const Place& place) const;
    bool OpenForWriting(CDiskIO& io, const Place& place) const;
    bool CheckVolume() const;
    bool Read(const Place& place, uint64_t record, CMftFile& out, bool firstRunOnly);
    bool ReadWindow(const Place& place, const CDiskIO& io, uint64_t record, bool firstRunOnly);
    bool Write(const Place& place, uint64_t record, ByteView image) const;
    const DataRun* FindRun(const std::vector<DataRun>& runs, uint64_t record, uint32_t sectorSize) const;
    std::optional<uint64_t> SystemRecordSector(uint64_t record, bool mirror) const;

    Bytes m_window;  // whole records, the first of them m_windowFirst
    uint64_t m_windowFirst = 0;
    bool m_windowOnTarget = false;
    uint32_t m_disk = UINT32_MAX;
    uint64_t m_start = UINT64_MAX;
    uint64_t m_mftStart = UINT64_MAX;
    uint64_t m_mirrorStart = UINT64_MAX;
    bool m_resetRunCache = false;
    HANDLE m_volume = INVALID_HANDLE_VALUE;
    uint32_t m_targetDisk = UINT32_MAX;
    uint64_t m_targetStart = UINT64_MAX;
    bool m_hasOwnRunList = false;
    std::vector<DataRun> m_ownRunList;
    uint32_t m_recordSize = kSmallestFileRecord;
    uint32_t m_sectorSize = kDefaultSectorSize;
};

}  // namespace lostpart
