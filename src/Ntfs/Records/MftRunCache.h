// The runs of the $MFT's data, kept for the process so that every reader of the same volume turns
// record numbers into sectors without reading record 0 again. It holds one volume at a time, whichever
// loaded it last, and is not locked: NTFS operations run one at a time.
#pragma once

#include <optional>
#include <vector>

#include "Base/Bytes.h"
#include "Base/Win32.h"
#include "Ntfs/Records/DataRun.h"

namespace lostpart {

struct MftRunCacheState {
    std::vector<DataRun> runs;  // in VCN order, VCNs counted over the whole $MFT
    uint32_t sectorsPerCluster = 0;
    uint32_t recordSize = 0;
};

MftRunCacheState& MftRunCache();

// Empties the runs; the sizes stay.
void ClearMftRunCache();
const std::vector<DataRun>& GetMftRunCache();
uint32_t GetMftRunCacheSpc();

// The run of a list in VCN order that holds the VCN; null when none does.
const DataRun* FindRunHolding(const std::vector<DataRun>& runs, uint64_t vcn);

// Where a stretch of the $MFT's data lies on the disk.
struct MftPiece {
    uint64_t sector;  // absolute
    uint64_t bytes;   // up to the end of the run that holds it
};

// The piece of the $MFT's data that begins at a byte offset of it, by the runs given. Nothing when no
// run holds the offset, the run is sparse, or the arithmetic does not fit.
std::optional<MftPiece> LocateMftBytes(const std::vector<DataRun>& runs, uint32_t sectorsPerCluster,
                                       uint32_t sectorSize, uint64_t start, uint64_t byteOffset);

class CDiskIO;

// Reads the $MFT's data from a byte offset on into the buffer, a piece of a run at a time, so that a
// record that lies across two runs comes out whole. It stops when the buffer is full, when no run
// holds the next byte, or at the first end of a run after untilRunEnd bytes. Gives the bytes read,
// nothing when a read fails. Sectors count from the disk's base.
std::optional<uint64_t> ReadMftBytes(const CDiskIO& disk, const std::vector<DataRun>& runs,
                                     uint32_t sectorsPerCluster, uint64_t offset, MutableByteView buffer,
                                     uint64_t untilRunEnd = UINT64_MAX);

// A given handle is one on the volume, and start is then not used. Failures are logged.

// The absolute first sector of $MFT, and of $MFTMirr into mirror when it is given.
std::optional<uint64_t> GetMftStartSector(uint32_t disk, uint64_t start, uint64_t* mirror, HANDLE volume);

// The absolute first sector of a record. While the cache is empty every record answers the start of
// $MFT, where record 0 lies.
std::optional<uint64_t> MftRecordToSector(uint64_t record, uint32_t disk, uint64_t start, HANDLE volume);

// Loads the runs of the volume, from record 0 and the extension records of its attribute list.
bool LoadMftRunCache(uint32_t disk, uint64_t start, HANDLE volume);

// Record 0 as it lies on the disk, into the front of the buffer.
bool ReadMftRecord0(uint32_t disk, uint64_t start, MutableByteView buffer, HANDLE volume);

bool LoadMftRunsFromAttrList(ByteView record0, uint32_t recordSize, uint32_t disk, uint64_t start,
                             HANDLE volume);

}  // namespace lostpart
