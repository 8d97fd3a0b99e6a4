#include "Common/PartTable.h"

#include <new>

#include "Base/Bytes.h"
#include "Base/DeviceControl.h"
#include "Common/Log.h"
#include "lostpart/system.h"

namespace lostpart {
namespace {

namespace BootRecord {
constexpr size_t kTable = 446;
constexpr size_t kEntries = 4;
constexpr Field<uint16_t> kSignature{510};
constexpr uint16_t kSignatureValue = 0xAA55;
}  // namespace BootRecord

namespace TableEntry {
constexpr size_t kSize = 16;
constexpr Field<uint8_t> kType{4};
constexpr Field<uint32_t> kStart{8};
}  // namespace TableEntry

// An EBR chain longer than this is taken for a loop.
constexpr uint32_t kLongestChain = 100;

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

PartTableEntry EntryOf(ByteView sector, size_t index) {
    PartTableEntry entry{};
    const ByteView bytes = sector.Sub(BootRecord::kTable + index * TableEntry::kSize, TableEntry::kSize);
    std::copy(bytes.begin(), bytes.end(), entry.begin());
    return entry;
}

uint8_t EntryType(const PartTableEntry& entry) { return ByteView(entry).Get(TableEntry::kType); }

bool ReadWhole(HANDLE disk, Bytes& sector) {
    DWORD done = 0;
    return ReadFile(disk, sector.data(), static_cast<DWORD>(sector.size()), &done, nullptr) &&
           done == sector.size();
}

class CPartTable final : public IPartTable {
public:
    void Release() override { delete this; }

    BOOL Open(uint32_t disk) override {
        Close();
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        GetVersionExW(&version);
        // From 6.0 on, writing needs the driver; without it the table can still be read.
        if (version.dwMajorVersion >= 6) {
            const int drNumber = GetSys()->GetDiskDrNumber(disk);
            if (drNumber >= 0) m_disk = OpenDriverDevice(drNumber, disk);
            if (!IsValidHandle(m_disk)) m_disk = OpenPhysicalDrive(disk, GENERIC_READ);
        } else {
            m_disk = OpenPhysicalDrive(disk, GENERIC_READ | GENERIC_WRITE);
            if (!IsValidHandle(m_disk)) m_disk = OpenPhysicalDrive(disk, GENERIC_READ);
        }
        return IsValidHandle(m_disk);
    }

    BOOL QueryMainTableNextItem(PartTableEntry* out) override {
        Bytes sector(GetHandleSectorSize(m_disk));
        if (!SeekDevice(m_disk, 0) || !ReadWhole(m_disk, sector)) return Fail("%s: Read MBR to fail.");
        if (ByteView(sector).Get(BootRecord::kSignature) != BootRecord::kSignatureValue) return FALSE;
        while (m_slot < BootRecord::kEntries) {
            const PartTableEntry entry = EntryOf(sector, m_slot++);
            const uint8_t type = EntryType(entry);
            if (IsExtended(type)) {
                m_extendedBase = m_nextEbr = EntryStart(entry);
            } else if (type != 0) {
                *out = entry;
                return TRUE;
            }
        }
        return FALSE;
    }

    BOOL QueryExtTableNextItem(PartTableEntry* out, uint64_t* absoluteStart) override {
        Bytes sector(GetHandleSectorSize(m_disk));
        for (;;) {
            *absoluteStart = m_nextEbr;
            if (m_nextEbr == 0) return FALSE;
            const auto position = CheckedMultiply(m_nextEbr, sector.size());
            if (!position || !SeekDevice(m_disk, *position))
                return Fail("%s: Set file pointer to fail in QueryExtTableNextItem.");
            // Past the disk's end nothing is read, and the cleared record has no signature.
            std::fill(sector.begin(), sector.end(), uint8_t{0});
            DWORD done = 0;
            if (!ReadFile(m_disk, sector.data(), static_cast<DWORD>(sector.size()), &done, nullptr))
                return Fail("%s: Read file to fail in QueryExtTableNextItem.");
            if (ByteView(sector).Get(BootRecord::kSignature) != BootRecord::kSignatureValue) return FALSE;

            m_nextEbr = 0;
            bool found = false;
            for (size_t index = 0; index < BootRecord::kEntries; ++index) {
                const PartTableEntry entry = EntryOf(sector, index);
                const uint8_t type = EntryType(entry);
                // A link is relative to the extended partition, a logical partition to its own EBR.
                if (IsExtended(type)) {
                    m_nextEbr = m_extendedBase + EntryStart(entry);
                } else if (type != 0 && !found) {
                    *absoluteStart += EntryStart(entry);
                    *out = entry;
                    found = true;
                }
            }
            if (m_ebrReads++ > kLongestChain) {
                m_ebrReads = 0;
                return Fail("%s: Partition table is a loop");
            }
            if (found) return TRUE;
            if (m_nextEbr == 0) return FALSE;
        }
    }

    BOOL Close() override {
        const BOOL closed = IsValidHandle(m_disk) && CloseHandle(m_disk);
        m_disk = INVALID_HANDLE_VALUE;
        m_extendedBase = m_nextEbr = 0;
        m_slot = 0;
        m_ebrReads = 0;
        return closed;
    }

private:
    ~CPartTable() = default;

    HANDLE m_disk = INVALID_HANDLE_VALUE;
    uint64_t m_extendedBase = 0;
    uint64_t m_nextEbr = 0;
    uint32_t m_slot = 0;
    uint32_t m_ebrReads = 0;
};

}  // namespace

IPartTable* CreatePartTable() { return new (std::nothrow) CPartTable; }

uint32_t EntryStart(const PartTableEntry& entry) { return ByteView(entry).Get(TableEntry::kStart); }

}  // namespace lostpart
