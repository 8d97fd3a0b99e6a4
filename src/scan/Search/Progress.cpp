#include "scan/Search/Progress.h"

#include <algorithm>

namespace lostpart {
namespace {

constexpr uint64_t kOneHeadCylinders = 32768;

}  // namespace

void SearchReport::ChunkAt(uint64_t position) {
    const uint64_t cylinder = m_geometry.CylinderOf(m_geometry.SectorOf(position));
    // Chunks seldom begin on a multiple of 32768 cylinders, so a one-head disk is reported when a
    // chunk enters the next run of them, not only when one begins exactly there.
    const uint64_t run = m_geometry.heads < 2 ? kOneHeadCylinders : 1;
    if (!m_callback || cylinder / run == m_lastCylinder / run) return;
    m_record.percent = static_cast<uint32_t>(std::min<uint64_t>(cylinder * 100 / m_geometry.cylinders, 99));
    m_record.currentSector = m_geometry.SectorOf(m_lastStep);
    Send(nullptr);
    m_lastCylinder = cylinder;
}

void SearchReport::Found(Partition& partition, uint64_t position) {
    if (!m_callback) return;
    m_record.currentSector = m_geometry.SectorOf(position);
    Send(&partition);
}

void SearchReport::Finished() {
    if (!m_callback) return;
    m_record.percent = 100;
    Send(nullptr);
}

void SearchReport::Send(Partition* found) {
    m_record.found = found;
    m_callback(&m_record);
    m_record.found = nullptr;
}

}  // namespace lostpart
