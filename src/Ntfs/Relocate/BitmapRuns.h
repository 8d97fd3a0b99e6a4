// The set bits of a bitmap attribute of a file record ($Bitmap's data, the $MFT's record bitmap) as
// runs, read from the disk in pieces.
#pragma once

#include <functional>

#include "Include/DiskIO.h"
#include "Ntfs/Records/MftFile.h"

namespace lostpart {

// What the log says when a bitmap cannot be read, in the words of the file that it belongs to.
struct BitmapTexts {
    const char* missing;     // an attribute piece is not there
    const char* unreadable;  // a sector of the bitmap does not read
    const char* noMemory;    // the runs found do not fit in memory
};

// Calls found(first, count) for every run of set bits below `limit`, in ascending order. The size of
// the bitmap is that of the attribute's first piece: the later pieces of an attribute that spans
// several records carry 0 there. `bits`, when given, receives that size in bits.
bool ForEachSetRun(const CDiskIO& io, CMftFile& record, uint32_t type, uint32_t sectorsPerCluster,
                   uint64_t limit, const BitmapTexts& texts,
                   const std::function<void(uint64_t first, uint64_t count)>& found,
                   uint64_t* bits = nullptr);

}  // namespace lostpart
