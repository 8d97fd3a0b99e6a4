// The conversion of a FAT partition to NTFS in place by the system's convert.exe, run hidden behind
// pipes: the runner answers its prompts and turns its output into progress records.
#pragma once

#include <string>

#include "Common/ToolProcess.h"
#include "lostpart/system.h"
#include "lostpart/volumes.h"

namespace lostpart {

class CCnvFat {
public:
    // The label is the volume's current one, which convert.exe asks for; it is taken in the ANSI code
    // page and cut to what fits.
    CCnvFat(uint32_t disk, uint64_t startSector, const WCHAR* label, ISys& sys, IVol& vol);
    CCnvFat(const CCnvFat&) = delete;
    CCnvFat& operator=(const CCnvFat&) = delete;
    ~CCnvFat();

    // 1 when convert.exe ran, whatever its result, or was stopped; 0 when it could not be started.
    int StartConvert(ConvertCallback callback, void* context);
    // Ends the conversion, from its callback or from another thread.
    static int StopConvert();

private:
    // Windows 2000's convert.exe checks the volume silently, so chkdsk.exe counts the files first.
    uint64_t RunChkdsk(ToolRun& tool);
    ToolStart StartConvertProcess(ToolRun& tool, const ChildPipes& pipes);
    uint64_t VolumeUnits();
    void Relay(const ChildPipes& pipes);
    // Reads the output to its end without looking at it.
    static void Drain(const ChildPipes& pipes);
    void Answer(const ChildPipes& pipes, std::string_view answer, const char* failure);
    void CheckStage(std::string_view chunk);
    void ConversionStage(std::string_view chunk);
    void SendFinalRecord(DWORD exitCode);
    void ReportConvertError(ConvertProgressInfo& record, std::string_view output);
    void Report(ConvertProgressInfo& record);

    // The timer stage, which advances the percentage while convert.exe finishes.
    bool StartProgressThread();
    void EndProgressThread();
    static unsigned WINAPI ProgressThread(void* argument);

    uint32_t m_disk;
    uint64_t m_startSector;
    std::string m_label;
    std::string m_volumeName;  // "\\?\Volume{...}", which convert.exe's label prompt holds
    ISys& m_sys;
    IVol& m_vol;
    ConvertCallback m_callback = nullptr;
    void* m_context = nullptr;

    UniqueHandle m_progressThread;
    UniqueHandle m_threadStop;

    ConvertProgressInfo m_record{};
    std::string m_outputEnd;  // the last bytes of convert.exe's output, for the error detail
    std::string m_currentLine;
    uint64_t m_checkFiles = 0;
    uint64_t m_convertLines = 0;
    uint64_t m_volumeUnits = 0;  // of 512 bytes
    uint32_t m_percent = 0;      // the last one that the counted conversion reported
    bool m_checkComplete = false;
    bool m_checkWaitShown = false;
    bool m_threadFailed = false;  // the progress thread could not be started
};

}  // namespace lostpart
