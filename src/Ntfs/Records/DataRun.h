// One extent of a non-resident attribute: where VCNs [vcn, vcn + count) of the value lie.
#pragma once

#include <cstdint>

namespace lostpart {

// The LCN of an extent that has no clusters on the disk and reads as zeros.
constexpr int64_t kSparseLcn = -1;

struct DataRun {
    int64_t lcn;
    uint64_t vcn;
    uint64_t count;

    bool IsSparse() const { return lcn == kSparseLcn; }
    bool operator==(const DataRun&) const = default;
};

}  // namespace lostpart
