// A host for the operations that the benchmarks time: it says nothing but a failure's status.
#pragma once

#include <cstdio>

#include "Base/Win32.h"
#include "lostpart/progress.h"

class QuietProgress final : public IProgressCallback {
public:
    void SetProgress(int value) override { m_percent = value; }
    void SetErrorCode(int status) override { std::fprintf(stderr, "status %d\n", status); }
    void SetCancelable(int) override {}
    void ShowMessage(const WCHAR*) override {}
    void SetStatusText(const WCHAR*) override {}
    void SetShortStatus(const WCHAR*) override {}
    void BeginOperation() override {}
    int GetProgress() override { return m_percent; }
    int GetScale() override { return 100; }
    int IsCancelled() override { return 0; }

private:
    int m_percent = 0;
};
