// Which file records of a volume are in use, from the $MFT's record bitmap, so that an engine walks
// only those.
#pragma once

#include "Engine/RunSet.h"
#include "Include/DiskIO.h"

namespace lostpart {

class CMftBitmap {
public:
    // A given handle is one on the volume, and start is then not used.
    bool Init(uint32_t disk, uint64_t start, uint32_t sectorsPerCluster,
              HANDLE volume = INVALID_HANDLE_VALUE);

    bool IsInUse(uint64_t first, uint64_t count = 1) const { return m_inUse.ContainsRange(first, count); }
    // The bits of the bitmap.
    uint64_t GetTotalRecords() const { return m_totalRecords; }

private:
    RunSet m_inUse;
    uint64_t m_totalRecords = 0;
};

}  // namespace lostpart
