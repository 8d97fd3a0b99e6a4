// The file records of a new volume's system files, and the index block of its root directory.
#pragma once

#include <string_view>

#include "Base/Bytes.h"
#include "Ntfs/Format/NtfsLayout.h"

namespace lostpart {

struct NtfsSystemVolume {
    const NtfsFormatLayout& layout;
    const NtfsVolumeShape& shape;
    std::u16string_view label;
    // The byte of every $INDEX_ROOT that sizes an index block: in clusters, or in 512-byte units when
    // a block is smaller than a cluster.
    uint8_t indexBlockUnits;
    uint64_t now;  // as a FILETIME
};

// The $MFT's records 0 to 26, as they lie on the disk, and whole clusters of them: what the $MFT
// allocation holds. Empty when a record cannot take its attributes.
Bytes BuildSystemRecords(const NtfsSystemVolume& volume);

// The root directory's index block, as it lies on the disk: an entry for each system file in it.
Bytes BuildRootIndexBlock(const NtfsSystemVolume& volume);

}  // namespace lostpart
