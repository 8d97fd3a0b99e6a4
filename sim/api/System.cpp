// The calls of win32/system.h and win32/errors.h.
#include <cstdlib>

#include "sim/Machine.h"

using sim::Finish;
using sim::Machine;
namespace chrono = std::chrono;

namespace {
thread_local DWORD g_lastError = NO_ERROR;
}

DWORD GetLastError() { return g_lastError; }

void SetLastError(DWORD error) { g_lastError = error; }

BOOL GetVersionExW(OSVERSIONINFOW* version) {
    if (version->dwOSVersionInfoSize < sizeof *version) return Finish(ERROR_INSUFFICIENT_BUFFER);
    const sim::OsVersion& os = Machine::Get().version;
    version->dwMajorVersion = os.major;
    version->dwMinorVersion = os.minor;
    version->dwBuildNumber = os.build;
    return TRUE;
}

DWORD GetTickCount() { return static_cast<DWORD>(Machine::Get().clock.Now().time_since_epoch().count()); }

void Sleep(DWORD milliseconds) {
    Machine::Get().processes.scheduler.Sleep(chrono::milliseconds(milliseconds));
}

// The machine's time zone is UTC.
void GetLocalTime(SYSTEMTIME* time) {
    const auto now = Machine::Get().clock.Now();
    const auto midnight = chrono::floor<chrono::days>(now);
    const chrono::year_month_day date{midnight};
    const chrono::hh_mm_ss ofDay{now - midnight};
    *time = {WORD(int{date.year()}),
             WORD(unsigned{date.month()}),
             WORD(chrono::weekday{midnight}.c_encoding()),
             WORD(unsigned{date.day()}),
             WORD(ofDay.hours().count()),
             WORD(ofDay.minutes().count()),
             WORD(ofDay.seconds().count()),
             WORD(ofDay.subseconds().count())};
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime) {
    const auto date = chrono::year{time->wYear} / time->wMonth / time->wDay;
    if (!date.ok()) return Finish(ERROR_INVALID_PARAMETER);
    const auto since1601 = chrono::sys_days{date} - chrono::sys_days{chrono::year{1601} / 1 / 1} +
                           chrono::hours{time->wHour} + chrono::minutes{time->wMinute} +
                           chrono::seconds{time->wSecond} + chrono::milliseconds{time->wMilliseconds};
    const auto ticks = static_cast<uint64_t>(since1601.count()) * 10'000;
    *fileTime = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return TRUE;
}

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
    if (status->dwLength != sizeof *status) return Finish(ERROR_INVALID_PARAMETER);
    status->ullTotalPhys = Machine::Get().memory.total;
    status->ullAvailPhys = Machine::Get().memory.available;
    return TRUE;
}

void* VirtualAlloc(void*, SIZE_T size, DWORD, DWORD) {
    sim::Memory& memory = Machine::Get().memory;
    const bool fails = ++memory.allocations == memory.failingAllocation || size == 0 || size > memory.total;
    void* block = fails ? nullptr : std::calloc(1, size);
    if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

BOOL VirtualFree(void* address, SIZE_T size, DWORD type) {
    if (size != 0 || type != MEM_RELEASE) return Finish(ERROR_INVALID_PARAMETER);
    std::free(address);
    return TRUE;
}

void OutputDebugStringA(const char* text) { Machine::Get().AppendDebugOutput(text); }
