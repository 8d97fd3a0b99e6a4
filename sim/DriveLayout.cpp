// The layout that Windows reads from a drive's own partition table.
#include <algorithm>
#include <cstring>

#include "sim/NtSystem.h"

namespace sim {
namespace {

// Four entries of 16 bytes from here end at 510, where the signature begins.
constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;
// Ends the walk when damaged links form a loop.
constexpr uint64_t kLongestChain = 128;

// Copies the bytes, so the offset needs no alignment. A value that would reach past the end reads
// as 0.
template <typename T>
T Load(const std::vector<uint8_t>& bytes, size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F; }

// An empty result stands for a sector outside the drive, a failed read or a missing signature. A
// result that is not empty holds at least 512 bytes, so callers may index the whole table
// unchecked.
std::vector<uint8_t> ReadSector(const Drive& drive, uint64_t sector) {
    std::vector<uint8_t> bytes(drive.SectorSize());
    const bool read = sector < drive.Size() / drive.SectorSize() && drive.Peek(sector * bytes.size(), bytes);
    return read && Load<uint16_t>(bytes, 510) == 0xAA55 ? bytes : std::vector<uint8_t>{};
}

void ReadGpt(const Drive& drive, DriveLayout& layout) {
    std::vector<uint8_t> bytes(drive.SectorSize());
    if (!drive.Peek(drive.SectorSize(), bytes) || std::memcmp(bytes.data(), "EFI PART", 8) != 0) return;
    const auto first = Load<uint64_t>(bytes, 72);
    // The cap bounds the loop when the header holds a damaged count.
    const auto count = std::min<uint32_t>(Load<uint32_t>(bytes, 80), 1024);
    const auto size = Load<uint32_t>(bytes, 84);
    // The fields read below reach up to byte 48 of an entry, and the zero test needs the first 16.
    if (size < 128) return;
    layout.style = PARTITION_STYLE_GPT;
    std::vector<uint8_t> entry(size);
    uint32_t number = 0;
    for (uint32_t index = 0; index < count; ++index) {
        // Entries are addressed by bytes, not by sectors, and the index is widened first so that
        // the product cannot overflow 32 bits. A failed read keeps the entries found so far.
        if (!drive.Peek(first * drive.SectorSize() + uint64_t{index} * size, entry)) break;
        // An all-zero type GUID marks an unused slot, which takes no number: with slots 0 and 2 in
        // use, the partitions are 1 and 2.
        if (std::all_of(entry.begin(), entry.begin() + 16, [](uint8_t byte) { return byte == 0; })) continue;
        const auto start = Load<uint64_t>(entry, 32);
        // The last sector is inclusive, so 2048 to 4095 is 2048 sectors.
        const auto end = Load<uint64_t>(entry, 40);
        layout.entries.push_back(
            {start * drive.SectorSize(), (end + 1 - start) * drive.SectorSize(), ++number, 0});
    }
}

}  // namespace

DriveLayout ReadDriveLayout(Drive& drive) {
    DriveLayout layout;
    const std::vector<uint8_t> mbr = ReadSector(drive, 0);
    if (mbr.empty()) return layout;
    // Type 0xEE in the first slot is the protective entry of a GPT disk. The MBR's own entries are
    // then not listed.
    if (mbr[kTableOffset + 4] == 0xEE) {
        ReadGpt(drive, layout);
        return layout;
    }

    layout.style = PARTITION_STYLE_MBR;
    uint32_t number = 0;
    uint64_t extendedBase = 0;
    const uint64_t sectorSize = drive.SectorSize();
    for (size_t slot = 0; slot < 4; ++slot) {
        const size_t entry = kTableOffset + slot * kEntrySize;
        const uint8_t type = mbr[entry + 4];
        const uint64_t start = Load<uint32_t>(mbr, entry + 8);
        const uint64_t size = Load<uint32_t>(mbr, entry + 12);
        if (IsExtended(type) && extendedBase == 0) extendedBase = start;
        const bool numbered = type != 0 && !IsExtended(type);
        // All four slots are listed, even empty ones, so positions match the table. Empty and
        // extended slots get number 0 and use up no number.
        layout.entries.push_back({start * sectorSize, size * sectorSize, numbered ? ++number : 0, type});
    }

    // Logical partitions continue the numbering: after two primaries the first one is 3. A base of
    // 0 means there is no extended partition, and the loop is skipped.
    uint64_t next = extendedBase;
    for (uint64_t chain = 0; next != 0 && chain < kLongestChain; ++chain) {
        const std::vector<uint8_t> ebr = ReadSector(drive, next);
        if (ebr.empty()) break;
        const uint64_t here = next;
        next = 0;
        for (size_t slot = 0; slot < 4; ++slot) {
            const size_t entry = kTableOffset + slot * kEntrySize;
            const uint8_t type = ebr[entry + 4];
            const uint64_t start = Load<uint32_t>(ebr, entry + 8);
            const uint64_t size = Load<uint32_t>(ebr, entry + 12);
            if (IsExtended(type)) {
                // Links count from the start of the extended partition, but a logical partition
                // counts from the sector that describes it. With the base at 1000, a start of 63
                // there gives 1063; a link of 500 leads to 1500, where a start of 63 gives 1563.
                // The first link found is followed.
                if (next == 0) next = extendedBase + start;
                layout.entries.push_back({(extendedBase + start) * sectorSize, size * sectorSize, 0, type});
            } else {
                const bool used = type != 0;
                // An unused slot keeps start 0 instead of seeming to begin at this table's sector.
                layout.entries.push_back(
                    {used ? (here + start) * sectorSize : 0, size * sectorSize, used ? ++number : 0, type});
            }
        }
    }
    return layout;
}

}  // namespace sim

namespace sim {

// The old query knows only MBR disks.
DWORD AnswerDriveLayout(Drive& drive, ControlRequest& request) {
    // Both queries read the table afresh, so the answer follows whatever the image holds now.
    const DriveLayout layout = ReadDriveLayout(drive);
    const size_t count = layout.entries.size();
    if (request.code == IOCTL_DISK_GET_DRIVE_LAYOUT) {
        if (layout.style == PARTITION_STYLE_GPT) return ERROR_INVALID_FUNCTION;
        // The entries begin here, after the fixed header; the answer is sized for exactly the
        // entries found.
        constexpr size_t kFirst = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);
        request.answer.assign(kFirst + count * sizeof(PARTITION_INFORMATION), 0);
        const DWORD header[2] = {static_cast<DWORD>(count), 0x5EB0CAFE};
        std::memcpy(request.answer.data(), header, sizeof header);
        for (size_t index = 0; index < count; ++index) {
            const LayoutEntry& entry = layout.entries[index];
            PARTITION_INFORMATION info{};
            info.StartingOffset.QuadPart = static_cast<LONGLONG>(entry.start);
            info.PartitionLength.QuadPart = static_cast<LONGLONG>(entry.size);
            info.PartitionNumber = entry.number;
            info.PartitionType = entry.type;
            info.RecognizedPartition = entry.number != 0;
            std::memcpy(request.answer.data() + kFirst + index * sizeof info, &info, sizeof info);
        }
        return NO_ERROR;
    }
    constexpr size_t kFirst = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    // Pins the layout that callers of the Windows structure expect. Four entries make an answer of
    // 48 + 4 * 144 = 624 bytes.
    static_assert(kFirst == 48 && sizeof(PARTITION_INFORMATION_EX) == 144);
    request.answer.assign(kFirst + count * sizeof(PARTITION_INFORMATION_EX), 0);
    const DWORD header[2] = {static_cast<DWORD>(layout.style), static_cast<DWORD>(count)};
    std::memcpy(request.answer.data(), header, sizeof header);
    for (size_t index = 0; index < count; ++index) {
        const LayoutEntry& entry = layout.entries[index];
        PARTITION_INFORMATION_EX info{};
        info.PartitionStyle = layout.style;
        info.StartingOffset.QuadPart = static_cast<LONGLONG>(entry.start);
        info.PartitionLength.QuadPart = static_cast<LONGLONG>(entry.size);
        info.PartitionNumber = entry.number;
        // The MBR and GPT details share a union, so the type byte is set for MBR disks alone. For
        // GPT the details stay zero.
        if (layout.style == PARTITION_STYLE_MBR) info.Mbr.PartitionType = entry.type;
        std::memcpy(request.answer.data() + kFirst + index * sizeof info, &info, sizeof info);
    }
    return NO_ERROR;
}

}  // namespace sim
