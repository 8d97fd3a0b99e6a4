// One long operation's side of the conversation with its host: weighted phases, texts, cancel and the
// cause of a failure. It lives for one run.
#pragma once

#include "Common/Log.h"
#include "Engine/TextThrottle.h"
#include "lostpart/progress.h"

namespace lostpart {

// `done` of `total` as a whole percentage, at most 100; 0 of nothing is 0.
int PercentOf(uint64_t done, uint64_t total);

class PhaseMeter {
public:
    explicit PhaseMeter(IProgressCallback& host) : m_host(host) {}

    IProgressCallback& Host() const { return m_host; }

    // A phase fills `weight` of the bar, from where the host's bar stands or from a given base.
    void BeginPhase(double weight);
    void BeginPhaseAt(int base, double weight);
    void EndPhase() { Advance(100); }

    // Reports a percentage of the phase: Advance only when that moves the host's bar forwards, Send always.
    void Advance(int phasePercent);
    void Send(int phasePercent) { m_host.SetProgress(Overall(phasePercent)); }

    // Whether a loop should set its texts now.
    bool TextsDue() { return m_throttle.IsDue(); }
    void SetTexts(const WString& status, const WString& shortStatus);
    void ClearTexts() { SetTexts(TEXT(" "), TEXT("")); }

    void SetCancelable(bool cancelable);

    // True when the operation must stop; the cancel has then been reported and logged. Never true
    // while the host has been told that it cannot cancel.
    [[nodiscard]] bool Cancelled(const LogFormat& line = "%s: User cancel operations.");

    // Passes a failure to the host and gives false.
    bool Fail(EngineStatus status);

    // The same, after logging the cause.
    template <typename... Arguments>
    bool Fail(EngineStatus status, const LogFormat& format, const Arguments&... arguments) {
        Log(format, arguments...);
        return Fail(status);
    }

    // The last failure passed; kStatusSuccess when there was none.
    EngineStatus Status() const { return m_status; }

private:
    int Overall(int phasePercent) const;

    IProgressCallback& m_host;
    TextThrottle m_throttle;
    int m_base = 0;
    double m_weight = 1.0;
    bool m_cancelable = true;
    EngineStatus m_status = kStatusSuccess;
};

}  // namespace lostpart
