// The resize-move engine's side of the host's progress bar: each phase fills the bar from where the
// last one ended up to a percent, in proportion to work done of a total.
#pragma once

#include <cstdint>

#include "lostpart/progress.h"

namespace lostpart::NTFSRESIZEMOVE {

class CProgress {
public:
    explicit CProgress(IProgressCallback& callback) : m_callback(callback) {}

    IProgressCallback& Callback() const { return m_callback; }

    int IsCancelled() const { return m_callback.IsCancelled(); }
    // A cancel request that is to be acted on: none while the host has been told it cannot cancel.
    bool CancelRequested() const { return m_cancelable && m_callback.IsCancelled() != 0; }

    // Passes start + (end - start) * done / total to the host, at most once a second; nothing while the
    // total is 0. Always 0.
    int Report(int64_t done);

    // The next phase runs from the end of this one up to the percent of the host's scale.
    void SetRange(uint32_t percent);
    void SetTotal(int64_t total) { m_total = total; }
    int64_t Total() const { return m_total; }

    // The bounds of the phase on the host's scale.
    uint32_t Start() const { return m_start; }
    uint32_t End() const { return m_end; }

    void SetStatusText(const WCHAR* text) { m_callback.SetStatusText(text); }
    void SetShortStatus(const WCHAR* text) { m_callback.SetShortStatus(text); }
    // While 0 is in force a cancel request is not acted on.
    void SetCancelable(int cancelable);

private:
    IProgressCallback& m_callback;
    uint32_t m_end = 0;
    uint32_t m_start = 0;
    uint32_t m_endPercent = 0;  // the end as a percent, before scaling
    int64_t m_total = 0;
    bool m_cancelable = true;
};

// Whether a loop should set its status texts now: at most once a second, the first time at once. Each
// loop keeps its own last tick.
bool TextsDue(uint32_t& lastTick);

}  // namespace lostpart::NTFSRESIZEMOVE
