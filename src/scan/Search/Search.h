// The search for lost partitions: the whole disk, read once, looked at every 512 bytes.
#pragma once

#include "lostpart/lostpart.h"

namespace lostpart {

// The finds, sorted and without duplicates; null when there are none, when the disk is not a
// physical drive or when its drive does not open. A search ended by SearchCancel or ExitSearch gives
// the finds so far. It reads and never writes.
PartList* SearchLostPartitions(Disk& disk, uint32_t deep, SearchProgressCallback progress,
                               const SkipRanges* skips);

}  // namespace lostpart
