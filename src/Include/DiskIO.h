// Sector I/O by disk number, for the file-system engines. A failed transfer is the caller's to log.
#pragma once

#include "Base/Bytes.h"
#include "Base/DeviceControl.h"
#include "Common/Log.h"
#include "lostpart/system.h"

namespace lostpart {

// From 6.0 on, Windows refuses raw writes into a mounted volume, so the way leads through the
// disk-access driver, and there is no other. The caller closes the handle; a failure gives
// INVALID_HANDLE_VALUE.
inline HANDLE OpenDisk(uint32_t disk) {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    if (version.dwMajorVersion < 6) return OpenPhysicalDrive(disk, GENERIC_READ | GENERIC_WRITE);

    const int drNumber = GetSys()->GetDiskDrNumber(disk);
    if (drNumber < 0) return INVALID_HANDLE_VALUE;
    return OpenDriverDevice(drNumber, disk);
}

inline uint32_t GetDiskSectorSize(uint32_t disk) {
    const UniqueHandle drive(OpenPhysicalDrive(disk, GENERIC_READ));
    return GetHandleSectorSize(drive.Get());
}

// A disk, or a volume, addressed in sectors from a base.
class CDiskIO {
public:
    bool Open(uint32_t disk, uint64_t base) { return Adopt(UniqueHandle(OpenDisk(disk)), base); }

    // For those who only look, and must work without the driver: falls back to the physical drive.
    bool OpenForReading(uint32_t disk, uint64_t base) {
        return Open(disk, base) || Adopt(UniqueHandle(OpenPhysicalDrive(disk, GENERIC_READ)), base);
    }

    // Uses a handle that stays the caller's.
    bool Borrow(HANDLE handle, uint64_t base = 0) {
        m_owned.Reset();
        m_borrowed = handle;
        return Attach(base);
    }

    void Close() { Borrow(INVALID_HANDLE_VALUE); }

    bool IsOpen() const { return IsValidHandle(Handle()); }
    HANDLE Handle() const { return m_owned ? m_owned.Get() : m_borrowed; }
    uint64_t Base() const { return m_base; }
    uint32_t SectorSize() const { return m_sectorSize; }

    // Whether the whole range lies on the device.
    bool Holds(uint64_t sector, uint64_t count) const {
        const auto first = CheckedAdd(m_base, sector);
        if (!first || !CheckedAdd(*first, count)) return false;
        if (const auto length = QueryDevice<GET_LENGTH_INFORMATION>(Handle(), IOCTL_DISK_GET_LENGTH_INFO)) {
            return RangeFits(*first, count, static_cast<uint64_t>(length->Length.QuadPart) / m_sectorSize);
        }
        // A device that does not tell its length still shows whether it has a sector.
        Bytes last(m_sectorSize);
        return count == 0 || Read(last, sector + count - 1);
    }

    // A sector number that wraps past the base or past the bytes of the device is a failed seek.
    bool SetSectorPos(uint64_t sector) const {
        const auto first = CheckedAdd(m_base, sector);
        const auto position = first ? CheckedMultiply(*first, m_sectorSize) : std::nullopt;
        return (position && SeekDevice(Handle(), *position)) || Fail("%s: Failed to SetFilePointer.");
    }

    // Fills the buffer, which is whole sectors, or fails.
    [[nodiscard]] bool Read(MutableByteView buffer, uint64_t sector) const {
        return ReadAvailable(buffer, sector) == buffer.size();
    }

    // For reading ahead: the device's end is no failure, and what lies beyond it reads as zeros.
    [[nodiscard]] bool ReadSector(void* buffer, uint64_t sector, uint32_t count) const {
        return ReadAvailable({static_cast<uint8_t*>(buffer), size_t{count} * m_sectorSize}, sector)
            .has_value();
    }

    // Succeeds only when every byte was written.
    [[nodiscard]] bool Write(ByteView bytes, uint64_t sector) const {
        if (!SetSectorPos(sector)) return Fail("%s: Failed to SetSectorPos in WriteSector.");
        DWORD done = 0;
        return IsTransferSize(bytes.size()) &&
               WriteFile(Handle(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
               done == bytes.size();
    }

    [[nodiscard]] bool WriteSector(const void* buffer, uint64_t sector, uint32_t count) const {
        return Write({static_cast<const uint8_t*>(buffer), size_t{count} * m_sectorSize}, sector);
    }

private:
    bool Adopt(UniqueHandle handle, uint64_t base) {
        m_owned = std::move(handle);
        m_borrowed = INVALID_HANDLE_VALUE;
        return Attach(base);
    }

    bool Attach(uint64_t base) {
        m_base = base;
        m_sectorSize = IsOpen() ? GetHandleSectorSize(Handle()) : kDefaultSectorSize;
        return IsOpen();
    }

    bool IsTransferSize(size_t size) const { return size <= UINT32_MAX && size % m_sectorSize == 0; }

    std::optional<size_t> ReadAvailable(MutableByteView buffer, uint64_t sector) const {
        if (!SetSectorPos(sector)) {
            Log("%s: Failed to SetSectorPos in ReadSector.");
            return {};
        }
        DWORD done = 0;
        if (!IsTransferSize(buffer.size()) ||
            !ReadFile(Handle(), buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr) ||
            done % m_sectorSize != 0) {
            return {};
        }
        buffer.From(done).Fill(0);
        return done;
    }

    UniqueHandle m_owned;
    HANDLE m_borrowed = INVALID_HANDLE_VALUE;
    uint64_t m_base = 0;
    uint32_t m_sectorSize = kDefaultSectorSize;
};

// The same on a bare handle, in absolute sectors.

inline CDiskIO BorrowDisk(HANDLE handle) {
    CDiskIO disk;
    disk.Borrow(handle);
    return disk;
}

inline bool SetSectorPos(HANDLE handle, uint64_t lba) { return BorrowDisk(handle).SetSectorPos(lba); }

[[nodiscard]] inline bool ReadSector(HANDLE handle, void* buffer, uint64_t lba, uint32_t count) {
    return BorrowDisk(handle).ReadSector(buffer, lba, count);
}

[[nodiscard]] inline bool WriteSector(HANDLE handle, const void* buffer, uint64_t lba, uint32_t count) {
    return BorrowDisk(handle).WriteSector(buffer, lba, count);
}

}  // namespace lostpart
