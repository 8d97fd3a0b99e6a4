#include "Common/Log.h"

#include <array>
#include <mutex>
#include <new>
#include <optional>

#include "Base/DeviceControl.h"

namespace lostpart {
namespace {

constexpr size_t kLongestMessage = 2047;
constexpr DWORD kLongestModulePath = 512;
constexpr std::string_view kTitle = "Corvessa log is as follows:\r\n\r\n";

std::string TimeStamp() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return FormatText("[%04d-%02d-%02d %02d:%02d:%02d] ", now.wYear, now.wMonth, now.wDay, now.wHour,
                      now.wMinute, now.wSecond);
}

// The host executable's full path; empty when it cannot be had whole.
std::string ModulePath() {
    char path[kLongestModulePath] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

// A string value of at most size bytes with its terminator; empty when it cannot be read whole.
std::string ReadValue(HKEY key, const char* name, DWORD size) {
    std::string value(size, '\0');
    DWORD read = size;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &read) !=
        ERROR_SUCCESS)
        return {};
    return std::string(UpToNul<char>(std::string_view(value).substr(0, std::min<DWORD>(read, size - 1))));
}

// The values of one key, or nothing when the key does not open.
template <size_t Count>
std::optional<std::array<std::string, Count>> ReadValues(
    const char* path, const std::pair<const char*, DWORD> (&names)[Count]) {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return {};
    std::array<std::string, Count> values;
    for (size_t index = 0; index < Count; ++index)
        values[index] = ReadValue(key, names[index].first, names[index].second);
    RegCloseKey(key);
    return values;
}

void WriteText(HANDLE file, std::string_view text) {
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

class CLogFile final : public ILogFile {
public:
    BOOL Close() override {
        const std::lock_guard lock(m_mutex);
        if (!IsValidHandle(m_file)) return FALSE;
        FlushFileBuffers(m_file);
        return CloseHandle(std::exchange(m_file, INVALID_HANDLE_VALUE));
    }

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

        const std::lock_guard lock(m_mutex);
        if (!IsValidHandle(m_file) && !Open()) return;
        SeekDevice(m_file, 0, FILE_END);
        WriteText(m_file, line);
    }

private:
    // Begins a new numbered file beside the host executable, under the first number that no file has.
    bool Open() {
        const std::string module = ModulePath();
        const size_t slash = module.find_last_of('\\');
        if (slash == std::string::npos) return false;
        const std::string folder = module.substr(0, slash) + "\\log";
        std::string base = module.substr(slash + 1);
        base = base.substr(0, base.find_last_of('.'));
        const std::string prefix =
            base.find("Corvex") != std::string::npos ? "tirz" : base.substr(0, MAX_PATH - 1);
        CreateDirectoryA(folder.c_str(), nullptr);

        // Creating only a file that is new makes two processes that start together take two numbers.
        for (uint32_t number = 0;; ++number) {
            const std::string path = FormatText("%s\\%s%u.%s", folder, prefix, number, "log");
            m_file =
                CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (IsValidHandle(m_file)) break;
            const DWORD error = GetLastError();
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || number == UINT32_MAX)
                return false;
        }
        WriteText(m_file, kTitle);
        WriteSystemInfo(m_file, module);
        return true;
    }

    // A key that does not open leaves the block out.
    static void WriteSystemInfo(HANDLE file, const std::string& module) {
        const auto version = ReadValues(
            R"(Software\Microsoft\Windows NT\CurrentVersion)",
            {{"ProductName", 128}, {"CSDVersion", 128}, {"CurrentVersion", 8}, {"SystemRoot", 256}});
        if (!version) return;
        const auto environment = ReadValues(R"(System\CurrentControlSet\Control\Session Manager\Environment)",
                                            {{"PROCESSOR_ARCHITECTURE", 32}, {"NUMBER_OF_PROCESSORS", 4}});
        if (!environment) return;

        SYSTEMTIME now{};
        GetLocalTime(&now);
        MEMORYSTATUSEX memory{};
        memory.dwLength = sizeof memory;
        GlobalMemoryStatusEx(&memory);
        const auto& [productName, servicePack, osVersion, systemRoot] = *version;
        const auto& [architecture, processors] = *environment;
        for (const std::string& text : {
                 std::string("====================== System Information ======================\r\n"),
                 FormatText("Module Path: %s\r\n", module),
                 FormatText("Product Name: %s\r\n", productName),
                 FormatText("Service Package: %s\r\n", servicePack),
                 FormatText("OS Version: %s\r\n", osVersion),
                 FormatText("Total Memory: %d MB\r\n", memory.ullTotalPhys >> 20),
                 FormatText("Available Memory: %d MB\r\n", memory.ullAvailPhys >> 20),
                 FormatText("System Root: %s\r\n", systemRoot),
                 FormatText("Processor Architecture: %s\r\n", architecture),
                 FormatText("Processor Number: %s\r\n", processors),
                 FormatText("Current Time: %d-%d-%d %d:%d:%d\r\n", now.wYear, now.wMonth, now.wDay, now.wHour,
                            now.wMinute, now.wSecond),
                 std::string("================================================================\r\n\r\n"),
             }) {
            WriteText(file, text);
        }
    }

    // Lines may come from more than one thread; each reaches the file whole.
    std::mutex m_mutex;
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

}  // namespace

ILogFile* GetLogFile() {
    // Never destroyed, so that a line logged while the process ends still finds it; the file stays
    // open until the process ends.
    static CLogFile* const log = new CLogFile;
    return log;
}

std::string FormatFileLine(const char* path, int line) {
    const std::string_view text = path ? path : "";
    return FormatText("%s(%d)", text.substr(text.find_last_of("\\/") + 1), line);
}

// A line that cannot be formatted for want of memory is lost: logging never fails its caller, which
// may be reporting that very shortage.
void LogList(const LogFormat& format, std::initializer_list<FormatArgument> arguments) try {
    const LastErrorGuard caller;
    constexpr std::string_view kPosition = "%s";
    std::string_view text = format.text ? format.text : "";
    std::string message;
    if (text.starts_with(kPosition)) {
        message = FormatFileLine(format.path, format.line);
        text.remove_prefix(kPosition.size());
    }
    message += FormatList(text, arguments);

    ILogFile* log = GetLogFile();
    SetLastError(caller.Error());
    log->Write("%s", message.c_str());
} catch (const std::bad_alloc&) {
}

}  // namespace lostpart
