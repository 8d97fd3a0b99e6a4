/*
 * Turns work done into positions on the host's bar and limits how often the bar and the status
 * texts are refreshed.
 */
#include "Ntfs/ResizeMove/Progress.h"

#include "Base/Win32.h"

namespace lostpart::NTFSRESIZEMOVE {

namespace {

// One bar for the process: a report that follows another within a second is left out.
DWORD g_lastReport = 0;
constexpr DWORD kReportIntervalMs = 1001;

}  // namespace

bool TextsDue(uint32_t& lastTick) {
    const DWORD now = GetTickCount();
    if (lastTick != 0 && now - lastTick < 1000) return false;
    // 0 means no text has been set yet, so a tick of 0 is stored as 1.
    lastTick = now == 0 ? 1 : now;
    return true;
}

int CProgress::Report(int64_t done) {
    if (m_total == 0) return 0;
    const DWORD now = GetTickCount();
    if (now - g_lastReport < kReportIntervalMs) return 0;
    // Signed 64-bit arithmetic: start 20, end 60 and 50 done of 200 give 20 + 40 * 50 / 200 = 30.
    const int64_t span = int64_t{m_end} - int64_t{m_start};
    m_callback.SetProgress(static_cast<int>(m_start + span * done / m_total));
    g_lastReport = now;
    return 0;
}

void CProgress::SetRange(uint32_t percent) {
    const double scale = m_callback.GetScale() / 100.0;
    // Scaling the unrounded percent again keeps rounding from adding up: at scale 50, ends of 25
    // and 50 give 0 to 12, then 12 to 25.
    m_start = static_cast<uint32_t>(m_endPercent * scale);
    m_end = static_cast<uint32_t>(percent * scale);
    m_endPercent = percent;
}

void CProgress::SetCancelable(int cancelable) {
    m_cancelable = cancelable != 0;
    m_callback.SetCancelable(cancelable);
}

}  // namespace lostpart::NTFSRESIZEMOVE
