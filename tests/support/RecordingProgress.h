// A host for long operations that remembers what it was told.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Base/Text.h"
#include "lostpart/progress.h"

namespace lostpart::test {

class RecordingProgress final : public IProgressCallback {
public:
    void SetProgress(int percent) override { percents.push_back(percent); }
    void SetErrorCode(int status) override { statuses.push_back(status); }
    void SetCancelable(int value) override {
        cancelable.push_back(value);
        if (onCancelable) onCancelable(value);
    }
    void ShowMessage(const WCHAR* text) override { messages.push_back(Narrow(text)); }
    void SetStatusText(const WCHAR* text) override {
        statusTexts.push_back(Narrow(text));
        if (onStatusText) onStatusText(statusTexts.back());
    }
    void SetShortStatus(const WCHAR* text) override { shortTexts.push_back(Narrow(text)); }
    void BeginOperation() override { ++beginnings; }
    int GetProgress() override { return percents.empty() ? 0 : percents.back(); }
    int GetScale() override { return scale; }
    int IsCancelled() override { return ++polls >= cancelAtPoll; }

    // The status that stands; 0 when none was passed.
    int Status() const { return statuses.empty() ? 0 : statuses.back(); }

    int scale = 100;
    uint64_t cancelAtPoll = UINT64_MAX;  // the user asks to stop from this poll on, counted from 1
    std::function<void(const std::string&)> onStatusText;  // called with each status text, when set
    std::function<void(int)> onCancelable;                 // called with each SetCancelable, when set

    uint64_t polls = 0;
    int beginnings = 0;
    std::vector<int> percents;
    std::vector<int> statuses;
    std::vector<int> cancelable;
    std::vector<std::string> messages;
    std::vector<std::string> statusTexts;
    std::vector<std::string> shortTexts;
};

}  // namespace lostpart::test
