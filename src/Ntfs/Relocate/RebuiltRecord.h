// A file record rebuilt attribute by attribute: its header as it was, then the attributes, changed or
// not, and the end marker. The attributes are counted even when they no longer fit, so that the
// caller learns whether the record overflows.
#pragma once

#include <vector>

#include "Base/Bytes.h"
#include "Ntfs/Records/DataRun.h"

namespace lostpart {

class RebuiltRecord {
public:
    // record: the image with its update sequence undone.
    RebuiltRecord(ByteView record, uint32_t recordSize);

    void Append(ByteView attribute);
    // Appends the end marker; false when the record does not fit in its size.
    bool Finish();
    // The image as it goes onto the disk, update sequence applied.
    Bytes DiskImage() const;

private:
    Bytes m_image;
    uint64_t m_inUse;
    uint32_t m_recordSize;
};

// A non-resident attribute with other extents: its header as it was, the mapping pairs of the runs.
// The sizes in the header are the caller's to change.
Bytes WithRuns(ByteView attribute, const std::vector<DataRun>& runs);

// Merges each run with the one before where it continues it; holes never merge.
void MergeRuns(std::vector<DataRun>& runs);

}  // namespace lostpart
