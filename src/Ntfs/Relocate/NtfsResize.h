// Changing the size of an NTFS volume: in place (CNtfsResize), or on the way to a target region
// (CNtfsCpyEx), which leaves the source as it was; and moving its start by whole clusters
// (CQuickMoveNtfs), which leaves almost every cluster where it lies and renumbers it.
//
// Before calling, the caller locks the volume and makes sure that it was dismounted cleanly: $LogFile
// is emptied without being replayed. Shrinking and moving the start forget the bad clusters that
// $BadClus lists; extending keeps them. A volume too full or too fragmented for the new size or place
// is refused before the first write.
#pragma once

#include "lostpart/ntfs.h"

namespace lostpart {

class CNtfsResize {
public:
    // 1 also when the size stays.
    int Resize(const NtfsResizeParam* param, IProgressCallback* progress);
};

class CNtfsCpyEx {
public:
    // Copies at every size, the same one included. The target must not overlap the source.
    int Copy(const NtfsResizeParam* param, IProgressCallback* progress);
};

class CQuickMoveNtfs {
public:
    // The partition's start moves to the new start sector, by whole clusters and at least by the
    // boot area; the region between the two starts belongs to the partition, old and new. 1 also when
    // the start stays.
    int Move(const NtfsQuickMoveParam* param, IProgressCallback* progress);
};

}  // namespace lostpart
