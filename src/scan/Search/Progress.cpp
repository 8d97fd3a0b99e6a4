#include "scan/Search/Progress.h"

#include <algorithm>

namespace lostpart {
namespace {

constexpr uint64_t kOneHeadCylinders = 32768;

}  // namespace

void SearchReport::ChunkAt(uint64_t position) {
    const uint64_t cylinder = m_geometry.CylinderOf(m_geometry.SectorOf(position));
    if (!m_callback || cylinder == m_lastCylinder) return;
    if (m_geometry.heads < 2 && cylinder % kOneHeadCylinders != 0) return;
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
