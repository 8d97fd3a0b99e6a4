#include "Common/Log.h"

namespace lostpart {
namespace {

constexpr size_t kLongestMessage = 2047;

std::string TimeStamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return FormatText("[%04d-%02d-%02d %02d:%02d:%02d] ", now.wYear, now.wMonth, now.wDay, now.wHour,
                      now.wMinute, now.wSecond);
}

// INTERIM: lines reach the debugger only.
class CLogFile final : public ILogFile {
public:
    BOOL Close() override { return FALSE; }

    void Write(const char* format, ...) override {
        const LastErrorGuard caller;
        va_list arguments;
        va_start(arguments, format);
        const std::string message =
            FormatVariadic(format ? format : "", arguments).substr(0, kLongestMessage);
        va_end(arguments);

        const bool fromStatement = message.find(".cpp(") != std::string::npos;
        const std::string errorCode = fromStatement ? FormatText("[%-8d]", caller.Error()) : "";
        const std::string line = errorCode + TimeStamp() + message + "\r\n";
        OutputDebugStringA(line.c_str());
    }
};

}  // namespace

ILogFile* GetLogFile() {
    static CLogFile log;
    return &log;
}

std::string FormatFileLine(const char* path, int line) {
    const std::string_view text = path ? path : "";
    return FormatText("%s(%d)", text.substr(text.find_last_of("\\/") + 1), line);
}

void LogList(const LogFormat& format, std::initializer_list<FormatArgument> arguments) {
    const LastErrorGuard caller;
    constexpr std::string_view kPosition = "%s";
    std::string_view text = format.text;
    std::string message;
    if (text.starts_with(kPosition)) {
        message = FormatFileLine(format.path, format.line);
        text.remove_prefix(kPosition.size());
    }
    message += FormatList(text, arguments);

    ILogFile* log = GetLogFile();
    SetLastError(caller.Error());
    log->Write("%s", message.c_str());
}

}  // namespace lostpart
