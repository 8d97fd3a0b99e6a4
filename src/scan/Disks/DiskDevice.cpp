#include "scan/Disks/DiskDevice.h"

#include "Base/Bytes.h"
#include "Base/DeviceControl.h"
#include "Base/Text.h"
#include "scan/Disks/DiskDescription.h"
#include "scan/Disks/DiskTransfer.h"
#include "scan/Heap.h"

namespace lostpart {
namespace {

constexpr DWORD kAccessMode = FILE_READ_DATA | FILE_WRITE_DATA;

// The answers to the two geometry queries, the newer first. Drivers answer either, both or none.
std::vector<DISK_GEOMETRY> QueryGeometries(HANDLE device) {
    std::vector<DISK_GEOMETRY> answers;
    if (const auto extended = QueryDevice<DISK_GEOMETRY_EX>(device, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX)) {
        answers.push_back(extended->Geometry);
    }
    if (const auto plain = QueryDevice<DISK_GEOMETRY>(device, IOCTL_DISK_GET_DRIVE_GEOMETRY)) {
        answers.push_back(*plain);
    }
    return answers;
}

uint32_t FindSectorSize(HANDLE device, const std::vector<DISK_GEOMETRY>& geometries) {
    for (const DISK_GEOMETRY& geometry : geometries) {
        if (geometry.BytesPerSector >= 1 && geometry.BytesPerSector <= 16 * kMiB)
            return geometry.BytesPerSector;
    }
    // A raw device refuses a read of less than a sector.
    Bytes buffer(4096);
    for (DWORD size = 512; size <= buffer.size(); size *= 2) {
        DWORD done = 0;
        if (ReadFile(device, buffer.data(), size, &done, nullptr) && done == size) return size;
    }
    return 512;
}

void SetGeometry(Disk& disk, const std::vector<DISK_GEOMETRY>& geometries) {
    disk.heads = disk.sectorsPerTrack = 1;
    for (const DISK_GEOMETRY& geometry : geometries) {
        if (geometry.SectorsPerTrack == 0 || geometry.TracksPerCylinder == 0) continue;
        disk.cylinders = static_cast<uint32_t>(geometry.Cylinders.QuadPart);
        disk.heads = geometry.TracksPerCylinder;
        disk.sectorsPerTrack = geometry.SectorsPerTrack;
        return;
    }
}

uint64_t FileSize(HANDLE device) {
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = GetFileSize(device, &high);
    return JoinFileOffset(low, high).value_or(0);
}

uint64_t FileSystemSize(std::string_view path) {
    constexpr size_t kDevicePrefixLength = 4;
    ULARGE_INTEGER callerFree{}, total{}, totalFree{};
    const bool known = path.size() > kDevicePrefixLength &&
                       GetDiskFreeSpaceExA(&path[kDevicePrefixLength], &callerFree, &total, &totalFree);
    return known ? total.QuadPart : 0;
}

uint64_t GetDiskSize(HANDLE device, const char* path) {
    if (const auto length = QueryDevice<GET_LENGTH_INFORMATION>(device, IOCTL_DISK_GET_LENGTH_INFO)) {
        return length->Length.QuadPart;
    }
    if (const uint64_t size = FileSize(device)) return size;
    if (const uint64_t size = FileSystemSize(path)) return size;
    const auto geometry = QueryDevice<DISK_GEOMETRY_EX>(device, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX);
    if (geometry && geometry->DiskSize.QuadPart != 0) return geometry->DiskSize.QuadPart;
    return SeekDevice(device, 0, FILE_END).value_or(0);
}

// The size and the cylinder count each stand in for the other.
void SetSize(Disk& disk, uint64_t size) {
    const auto cylinderSize = CheckedMultiply(uint64_t{disk.heads} * disk.sectorsPerTrack, disk.sectorSize);
    if (cylinderSize && size == 0) {
        size = CheckedMultiply(disk.cylinders, *cylinderSize).value_or(0);
    } else if (cylinderSize && size >= *cylinderSize) {
        disk.cylinders = static_cast<uint32_t>(size / *cylinderSize);
    }
    disk.cylinders = std::max(disk.cylinders, 1U);
    disk.size = disk.sizeBytes = size;
}

char* TrimDup(std::string_view text) { return DuplicateText(Trim(text, " \t\n\v\f\r")); }

void ReadStorageDescriptor(HANDLE device, Disk& disk) {
    STORAGE_PROPERTY_QUERY query{};
    Bytes buffer(10240);
    DWORD returned = 0;
    if (!DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
        return;
    }
    const ByteView answer(buffer.data(), std::min<size_t>(returned, buffer.size() - 1));
    const auto textAt = [&](size_t offsetField) {
        const size_t offset = answer.Get(Field<uint32_t>{offsetField});
        return offset == 0 ? std::string_view() : UpToNul(answer.Text({offset, answer.size() - offset}));
    };

    disk.serial = TrimDup(textAt(offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset)));
    disk.revision = TrimDup(textAt(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductRevisionOffset)));
    std::string model(TrimRight(textAt(offsetof(STORAGE_DEVICE_DESCRIPTOR, VendorIdOffset))));
    if (!model.empty()) model += ' ';
    model += textAt(offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
    disk.model = DuplicateText(TrimRight(model));
}

OwnedDisk NewDisk(HANDLE device, const char* path, const PartScheme* scheme) {
    auto* backend = AllocRecord<DiskBackend>();
    *backend = {device, kAccessMode};

    OwnedDisk disk(AllocRecord<Disk>());
    disk->path = DuplicateText(path);
    disk->Describe = DescribeDisk;
    disk->DescribeShort = DescribeDiskShort;
    disk->PreadBuffer = DiskPreadBuffer;
    disk->Pread = DiskPreadAligned;
    disk->Pwrite = DiskPwriteAligned;
    disk->Sync = DiskSync;
    disk->Close = DiskClose;
    disk->scheme = scheme;
    disk->backend = backend;
    disk->openFlags = 6;
    disk->reserved3 = 2;
    return disk;
}

}  // namespace

void DiskDeleter::operator()(Disk* disk) const {
    disk->Close(disk);
    for (char* text : {disk->path, disk->model, disk->serial, disk->revision}) std::free(text);
    std::free(disk);
}

OwnedDisk OpenDiskDevice(const char* path, const PartScheme* scheme) {
    HANDLE device = CreateFileA(path, kAccessMode, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return nullptr;

    OwnedDisk disk = NewDisk(device, path, scheme);
    const std::vector<DISK_GEOMETRY> geometries = QueryGeometries(device);
    disk->sectorSize = FindSectorSize(device, geometries);
    SetGeometry(*disk, geometries);
    SetSize(*disk, GetDiskSize(device, path));
    ReadStorageDescriptor(device, *disk);
    if (disk->size == 0) return nullptr;
    return disk;
}

}  // namespace lostpart
