// The extents of a non-resident attribute as the resize-move engine edits them, and their mapping
// pairs: a header byte whose low nibble gives the bytes of the cluster count and whose high nibble
// the bytes of the signed LCN step from the last extent on the disk; no step marks a sparse extent.
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "Ntfs/Records/DataRun.h"

namespace lostpart::NTFSRESIZEMOVE {

// The bytes of one pair, written at destination + position when the destination is not empty.
uint32_t EncodeMappingPair(MutableByteView destination, uint64_t position, int64_t lcnDelta, uint64_t count,
                           bool sparse);

class DataRunArray {
public:
    void Init() { m_runs.clear(); }
    void Free() { std::vector<DataRun>().swap(m_runs); }

    // 0 when memory runs out; what was appended before stays.
    bool Append(const DataRun& run);
    bool AppendAll(const DataRunArray& other);

    // The pairs of every run and the end byte, zero-padded to a multiple of 8 bytes; 0 when memory
    // runs out.
    bool Encode(Bytes& out) const;
    // The pairs' size as Encode pads it, the end byte included.
    uint64_t EncodedSize() const;

    // Replaces the runs by those of the pairs, VCNs counting from 0. A 0 header byte or the end of the
    // bytes ends them; no bytes, a field of 8 bytes or more (no volume has clusters that need them) or a
    // pair cut off by the end fail, and so does running out of memory, which leaves the runs decoded so
    // far.
    bool Decode(ByteView pairs);

    // Cuts the runs into consecutive groups whose pairs, each group encoded on its own, stay below the
    // limit in bytes; a run whose pairs alone reach it still takes a group. Answers the number of
    // groups, 0 with no groups when memory runs out.
    int32_t Split(std::vector<DataRunArray>& groups, uint64_t limit) const;

    const std::vector<DataRun>& Runs() const { return m_runs; }
    std::vector<DataRun>& Runs() { return m_runs; }
    int32_t Count() const { return static_cast<int32_t>(m_runs.size()); }

private:
    // The pairs' bytes without the end byte; they are written when out is not empty.
    uint64_t WritePairs(MutableByteView out) const;

    std::vector<DataRun> m_runs;
};

}  // namespace lostpart::NTFSRESIZEMOVE
