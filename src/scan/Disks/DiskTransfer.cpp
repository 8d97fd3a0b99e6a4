#include "scan/Disks/DiskTransfer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "Base/Arithmetic.h"
#include "Base/DeviceControl.h"
#include "scan/Heap.h"

namespace lostpart {
namespace {

constexpr uint32_t kNeedsAlignedBuffers = 0x4000;
constexpr uint32_t kSmallestBounceBuffer = 64 * kKiB;

// The whole sectors that hold a request's bytes.
struct Cover {
    uint64_t position;
    uint32_t length;
    uint32_t lead;  // the bytes before the wanted ones

    // How many wanted bytes a transfer of the cover has moved; a failure stays as it is.
    int32_t WantedBytes(int32_t moved, uint32_t count) const {
        if (moved <= 0) return moved;
        return static_cast<int32_t>(std::clamp<int64_t>(int64_t{moved} - lead, 0, count));
    }
};

// Nothing for a request whose position or result would not fit its type.
std::optional<Cover> CoverOf(const Disk& disk, uint32_t count, uint64_t offset) {
    const auto position = CheckedAdd(disk.byteOffset, offset);
    if (!position) return {};
    const uint64_t lead = *position % disk.sectorSize;
    const uint64_t length = RoundUp(lead + count, disk.sectorSize);
    if (length > INT32_MAX) return {};
    return Cover{*position - lead, static_cast<uint32_t>(length), static_cast<uint32_t>(lead)};
}

bool CanGoDirect(const Disk& disk, const Cover& cover, const void* buffer, uint32_t count) {
    const bool bufferSuits = !(disk.openFlags & kNeedsAlignedBuffers) ||
                             reinterpret_cast<uintptr_t>(buffer) % disk.sectorSize == 0;
    return cover.length == count && bufferSuits;
}

uint8_t* GrowBounceBuffer(uint8_t*& buffer, uint32_t& size, uint32_t needed) {
    if (!buffer || size < needed) {
        std::free(buffer);
        size = std::max(kSmallestBounceBuffer, std::bit_ceil(needed));
        buffer = static_cast<uint8_t*>(AllocZeroedOrExit(size));
    }
    return buffer;
}

HANDLE HandleOf(const Disk& disk) {
    return disk.backend ? static_cast<const DiskBackend*>(disk.backend)->handle : INVALID_HANDLE_VALUE;
}

int32_t DiskRawRead(Disk& disk, void* buffer, uint32_t count, uint64_t position) {
    const bool positioned = SeekDevice(HandleOf(disk), position).has_value();
    DWORD done = 0;
    if (!positioned || !ReadFile(HandleOf(disk), buffer, count, &done, nullptr)) done = 0;
    std::fill_n(static_cast<uint8_t*>(buffer) + done, count - done, uint8_t{0});
    return positioned ? static_cast<int32_t>(done) : -1;
}

int32_t DiskRawWrite(Disk& disk, const void* buffer, uint32_t count, uint64_t position) {
    if (!SeekDevice(HandleOf(disk), position)) return -1;
    disk.written = 1;
    DWORD done = 0;
    return WriteFile(HandleOf(disk), buffer, count, &done, nullptr) ? static_cast<int32_t>(done) : 0;
}

}  // namespace

int32_t DiskPreadAligned(Disk* disk, void* buffer, uint32_t count, uint64_t offset) {
    const auto cover = CoverOf(*disk, count, offset);
    if (!cover) return -1;
    if (CanGoDirect(*disk, *cover, buffer, count)) return DiskRawRead(*disk, buffer, count, cover->position);

    uint8_t* bounce = GrowBounceBuffer(disk->readBuffer, disk->readBufferSize, cover->length);
    const int32_t read = DiskRawRead(*disk, bounce, cover->length, cover->position);
    std::copy_n(bounce + cover->lead, count, static_cast<uint8_t*>(buffer));
    return cover->WantedBytes(read, count);
}

int32_t DiskPwriteAligned(Disk* disk, const void* buffer, uint32_t count, uint64_t offset) {
    const auto cover = CoverOf(*disk, count, offset);
    if (!cover) return -1;
    if (CanGoDirect(*disk, *cover, buffer, count)) return DiskRawWrite(*disk, buffer, count, cover->position);

    // Without the neighbouring bytes, writing the sectors back would destroy them.
    uint8_t* bounce = GrowBounceBuffer(disk->writeBuffer, disk->writeBufferSize, cover->length);
    const int32_t read = DiskRawRead(*disk, bounce, cover->length, cover->position);
    if (std::cmp_not_equal(read, cover->length)) return std::min(read, 0);

    std::copy_n(static_cast<const uint8_t*>(buffer), count, bounce + cover->lead);
    return cover->WantedBytes(DiskRawWrite(*disk, bounce, cover->length, cover->position), count);
}

void* DiskPreadBuffer(Disk* disk, void* buffer, uint32_t count, uint64_t offset) {
    return std::cmp_equal(disk->Pread(disk, buffer, count, offset), count) ? buffer : nullptr;
}

int DiskSync(Disk* disk) { return FlushFileBuffers(HandleOf(*disk)) ? 0 : -1; }

void DiskClose(Disk* disk) {
    if (disk->backend) CloseHandle(HandleOf(*disk));
    std::free(std::exchange(disk->backend, nullptr));
    std::free(std::exchange(disk->readBuffer, nullptr));
    std::free(std::exchange(disk->writeBuffer, nullptr));
    disk->readBufferSize = disk->writeBufferSize = 0;
}

}  // namespace lostpart
