/*
 * Turns a plain image file into a simulated disk that moves data at byte positions and can fail on
 * demand. Read and Write first pass through Admit, which counts the transfer, runs the hook and
 * checks the planned faults; then MoveAll does the copying. Peek bypasses Admit, so it changes no
 * counter and meets no planned fault. Read and Write do no range check themselves and rely on the
 * caller to stay inside the drive.
 */
#include "sim/Drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// The host may move fewer bytes than it was asked to.
template <typename Byte, typename Move>
bool MoveAll(int file, uint64_t position, std::span<Byte> bytes, Move move) {
    while (!bytes.empty()) {
        const ssize_t moved = move(file, bytes.data(), bytes.size(), static_cast<off_t>(position));
        // Zero means the end of the file, and going on would loop forever. After 1024 of 4096
        // bytes, the next round asks for 3072 at position + 1024.
        if (moved <= 0) return false;
        position += moved;
        bytes = bytes.subspan(moved);
    }
    return true;
}

}  // namespace

std::vector<uint8_t> MakeStorageDescriptor(const std::string& vendor, const std::string& product,
                                           const std::string& revision, const std::string& serial) {
    STORAGE_DEVICE_DESCRIPTOR header{};
    std::vector<uint8_t> bytes(sizeof header);
    const auto append = [&](const std::string& text) -> DWORD {
        // In this descriptor an offset of 0 marks an absent text.
        if (text.empty()) return 0;
        const auto offset = static_cast<DWORD>(bytes.size());
        bytes.insert(bytes.end(), text.c_str(), text.c_str() + text.size() + 1);
        return offset;
    };
    header.VendorIdOffset = append(vendor);
    header.ProductIdOffset = append(product);
    header.ProductRevisionOffset = append(revision);
    header.SerialNumberOffset = append(serial);
    header.Version = sizeof header;
    header.Size = static_cast<DWORD>(bytes.size());
    // The header goes in last, because the offsets and the total size are known once all texts are
    // appended.
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

std::shared_ptr<Drive> Drive::Open(const std::string& imagePath, uint32_t sectorSize) {
    // Only plain files: a slip of the finger must not hand a real device to the library.
    struct stat status {};
    // A sector size of 0 would divide by zero in the constructor.
    if (sectorSize == 0 || stat(imagePath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    int file = open(imagePath.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) file = open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return nullptr;
    return std::shared_ptr<Drive>(new Drive(file, sectorSize));
}

// Takes ownership of the descriptor. The division rounds down: 1000 bytes with 512-byte sectors
// give a size of 512.
Drive::Drive(int file, uint32_t sectorSize)
    : m_file(file), m_sectorSize(sectorSize), m_size(lseek(file, 0, SEEK_END) / sectorSize * sectorSize) {}

Drive::~Drive() { close(m_file); }

DWORD Drive::Read(uint64_t position, std::span<uint8_t> buffer) {
    if (!Admit(false, position, buffer.size())) {
        // Windows promises nothing about the buffer of a failed read.
        std::fill(buffer.begin(), buffer.end(), uint8_t{0xBD});
        return ERROR_CRC;
    }
    return MoveAll(m_file, position, buffer, pread) ? NO_ERROR : ERROR_READ_FAULT;
}

DWORD Drive::Write(uint64_t position, std::span<const uint8_t> bytes) {
    const bool written = Admit(true, position, bytes.size()) && MoveAll(m_file, position, bytes, pwrite);
    return written ? NO_ERROR : ERROR_WRITE_FAULT;
}

bool Drive::Peek(uint64_t position, std::span<uint8_t> buffer) const {
    // Testing the position first keeps the subtraction from wrapping below zero.
    return position <= m_size && buffer.size() <= m_size - position &&
           MoveAll(m_file, position, buffer, pread);
}

DWORD Drive::Flush() {
    return faults.failsFlush || (flushesImage && fdatasync(m_file) != 0) ? ERROR_WRITE_FAULT : NO_ERROR;
}

bool Drive::Admit(bool isWrite, uint64_t position, size_t size) {
    const Transfer transfer{isWrite, position / m_sectorSize, size / m_sectorSize};
    const uint64_t number = ++(isWrite ? writes : reads);
    // The hook runs after counting but before the faults are consulted, so a fault it sets can hit
    // this very transfer.
    if (beforeTransfer) beforeTransfer(transfer);
    if (number == (isWrite ? faults.failingWrite : faults.failingRead)) return false;

    const std::vector<SectorRange>& broken = isWrite ? faults.unwritable : faults.unreadable;
    return std::none_of(broken.begin(), broken.end(), [&](const SectorRange& range) {
        // Half-open ranges overlap. With sectors 10 and 11 broken, a transfer of 8 and 9 passes,
        // while 8 to 10 fails.
        return range.first < transfer.sector + transfer.count && transfer.sector < range.first + range.count;
    });
}

}  // namespace sim
