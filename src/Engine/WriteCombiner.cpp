#include "Engine/WriteCombiner.h"

namespace lostpart {

bool WriteCombiner::Write(ByteView sectors, uint64_t first) {
    const uint64_t next = m_first + m_pending.size() / m_disk.SectorSize();
    if (!m_pending.empty() && (next != first || m_pending.size() + sectors.size() > kCapacity) && !Flush())
        return false;
    if (sectors.size() >= kCapacity) return m_disk.Write(sectors, first);
    if (m_pending.empty()) m_first = first;
    m_pending.insert(m_pending.end(), sectors.begin(), sectors.end());
    return true;
}

bool WriteCombiner::Flush() {
    if (m_pending.empty()) return true;
    const bool written = m_disk.Write(m_pending, m_first);
    m_pending.clear();
    return written;
}

}  // namespace lostpart
