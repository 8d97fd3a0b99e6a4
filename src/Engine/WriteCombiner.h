// Gathers writes of consecutive sectors into one transfer of up to 8 MiB, so that many short pieces
// reach the disk as few long ones.
#pragma once

#include "Include/DiskIO.h"

namespace lostpart {

class WriteCombiner {
public:
    explicit WriteCombiner(const CDiskIO& disk) : m_disk(disk) {}

    // Writes what is pending first when the sectors do not follow it or do not fit. False when a
    // write failed; what was pending is then dropped.
    [[nodiscard]] bool Write(ByteView sectors, uint64_t first);
    [[nodiscard]] bool Flush();

    static constexpr uint64_t kCapacity = 8 * kMiB;

private:
    const CDiskIO& m_disk;
    Bytes m_pending;
    uint64_t m_first = 0;
};

}  // namespace lostpart
