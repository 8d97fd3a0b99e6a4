// What handles refer to.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace sim {

struct ControlRequest {
    DWORD code;
    std::span<const uint8_t> input;
    std::vector<uint8_t> answer;

    template <typename Record>
    DWORD Answer(const Record& record) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        answer.assign(bytes, bytes + sizeof record);
        return NO_ERROR;
    }
};

// Each operation gives NO_ERROR or the code that becomes the thread's last error. An object is
// destroyed when its last handle closes.
class Object {
public:
    virtual ~Object() = default;

    virtual DWORD Read(std::span<uint8_t>, DWORD& /*done*/) { return ERROR_INVALID_FUNCTION; }
    virtual DWORD Write(std::span<const uint8_t>, DWORD& /*done*/) { return ERROR_INVALID_FUNCTION; }
    virtual DWORD Seek(int64_t /*distance*/, DWORD /*origin*/, uint64_t& /*position*/) {
        return ERROR_INVALID_FUNCTION;
    }
    virtual DWORD Size(uint64_t&) { return ERROR_INVALID_FUNCTION; }
    virtual DWORD Flush() { return ERROR_INVALID_FUNCTION; }
    virtual DWORD Control(ControlRequest&) { return ERROR_INVALID_FUNCTION; }
};

// The process's handles. A value is never given out twice, so a stale handle is always noticed.
class HandleTable {
public:
    // The access is made of FILE_READ_DATA and FILE_WRITE_DATA, or their generic forms.
    HANDLE Open(std::shared_ptr<Object> object, DWORD access = GENERIC_READ | GENERIC_WRITE);
    bool Close(HANDLE handle);
    void Clear();

    // Null, with the last error set, when the handle is not open with that access or is no T.
    template <typename T = Object>
    std::shared_ptr<T> Find(HANDLE handle, DWORD access = 0) const {
        const std::shared_ptr<Object> object = FindObject(handle, access);
        std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(object);
        if (object && !typed) SetLastError(ERROR_INVALID_HANDLE);
        return typed;
    }

    size_t OpenCount() const;
    size_t BadCloseCount() const;

private:
    struct Entry {
        std::shared_ptr<Object> object;
        DWORD access;
    };

    std::shared_ptr<Object> FindObject(HANDLE handle, DWORD access) const;

    mutable std::mutex m_mutex;
    std::unordered_map<HANDLE, Entry> m_entries;
    uintptr_t m_lastValue = 0;
    size_t m_badCloses = 0;
};

// The result of a BOOL call; a failure sets the last error.
inline BOOL Finish(DWORD error) {
    if (error != NO_ERROR) SetLastError(error);
    return error == NO_ERROR;
}

}  // namespace sim
