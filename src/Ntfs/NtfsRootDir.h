// The files and directories of an NTFS volume's root: the names in the "$I30" index of record 5, each
// read from its own file record. The system files are left out.
#pragma once

#include <unordered_set>
#include <vector>

#include "Include/DiskIO.h"
#include "Ntfs/Records/Mft.h"
#include "lostpart/rootdir.h"

namespace lostpart {

class CNtfsGetRootDir {
public:
    // Appends to out, which owns the items, also those appended before a failure or a cancel. cancel
    // may be null; a non-zero answer stops the listing, which then fails.
    int GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* out, int (*cancel)());

private:
    bool Cancelled();
    bool ReadIndexRoot(CMftFile& root);
    bool GetIndexAllocationRuns(CMftFile& root);
    bool ReadIndexBitmap(CMftFile& root);
    bool ReadIndexAllocation();
    void ParseIndexBuffer(MutableByteView block);
    void CollectEntries(ByteView entries);
    bool ListChildren();

    uint32_t m_sectorsPerCluster = 0;
    uint64_t m_volumeBytes = 0;
    uint32_t m_disk = 0;
    uint64_t m_start = 0;
    std::vector<RootDirItem*>* m_out = nullptr;
    CMft m_mft;
    CDiskIO m_io;
    int (*m_cancel)() = nullptr;

    std::vector<uint64_t> m_children;  // record numbers in the order met
    std::unordered_set<uint64_t> m_seen;
    uint32_t m_blockSize = 0;
    bool m_large = false;
    std::vector<DataRun> m_allocation;  // of $INDEX_ALLOCATION, VCNs from its start
    Bytes m_bitmap;                     // the index blocks in use
};

}  // namespace lostpart
