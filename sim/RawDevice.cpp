#include "sim/RawDevice.h"

#include <algorithm>

#include "sim/NtSystem.h"

namespace sim {

template <typename Byte, typename Move>
DWORD RawDevice::TransferSectors(std::span<Byte> bytes, DWORD& done, Move move) {
    const uint32_t sectorSize = m_drive->SectorSize();
    if (m_position % sectorSize != 0 || bytes.size() % sectorSize != 0) return ERROR_INVALID_PARAMETER;

    const uint64_t count = std::min<uint64_t>(bytes.size(), m_size - std::min(m_position, m_size));
    if (count < bytes.size() && m_drive->faults.failsPastEnd) return ERROR_SECTOR_NOT_FOUND;
    if (count == 0) return NO_ERROR;
    if (const DWORD error = std::invoke(move, *m_drive, m_start + m_position, bytes.first(count)))
        return error;
    m_position += count;
    done = static_cast<DWORD>(count);
    return NO_ERROR;
}

DWORD RawDevice::Read(std::span<uint8_t> buffer, DWORD& done) {
    return TransferSectors(buffer, done, &Drive::Read);
}

DWORD RawDevice::Write(std::span<const uint8_t> bytes, DWORD& done) {
    return TransferSectors(bytes, done, &Drive::Write);
}

DWORD RawDevice::Seek(int64_t distance, DWORD origin, uint64_t& position) {
    if (m_drive->faults.failsSeek) return ERROR_SEEK;
    const uint64_t from = origin == FILE_BEGIN ? 0 : origin == FILE_CURRENT ? m_position : m_size;
    position = from + static_cast<uint64_t>(distance);
    if (static_cast<int64_t>(position) < 0) return ERROR_NEGATIVE_SEEK;
    m_position = position;
    return NO_ERROR;
}

DWORD RawDevice::Size(uint64_t& size) {
    size = m_size;
    return m_drive->answersFileSize ? NO_ERROR : ERROR_INVALID_FUNCTION;
}

DWORD RawDevice::Control(ControlRequest& request) {
    if (m_drive->faults.refusedControls.contains(request.code)) return ERROR_INVALID_FUNCTION;
    switch (request.code) {
        case IOCTL_DISK_GET_DRIVE_GEOMETRY: return request.Answer(Geometry());
        case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX:
            return request.Answer(DISK_GEOMETRY_EX{Geometry(), {static_cast<LONGLONG>(m_drive->Size())}, {}});
        case IOCTL_DISK_GET_LENGTH_INFO:
            return request.Answer(GET_LENGTH_INFORMATION{{static_cast<LONGLONG>(m_size)}});
        case IOCTL_STORAGE_QUERY_PROPERTY:
            if (request.input.size() < sizeof(STORAGE_PROPERTY_QUERY)) return ERROR_INVALID_PARAMETER;
            request.answer = m_drive->storageDescriptor;
            return request.answer.empty() ? ERROR_INVALID_FUNCTION : NO_ERROR;
        case IOCTL_DISK_GET_DRIVE_LAYOUT:
        case IOCTL_DISK_GET_DRIVE_LAYOUT_EX: return AnswerDriveLayout(*m_drive, request);
        default: return ERROR_INVALID_FUNCTION;
    }
}

// A volume answers with the geometry of the drive that it lies on.
DISK_GEOMETRY RawDevice::Geometry() const {
    const uint64_t cylinderSize = uint64_t{m_drive->heads} * m_drive->sectorsPerTrack * m_drive->SectorSize();
    const auto cylinders = static_cast<LONGLONG>(cylinderSize == 0 ? 0 : m_drive->Size() / cylinderSize);
    return {{cylinders}, FixedMedia, m_drive->heads, m_drive->sectorsPerTrack, m_drive->SectorSize()};
}

}  // namespace sim
