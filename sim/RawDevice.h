// An open drive or volume. As on Windows, it moves whole sectors or nothing.
#pragma once

#include "sim/Drive.h"

namespace sim {

// A stretch of a drive that Windows knows as a volume.
struct Volume {
    std::shared_ptr<Drive> drive;
    uint64_t start;  // in bytes
    uint64_t size;
    char letter;  // 0 for none
};

class RawDevice : public Object {
public:
    explicit RawDevice(const std::shared_ptr<Drive>& drive) : RawDevice(drive, 0, drive->Size()) {}
    RawDevice(std::shared_ptr<Drive> drive, uint64_t start, uint64_t size)
        : m_drive(std::move(drive)), m_start(start), m_size(size) {}

    DWORD Read(std::span<uint8_t> buffer, DWORD& done) override;
    DWORD Write(std::span<const uint8_t> bytes, DWORD& done) override;
    DWORD Seek(int64_t distance, DWORD origin, uint64_t& position) override;
    DWORD Size(uint64_t& size) override;
    DWORD Flush() override { return m_drive->Flush(); }
    DWORD Control(ControlRequest& request) override;

private:
    template <typename Byte, typename Move>
    DWORD TransferSectors(std::span<Byte> bytes, DWORD& done, Move move);
    DISK_GEOMETRY Geometry() const;

    std::shared_ptr<Drive> m_drive;
    uint64_t m_start;
    uint64_t m_size;
    uint64_t m_position = 0;
};

}  // namespace sim
