/*
 * Opens a physical drive for reading and fills buffers from it, working around sectors that do not
 * read. ReadSectors hands its buffer to ReadPieces, which tries it whole through ReadExactly and
 * halves whatever fails. These reads move the one file pointer of the handle, so two threads must
 * not use a reader at once.
 */
#include "scan/Search/DeviceReader.h"

#include <charconv>
#include <string>
#include <string_view>

#include "Base/DeviceControl.h"
#include "scan/StopFlags.h"

namespace lostpart {

std::optional<uint32_t> PhysicalDriveNumber(const char* path) {
    constexpr std::string_view kPrefix = "\\\\.\\PhysicalDrive";
    const std::string_view text = path ? path : "";
    if (!text.starts_with(kPrefix) || text.size() == kPrefix.size()) return {};
    uint32_t number = 0;
    const char* end = text.data() + text.size();
    // Parsing stops at the first character that is no digit: a path ending in 12 gives 12, one
    // ending in 1x leaves stop short of end and is refused.
    const auto [stop, error] = std::from_chars(text.data() + kPrefix.size(), end, number);
    if (error != std::errc() || stop != end) return {};
    return number;
}

std::optional<DeviceReader> DeviceReader::Open(const Disk& disk) {
    const auto number = PhysicalDriveNumber(disk.path);
    if (!number || disk.sectorSize == 0) return {};
    const std::string path = "\\\\.\\PhysicalDrive" + std::to_string(*number);
    // The search only looks, so its handle cannot write.
    UniqueHandle handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    if (!handle) return {};
    return DeviceReader(std::move(handle), *number, disk.sectorSize);
}

bool DeviceReader::ReadExactly(MutableByteView buffer, uint64_t position) const {
    DWORD done = 0;
    return buffer.size() <= UINT32_MAX && SeekDevice(m_handle.Get(), position) == position &&
           ReadFile(m_handle.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr) &&
           done == buffer.size();
}

bool DeviceReader::ReadSectors(MutableByteView buffer, uint64_t position) const {
    return ReadPieces(buffer, position) != 0;
}

uint64_t DeviceReader::ReadPieces(MutableByteView buffer, uint64_t position) const {
    if (buffer.empty()) return 0;
    // Narrowing down an unreadable chunk takes thousands of reads; a stop does not wait for them.
    if (g_stopFlags.AnySet()) {
        // Pieces read before the stop keep their data, so the caller has to check the flags before
        // it uses the buffer.
        buffer.Fill(0);
        return 0;
    }
    if (ReadExactly(buffer, position)) return buffer.size();
    if (buffer.size() <= m_sectorSize) {
        buffer.Fill(0);
        return 0;
    }
    // Rounding up keeps the cut on a sector boundary: 3 sectors of 512 bytes are cut at 1024, into
    // 2 and 1.
    const uint64_t half = RoundUp(buffer.size() / 2, m_sectorSize);
    return ReadPieces(buffer.Sub(0, half), position) + ReadPieces(buffer.From(half), position + half);
}

}  // namespace lostpart
