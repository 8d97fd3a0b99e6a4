// The numbers by which Windows and the disk's own table know a partition.
#include <cstring>
#include <new>
#include <span>

#include "Base/DeviceControl.h"
#include "Base/Format.h"
#include "Common/Log.h"
#include "Common/Names.h"
#include "Common/PartTable.h"
#include "Common/SymLink.h"
#include "Common/Volume.h"

namespace lostpart {
namespace {

constexpr uint32_t kVolumeDevices = 128;
constexpr uint32_t kPartitionLinks = 128;
constexpr uint32_t kDeviceDisks = 32;

// Room for 513 entries of the old layout and 114 of the extended one.
constexpr DWORD kLayoutBytes = 16424;
constexpr DWORD kLayoutExBytes = 16576;

// The entries that the answer holds, however many the system says there are.
template <typename Layout, typename Entry>
std::span<const Entry> EntriesOf(const std::vector<uint8_t>& answer, DWORD returned) {
    Layout header{};
    constexpr size_t kFirst = offsetof(Layout, PartitionEntry);
    if (returned < kFirst) return {};
    std::memcpy(&header, answer.data(), kFirst);
    const size_t room = (std::min<size_t>(returned, answer.size()) - kFirst) / sizeof(Entry);
    return {reinterpret_cast<const Entry*>(answer.data() + kFirst),
            std::min<size_t>(header.PartitionCount, room)};
}

std::optional<DWORD> Query(HANDLE disk, DWORD code, std::vector<uint8_t>& answer) {
    DWORD returned = 0;
    if (!DeviceIoControl(disk, code, nullptr, 0, answer.data(), static_cast<DWORD>(answer.size()), &returned,
                         nullptr))
        return {};
    return returned;
}

}  // namespace

std::optional<std::vector<LayoutPartition>> ReadDriveLayout(HANDLE disk) {
    const uint32_t sectorSize = GetHandleSectorSize(disk);
    std::vector<LayoutPartition> partitions;
    // Aligned for the 64-bit offsets of the entries.
    std::vector<uint8_t> answer(kLayoutBytes);
    if (const auto returned = Query(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, answer)) {
        for (const auto& entry :
             EntriesOf<DRIVE_LAYOUT_INFORMATION, PARTITION_INFORMATION>(answer, *returned))
            partitions.push_back(
                {entry.PartitionNumber, uint64_t(entry.StartingOffset.QuadPart) / sectorSize});
        return partitions;
    }
    answer.assign(kLayoutExBytes, 0);
    const auto returned = Query(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, answer);
    if (!returned) return {};
    for (const auto& entry :
         EntriesOf<DRIVE_LAYOUT_INFORMATION_EX, PARTITION_INFORMATION_EX>(answer, *returned))
        partitions.push_back({entry.PartitionNumber, uint64_t(entry.StartingOffset.QuadPart) / sectorSize});
    return partitions;
}

// Entries of number 0 are unused slots and extended partitions, whose start says nothing.
int CVol::GetPartitionNumber(uint32_t* out, uint32_t disk, uint64_t start) try {
    const WString path = FormatText(TEXT("\\\\.\\PhysicalDrive%d"), disk);
    const UniqueHandle drive(OpenDevicePath(path, GENERIC_READ));
    if (!drive) return Fail("%s: Failed to %s. %d", path, GetLastError());
    const auto layout = ReadDriveLayout(drive.Get());
    if (!layout) return Fail("%s: Failed to IOCTL_DISK_GET_DRIVE_LAYOUTEX. %d", GetLastError());
    for (const LayoutPartition& partition : *layout) {
        if (partition.number == 0 || partition.start != start) continue;
        if (partition.number == kNoPartitionNumber) break;
        *out = partition.number;
        return TRUE;
    }
    *out = kNoPartitionNumber;
    return GetPartitionNumberByVolume(out, disk, start);
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetPartitionNumber.");
}

int CVol::GetPartitionNumberByVolume(uint32_t* out, uint32_t disk, uint64_t start) try {
    *out = kNoPartitionNumber;
    WString device;
    for (uint32_t number = 1; number <= kVolumeDevices && device.empty(); ++number) {
        const WString name = FormatText(TEXT("\\Device\\HarddiskVolume%d"), number);
        const UniqueHandle volume(OpenVolumeDevice(name.c_str(), GENERIC_READ));
        if (!volume) continue;
        const uint32_t sectorSize = GetHandleSectorSize(volume.Get());
        const auto extents =
            QueryDevice<VOLUME_DISK_EXTENTS>(volume.Get(), IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS);
        if (extents && extents->NumberOfDiskExtents >= 1 && extents->Extents[0].DiskNumber == disk &&
            uint64_t(extents->Extents[0].StartingOffset.QuadPart) / sectorSize == start)
            device = name;
    }
    if (device.empty()) return FALSE;

    const SymLinkPtr links(CreateSymLink());
    if (!links) return FALSE;
    for (uint32_t number = 1; number <= kPartitionLinks; ++number) {
        const auto target =
            ResolveLink(*links, FormatText(TEXT("\\Device\\Harddisk%d\\Partition%d"), disk, number));
        if (target && EqualsNoCase(*target, device)) {
            *out = number;
            return TRUE;
        }
    }
    return FALSE;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetPartitionNumberByVolume.");
}

uint32_t CVol::GetPartitionOrdinal(uint32_t disk, uint64_t start) try {
    uint32_t position = 0;
    const bool found = ForEachTablePartition(disk, [&](uint64_t partitionStart) {
        ++position;
        return partitionStart == start;
    });
    return found ? position : 0;
} catch (const std::bad_alloc&) {
    Log("%s: Not enough memory in GetPartitionOrdinal.");
    return 0;
}

int CVol::GetPartitionByDevice(const WCHAR* device, uint32_t* disk, uint64_t* start) try {
    *disk = UINT32_MAX;
    *start = UINT64_MAX;
    if (!device) return FALSE;
    const SymLinkPtr links(CreateSymLink());
    if (!links) return FALSE;
    uint32_t number = 0;
    for (uint32_t candidate = 0; candidate < kDeviceDisks && number == 0; ++candidate) {
        for (uint32_t partition = 1; partition <= kPartitionLinks; ++partition) {
            const auto target = ResolveLink(
                *links, FormatText(TEXT("\\Device\\Harddisk%d\\Partition%d"), candidate, partition));
            if (target && EqualsNoCase(*target, device)) {
                *disk = candidate;
                number = partition;
                break;
            }
        }
    }
    if (number == 0) return FALSE;

    const WString path = FormatText(TEXT("\\\\.\\PhysicalDrive%d"), *disk);
    const UniqueHandle drive(OpenDevicePath(path, GENERIC_READ));
    if (!drive) return Fail("%s: Failed to CreateFile %s.", path);
    const auto layout = ReadDriveLayout(drive.Get());
    if (!layout) return Fail("%s: Failed to IOCTL_DISK_GET_DRIVE_LAYOUTEX.");
    for (const LayoutPartition& partition : *layout) {
        if (partition.number != number) continue;
        *start = partition.start;
        return TRUE;
    }
    return FALSE;
} catch (const std::bad_alloc&) {
    return Fail("%s: Not enough memory in GetPartitionByDevice.");
}

}  // namespace lostpart
