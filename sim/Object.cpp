/*
 * Maps handle values to shared objects under one mutex. Open stores an object with its access
 * rights, FindObject checks them for the typed Find, and Close and Clear drop the table's
 * references.
 */
#include "sim/Object.h"

namespace sim {

HANDLE HandleTable::Open(std::shared_ptr<Object> object, DWORD access) {
    // FindObject compares plain bits, so the generic rights are translated here.
    if (access & GENERIC_READ) access |= FILE_READ_DATA;
    if (access & GENERIC_WRITE) access |= FILE_WRITE_DATA;
    const std::lock_guard lock(m_mutex);
    m_lastValue += 4;
    const auto handle = reinterpret_cast<HANDLE>(m_lastValue);
    m_entries[handle] = {std::move(object), access};
    return handle;
}

bool HandleTable::Close(HANDLE handle) {
    // Declared before the lock, so that the object is destroyed outside it.
    decltype(m_entries)::node_type closed;
    const std::lock_guard lock(m_mutex);
    closed = m_entries.extract(handle);
    if (closed.empty()) ++m_badCloses;
    return !closed.empty();
}

void HandleTable::Clear() {
    // As in Close, the objects die after the unlock, so their destructors may take other locks.
    decltype(m_entries) closed;
    const std::lock_guard lock(m_mutex);
    closed.swap(m_entries);
    m_badCloses = 0;
}

size_t HandleTable::OpenCount() const {
    const std::lock_guard lock(m_mutex);
    return m_entries.size();
}

size_t HandleTable::BadCloseCount() const {
    const std::lock_guard lock(m_mutex);
    return m_badCloses;
}

std::shared_ptr<Object> HandleTable::FindObject(HANDLE handle, DWORD access) const {
    const std::lock_guard lock(m_mutex);
    const auto entry = m_entries.find(handle);
    // An access of 0 accepts every open handle.
    if (entry != m_entries.end() && (entry->second.access & access) == access) return entry->second.object;
    SetLastError(entry == m_entries.end() ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return nullptr;
}

}  // namespace sim
