// A physical drive whose sectors are those of an image file.
#pragma once

#include <winioctl.h>

#include <functional>
#include <set>
#include <string>

#include "sim/Object.h"

namespace sim {

struct SectorRange {
    uint64_t first;
    uint64_t count;
};

struct Transfer {
    bool isWrite;
    uint64_t sector;
    uint64_t count;
};

struct DriveFaults {
    std::vector<SectorRange> unreadable;
    std::vector<SectorRange> unwritable;
    // The one transfer that fails, as Drive::reads and Drive::writes count them; 0 for none.
    uint64_t failingRead = 0;
    uint64_t failingWrite = 0;
    bool failsPastEnd = false;  // otherwise a transfer that reaches past the end is cut short
    bool failsSeek = false;
    bool failsFlush = false;
    std::set<DWORD> refusedControls;
};

// A STORAGE_DEVICE_DESCRIPTOR with its texts; an empty text is absent.
std::vector<uint8_t> MakeStorageDescriptor(const std::string& vendor, const std::string& product,
                                           const std::string& revision, const std::string& serial);

class Drive {
public:
    // Null when the image does not open. An image that may only be read gives a drive that refuses
    // every write. The image's size never changes; a last partial sector is not part of the drive.
    static std::shared_ptr<Drive> Open(const std::string& imagePath, uint32_t sectorSize);

    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;
    ~Drive();

    uint32_t SectorSize() const { return m_sectorSize; }
    uint64_t Size() const { return m_size; }

    // Transfers of whole sectors inside the drive, at byte positions.
    DWORD Read(uint64_t position, std::span<uint8_t> buffer);
    DWORD Write(uint64_t position, std::span<const uint8_t> bytes);
    DWORD Flush();
    // What Windows itself reads, such as the partition table: not counted, and never failing.
    bool Peek(uint64_t position, std::span<uint8_t> buffer) const;

    uint32_t heads = 255;
    uint32_t sectorsPerTrack = 63;
    std::vector<uint8_t> storageDescriptor;
    bool answersFileSize = false;  // a real disk does not; an image that poses as one does
    bool flushesImage = false;     // whether a flush waits until the image is on the host's disk

    DriveFaults faults;
    uint64_t reads = 0;
    uint64_t writes = 0;
    std::function<void(const Transfer&)> beforeTransfer;

private:
    Drive(int file, uint32_t sectorSize);

    // Counts and announces a transfer, and tells whether it is to succeed.
    bool Admit(bool isWrite, uint64_t position, size_t size);

    int m_file;
    uint32_t m_sectorSize;
    uint64_t m_size;
};

}  // namespace sim
