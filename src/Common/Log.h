// The process-wide diagnostic log. A failure is logged once, where it is found, in one line.
#pragma once

#include "Base/Format.h"
#include "Base/Handle.h"

namespace lostpart {

class ILogFile {
public:
    virtual void Unused() {}
    // Flushes and closes the file; a later line begins a new one.
    virtual BOOL Close() = 0;
    // One line, formatted as by FormatVariadic. The thread's last error stays as it is.
    virtual void Write(const char* format, ...) = 0;

protected:
    ~ILogFile() = default;
};

ILogFile* GetLogFile();

// "name.cpp(7)" for a source path with either kind of separator, or none.
std::string FormatFileLine(const char* path, int line);

// A log format that remembers the statement in which it was written.
struct LogFormat {
    LogFormat(const char* format, const char* sourcePath = __builtin_FILE(),
              int sourceLine = __builtin_LINE())
        : text(format), path(sourcePath), line(sourceLine) {}

    const char* text;
    const char* path;
    int line;
};

void LogList(const LogFormat& format, std::initializer_list<FormatArgument> arguments);

// The format begins with "%s: ", which takes the caller's source position:
//     Log("%s: Failed to open DISK(%d).", disk);
template <typename... Arguments>
void Log(const LogFormat& format, const Arguments&... arguments) {
    LogList(format, {arguments...});
}

// Logs and gives false:
//     if (!disk.Read(sector, 0)) return Fail("%s: Failed to read sector!");
template <typename... Arguments>
bool Fail(const LogFormat& format, const Arguments&... arguments) {
    LogList(format, {arguments...});
    return false;
}

}  // namespace lostpart
