// What the search tells its host while it runs.
#pragma once

#include "lostpart/lostpart.h"
#include "scan/Schemes/Geometry.h"

namespace lostpart {

class SearchReport {
public:
    SearchReport(const Disk& disk, SearchProgressCallback callback)
        : m_geometry(Geometry::Of(disk)), m_callback(callback) {
        m_record.totalSectors = disk.sizeBytes / m_geometry.sectorSize;
    }

    void Examined(uint64_t position) { m_lastStep = position; }

    // Once for each cylinder that a chunk begins in; on a disk of one head, which has a cylinder for
    // every track, once for each run of 32768 of them. 100 is kept for the end.
    void ChunkAt(uint64_t position);

    // A new find, valid during the call only.
    void Found(Partition& partition, uint64_t position);

    void Finished();

private:
    void Send(Partition* found);

    Geometry m_geometry;
    SearchProgressCallback m_callback;
    SearchProgress m_record{};
    uint64_t m_lastCylinder = 0;
    uint64_t m_lastStep = 0;
};

}  // namespace lostpart
