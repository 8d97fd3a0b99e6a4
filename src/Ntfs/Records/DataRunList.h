// The mapping pairs of one non-resident attribute, decoded into extents on first use.
#pragma once

#include <vector>

#include "Base/Bytes.h"
#include "Ntfs/Records/DataRun.h"

namespace lostpart {

class CDataRunList {
public:
    // Keeps a copy of the attribute's mapping pairs; a resident attribute has no runs.
    bool Init(ByteView attribute);

    // Decodes on first use; 0 also when the pairs do not decode.
    uint32_t GetRunCount();
    // Null outside [0, GetRunCount()).
    const DataRun* GetRun(int64_t index) const;
    const std::vector<DataRun>& Runs() const { return m_runs; }

    // VCNs count from 0, whatever the attribute's starting VCN. Pairs that run past the end of the
    // attribute fail.
    bool Decode();

private:
    Bytes m_mappingPairs;
    std::vector<DataRun> m_runs;
    bool m_decoded = false;
};

// The mapping pairs of extents in VCN order, with the terminating zero; a sparse extent has no offset.
Bytes EncodeMappingPairs(const std::vector<DataRun>& runs);

}  // namespace lostpart
