#include "Common/Conversion.h"

#include <algorithm>
#include <array>
#include <utility>

#include "Base/Format.h"
#include "Common/ConvertOutput.h"
#include "Common/Log.h"
#include "Common/Volume.h"

namespace lostpart {
namespace {

constexpr DWORD kReadSize = 8192;
constexpr DWORD kPassPause = 10;
// The part of the percentage that the counted conversion covers; the timer goes on to 97.
constexpr uint32_t kShare = 50;
constexpr uint32_t kLastTimedPercent = 97;
constexpr uint64_t kTimerStepPerGiB = 35;  // milliseconds
// The size taken for a volume that does not tell its own: 100 GiB.
constexpr uint64_t kAssumedVolumeUnits = 0xC800000;
constexpr size_t kLongestName = 511;   // of a current file or line in a text
constexpr size_t kDetailOutput = 600;  // bytes of convert.exe's output in the error detail
constexpr size_t kLongestLabel = 63;

ToolSlot& ConversionSlot() {
    static ToolSlot slot;
    return slot;
}

bool IsWindows2000() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) && version.dwMajorVersion == 5 && version.dwMinorVersion == 0;
}

// The label in the ANSI code page, cut at a whole character to what the answer may hold.
std::string AnsiLabel(const WCHAR* label) {
    if (!label) return {};
    // A character takes at least one byte, so more than fit are never tried.
    const WStringView text = WStringView(label).substr(0, kLongestLabel);
    char buffer[kLongestLabel] = {};
    for (size_t length = text.size(); length > 0; --length) {
        const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(length), buffer,
                                             static_cast<int>(kLongestLabel), nullptr, nullptr);
        if (size > 0) return std::string(buffer, static_cast<size_t>(size));
    }
    return {};
}

void SetText(char (&text)[1024], std::string_view value) { CopyText(text, value); }

std::string_view Shortened(std::string_view name) { return name.substr(0, kLongestName); }

}  // namespace

CCnvFat::CCnvFat(uint32_t disk, uint64_t startSector, const WCHAR* label, ISys& sys, IVol& vol)
    : m_disk(disk), m_startSector(startSector), m_label(AnsiLabel(label)), m_sys(sys), m_vol(vol) {}

CCnvFat::~CCnvFat() { EndProgressThread(); }

int CCnvFat::StopConvert() { return ConversionSlot().Stop(); }

int CCnvFat::StartConvert(ConvertCallback callback, void* context) {
    m_callback = callback;
    m_context = context;
    // The label is typed into convert.exe's prompt: a line break in it would answer the next one.
    if (m_label.find_first_of("\r\n") != std::string::npos)
        return Fail("%s: The volume label holds a line break.");

    ToolRun tool(ConversionSlot());
    if (!tool) return Fail("%s: A conversion is already running.");
    if (IsWindows2000()) {
        m_checkFiles = RunChkdsk(tool);
        m_checkComplete = true;
        if (tool.StopRequested()) return TRUE;
    }

    ChildPipes pipes;
    if (!pipes.Create()) return FALSE;
    if (!m_vol.DismountDevVolume(m_disk, m_startSector))
        Log("%s: Dismount the volume failed in StartConvert.");
    const ToolStart started = StartConvertProcess(tool, pipes);
    if (started == ToolStart::kStopped) return TRUE;
    if (started == ToolStart::kFailed) return Fail("%s: Create process failed with convert.exe");
    // convert.exe is never cut short, not even by an exception: a conversion ended halfway leaves a
    // volume that neither file system reads. Only a stop ends it. chkdsk.exe only reads.
    tool.SetEndWait(INFINITE);
    pipes.CloseChildEnds();

    try {
        Relay(pipes);
    } catch (...) {
        // Out of memory, or an exception of the callback. No more answers come, so a prompt sees the
        // end of the input; the output is drained, so that convert.exe never waits on a full pipe.
        Log("%s: Relaying convert.exe's output failed; waiting for it to end.");
        pipes.inputWrite.Reset();
        Drain(pipes);
    }
    EndProgressThread();
    // Our ends close first: a convert.exe that still waits for input then sees the end of it.
    pipes = ChildPipes();
    // The output can end before the process does, and only its end gives the exit code.
    const DWORD exitCode = tool.Finish(INFINITE);
    if (!tool.WasStopped()) SendFinalRecord(exitCode);
    return TRUE;
}

uint64_t CCnvFat::RunChkdsk(ToolRun& tool) {
    ChildPipes pipes;
    if (!pipes.Create()) return 0;
    WCHAR guid[256] = {};
    if (!m_vol.GetVolumeGuid(guid, 256, m_disk, m_startSector)) {
        Log("%s: Get guid failed for chkdsk.exe");
        Log("%s: Create process failed with chkdsk.exe");
        return 0;
    }
    const WString commandLine = FormatText(TEXT("chkdsk.exe \\\\?\\Volume%s /V"), guid);
    const ToolStart started = tool.Launch(SystemToolPath(TEXT("chkdsk.exe")), commandLine, &pipes);
    if (started == ToolStart::kStopped) return 0;
    if (started == ToolStart::kFailed) {
        Log("%s: CreateProcess failed");
        Log("%s: Create process failed with chkdsk.exe");
        return 0;
    }
    pipes.CloseChildEnds();

    ConvertProgressInfo record{};
    SetText(record.text, "Checking Partition, please wait...");
    Report(record);
    uint64_t files = 0;
    bool complete = false;
    std::array<char, kReadSize> buffer;
    DWORD read = 0;
    while (ReadFile(pipes.outputRead.Get(), buffer.data(), kReadSize, &read, nullptr) && read != 0) {
        const CheckOutput output = ParseChkdskOutput({buffer.data(), read});
        files += output.files;
        complete = complete || output.complete;
        record.stage = complete;
        if (complete)
            SetText(record.text, "Checking Partition, please wait...");
        else if (output.currentFile)
            SetText(record.text, FormatText("Checking Partition: %s", Shortened(*output.currentFile)));
        Report(record);
        Sleep(kPassPause);
    }
    pipes = ChildPipes();
    tool.Finish(INFINITE);
    return tool.WasStopped() ? 0 : files;
}

ToolStart CCnvFat::StartConvertProcess(ToolRun& tool, const ChildPipes& pipes) {
    WCHAR guid[256] = {};
    if (!m_vol.GetVolumeGuid(guid, 256, m_disk, m_startSector)) {
        Log("%s: Get guid failed for chkdsk.exe");
        return ToolStart::kFailed;
    }
    m_volumeName = Narrow(FormatText(TEXT("\\\\?\\Volume%s"), guid));
    m_volumeUnits = VolumeUnits();
    const WString commandLine = FormatText(TEXT("convert.exe \\\\?\\Volume%s /V /FS:NTFS"), guid);
    const ToolStart started = tool.Launch(SystemToolPath(TEXT("convert.exe")), commandLine, &pipes);
    if (started == ToolStart::kFailed) Log("%s: CreateProcess failed");
    return started;
}

uint64_t CCnvFat::VolumeUnits() {
    const UniqueHandle volume(m_vol.OpenDevVolume(m_disk, m_startSector, GENERIC_READ));
    uint64_t total = 0;
    if (volume && m_sys.GetDiskFreeSpace2(volume.Get(), nullptr, &total, nullptr)) return total >> 9;
    Log("%s: Get the used sector of volume by GetDiskFreeSpace2 failed.");
    return kAssumedVolumeUnits;
}

void CCnvFat::Relay(const ChildPipes& pipes) {
    enum Prompt { kLabel, kConfirm };
    PromptFinder prompts({m_volumeName, "(Y/N)"});
    const std::string labelAnswer = m_label + "\r\n";
    // convert.exe asks for the label once; a later prompt that names the volume wants its own answer.
    bool labelAnswered = false;
    std::array<char, kReadSize> buffer;
    DWORD read = 0;
    while (ReadFile(pipes.outputRead.Get(), buffer.data(), kReadSize, &read, nullptr) && read != 0) {
        const std::string_view chunk(buffer.data(), read);
        m_outputEnd.append(chunk);
        if (m_outputEnd.size() > kDetailOutput) m_outputEnd.erase(0, m_outputEnd.size() - kDetailOutput);

        // Each prompt is answered once: an answer more would wait in the pipe for the next prompt.
        for (const size_t prompt : prompts.Feed(chunk)) {
            if (prompt == kLabel) {
                if (!std::exchange(labelAnswered, true))
                    Answer(pipes, labelAnswer, "%s: Failed to write label to pipe.");
            } else
                Answer(pipes, "Y\r\n", "%s: Failed to write data to pipe.");
        }
        if (!m_checkComplete)
            CheckStage(chunk);
        else if (!m_progressThread && !m_threadFailed)
            ConversionStage(chunk);
        Sleep(kPassPause);
    }
}

void CCnvFat::Drain(const ChildPipes& pipes) {
    std::array<char, kReadSize> buffer;
    DWORD read = 0;
    while (ReadFile(pipes.outputRead.Get(), buffer.data(), kReadSize, &read, nullptr) && read != 0) {
    }
}

void CCnvFat::Answer(const ChildPipes& pipes, std::string_view answer, const char* failure) {
    DWORD written = 0;
    if (!WriteFile(pipes.inputWrite.Get(), answer.data(), static_cast<DWORD>(answer.size()), &written,
                   nullptr))
        Log(failure);
}

void CCnvFat::CheckStage(std::string_view chunk) {
    const CheckOutput output = ParseChkdskOutput(chunk);
    m_checkFiles += output.files;
    m_record.stage = output.complete;
    m_record.percent = 0;
    if (output.currentFile) {
        SetText(m_record.text, FormatText("Checking Partition: %s", Shortened(*output.currentFile)));
    } else if (!m_checkWaitShown) {
        SetText(m_record.text, "Check Partition, please wait...");
        m_checkWaitShown = true;
    }
    if (output.complete) {
        m_checkComplete = true;
        Log("%s: Checking partition completely.");
    }
    Report(m_record);
}

void CCnvFat::ConversionStage(std::string_view chunk) {
    const ConvertLines lines = CountConvertLines(chunk);
    m_convertLines += lines.count;
    if (lines.last) m_currentLine = Shortened(*lines.last);

    const double files = static_cast<double>(std::max<uint64_t>(m_checkFiles, 1));
    auto done = static_cast<uint64_t>(static_cast<double>(m_convertLines) / files * kShare);
    const bool reachedNow = done >= kShare && !m_record.shareReached;
    if (done >= kShare) {
        m_record.shareReached = 1;
        done = kShare - 1;
    }
    m_percent = static_cast<uint32_t>(done) + 1;
    m_record.percent = m_percent;
    m_record.stage = 1;
    m_record.exitCode = 0;
    m_record.isFinal = 0;
    if (reachedNow)
        SetText(m_record.text, "Converting Partition, please wait...");
    else if (m_record.shareReached)
        SetText(m_record.text, "");
    else
        SetText(m_record.text, FormatText("Converting Partition: %s", m_currentLine));
    Report(m_record);
    // Without the thread the share stays the last percent until the end; the output is only drained.
    if (m_record.shareReached && !StartProgressThread()) {
        m_threadFailed = true;
        Log("%s: Failed to start the progress thread.");
    }
}

void CCnvFat::SendFinalRecord(DWORD exitCode) {
    m_record.stage = 1;
    m_record.isFinal = 1;
    m_record.exitCode = exitCode;
    if (exitCode != 0) {
        m_record.percent = m_percent;
        SetText(m_record.text, "Converting Partition to fail!");
        ReportConvertError(m_record, m_outputEnd);
        Log("%s: Converting Partition to fail! Convert File Count:%I64d  Check File Count:%I64d",
            m_convertLines, m_checkFiles);
    } else {
        m_record.percent = 100;
        SetText(m_record.text, "Successed in Converting Partition!");
        Log("%s: Successed in Converting Partition! Convert File Count:%I64d  Check File Count:%I64d",
            m_convertLines, m_checkFiles);
    }
    Report(m_record);
}

void CCnvFat::ReportConvertError(ConvertProgressInfo& record, std::string_view output) {
    std::string text(output.substr(output.size() - std::min(output.size(), kDetailOutput)));
    WCHAR letter = kNoLetter;
    const size_t name = text.find(m_volumeName);
    if (name != std::string::npos && m_vol.GetDriveLetter(&letter, m_disk, m_startSector) &&
        letter != kNoLetter)
        text.replace(name, m_volumeName.size(), {static_cast<char>(letter), ':'});
    const std::string detail = FormatText("The detail error message is as follows:\r\n......\r\n%s", text);
    CopyText(record.detail, detail);
    Log("%s: %s", detail);
}

void CCnvFat::Report(ConvertProgressInfo& record) {
    if (m_callback) m_callback(&record, m_context);
}

bool CCnvFat::StartProgressThread() {
    if (!m_threadStop) m_threadStop = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_threadStop) return false;
    m_progressThread =
        UniqueHandle(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ProgressThread, this, 0, nullptr)));
    return static_cast<bool>(m_progressThread);
}

// The thread may be waiting or inside the callback: the stop event ends its wait at once, and the
// join lets a callback that has begun finish.
void CCnvFat::EndProgressThread() {
    if (!m_progressThread) return;
    SetEvent(m_threadStop.Get());
    WaitForSingleObject(m_progressThread.Get(), INFINITE);
    m_progressThread.Reset();
}

// 35 ms for each whole GiB of the volume between two steps, from the share to 97, and 97 once more.
unsigned WINAPI CCnvFat::ProgressThread(void* argument) {
    CCnvFat& self = *static_cast<CCnvFat*>(argument);
    const HANDLE stop = self.m_threadStop.Get();
    const auto step =
        static_cast<DWORD>(std::min<uint64_t>((self.m_volumeUnits >> 21) * kTimerStepPerGiB, 0x7FFFFFFF));
    ConvertProgressInfo record{};
    record.stage = 1;
    for (uint32_t k = 0; WaitForSingleObject(stop, 0) == WAIT_TIMEOUT; ++k) {
        record.percent = kShare + std::min(kLastTimedPercent - kShare, k);
        self.Report(record);
        if (k > kLastTimedPercent - kShare || WaitForSingleObject(stop, step) != WAIT_TIMEOUT) break;
    }
    return 0;
}

}  // namespace lostpart
