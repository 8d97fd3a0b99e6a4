#include "Engine/PhaseMeter.h"

namespace lostpart {

int PercentOf(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    return static_cast<int>(static_cast<double>(std::min(done, total)) * 100 / static_cast<double>(total));
}

void PhaseMeter::BeginPhase(double weight) {
    const int shown = m_host.GetProgress();
    BeginPhaseAt(static_cast<int>(shown * (m_host.GetScale() / 100.0)), weight);
}

void PhaseMeter::BeginPhaseAt(int base, double weight) {
    m_base = base;
    m_weight = weight;
}

void PhaseMeter::Advance(int phasePercent) {
    const int percent = Overall(phasePercent);
    if (m_host.GetProgress() < percent) m_host.SetProgress(percent);
}

void PhaseMeter::SetTexts(const WString& status, const WString& shortStatus) {
    m_host.SetStatusText(status.c_str());
    m_host.SetShortStatus(shortStatus.c_str());
}

void PhaseMeter::SetCancelable(bool cancelable) {
    m_cancelable = cancelable;
    m_host.SetCancelable(cancelable);
}

bool PhaseMeter::Cancelled(const LogFormat& line) {
    if (!m_cancelable || !m_host.IsCancelled()) return false;
    Fail(kStatusCancelled, line);
    return true;
}

bool PhaseMeter::Fail(EngineStatus status) {
    m_status = status;
    m_host.SetErrorCode(status);
    return false;
}

int PhaseMeter::Overall(int phasePercent) const {
    return static_cast<int>(m_base + std::min(phasePercent, 100) * m_weight);
}

}  // namespace lostpart
