// Reading a GPT: the primary header, checked in full, and the partitions of its array.
#include "Base/Text.h"
#include "scan/Guid.h"
#include "scan/PartList.h"
#include "scan/Schemes.h"
#include "scan/Schemes/Crc32.h"
#include "scan/Schemes/Gpt.h"
#include "scan/Schemes/GptHeader.h"

namespace lostpart {
namespace {

// Equals 128 entries of 128 bytes. Fewer entries pass only when they are larger, such as 64 of 256
// bytes.
constexpr uint32_t kSmallestArray = 16 * 1024;

// ReadGptTable relies on these limits: the array is at most 4096 * 4096 bytes, or 16 MiB, and its
// byte position does not overflow.
bool HeaderIsSound(ByteView header, uint32_t sectorSize) {
    using namespace GptHeader;
    if (!IsGptHeader(header, 1)) return false;
    const uint32_t size = header.Get(kHeaderSize);
    const uint32_t entries = header.Get(kEntryCount);
    const uint32_t entrySize = header.Get(kEntrySize);
    const auto arrayStart = CheckedMultiply(header.Get(kEntryLba), sectorSize);
    const auto firstUsable = CheckedMultiply(header.Get(kFirstUsableLba), sectorSize);
    return header.Get(kFirstUsableLba) < header.Get(kLastUsableLba) && entries >= 1 && entries <= 4096 &&
           entrySize % 8 == 0 && entrySize >= 128 && entrySize <= 4096 &&
           uint64_t{entries} * entrySize >= kSmallestArray && arrayStart && firstUsable &&
           *arrayStart > size && *arrayStart < *firstUsable;
}

// The name as narrow text: a unit above 0xFF becomes '?'.
void SetGptName(Partition& record, ByteView entry) {
    std::string name;
    // The last unit ends at byte 56 + 2 * 36 = 128, the smallest entry size that HeaderIsSound
    // accepts, so each read stays inside the entry.
    for (uint32_t unit = 0; unit < GptEntry::kNameUnits; ++unit) {
        const uint16_t code = entry.Get(Field<uint16_t>{GptEntry::kName + uint64_t{2} * unit});
        if (code == 0) break;
        name += code > 0xFF ? '?' : static_cast<char>(code);
    }
    CopyText(record.gptName, name);
}

}  // namespace

bool IsGptHeader(ByteView sector, uint64_t lba) {
    using namespace GptHeader;
    const uint32_t size = sector.Get(kHeaderSize);
    // The size must be checked before the copy below, which takes that many bytes from the sector.
    if (sector.Text(kSignature) != kSignatureText || size < kSize || size > sector.size()) return false;
    Bytes copy(sector.begin(), sector.begin() + size);
    // The checksum is defined with its own field counted as 0, so that field is cleared in a copy
    // and the sector stays as read.
    MutableByteView(copy).Set(kHeaderCrc, 0);
    return GptCrc32(copy) == sector.Get(kHeaderCrc) && sector.Get(kMyLba) == lba;
}

// Gives nothing when a read fails, a header check fails or the array does not match its CRC.
std::optional<GptTable> ReadGptTable(Disk& disk) {
    Bytes header(disk.sectorSize);
    // The primary header is in sector 1, so its byte offset equals the sector size.
    if (!disk.PreadBuffer(&disk, header.data(), disk.sectorSize, disk.sectorSize)) return {};
    if (!HeaderIsSound(header, disk.sectorSize)) return {};

    const ByteView view(header);
    const uint32_t entrySize = view.Get(GptHeader::kEntrySize);
    const uint32_t arrayCrc = view.Get(GptHeader::kEntryArrayCrc);
    // HeaderIsSound has already made this product with an overflow check.
    const uint64_t position = view.Get(GptHeader::kEntryLba) * disk.sectorSize;
    Bytes entries(uint64_t{view.Get(GptHeader::kEntryCount)} * entrySize);
    // This counts bytes, not entries.
    const auto count = static_cast<uint32_t>(entries.size());
    if (!disk.PreadBuffer(&disk, entries.data(), count, position) || GptCrc32(entries) != arrayCrc) return {};
    return GptTable{std::move(header), std::move(entries), entrySize};
}

namespace gpt {

// A null result can mean an unsound table or one with no usable entry.
PartList* ReadPartTable(Disk* disk, uint32_t flagA, uint32_t /*flagB*/) {
    const auto table = ReadGptTable(*disk);
    if (!table) return nullptr;
    PartList* list = nullptr;
    for (uint32_t index = 0; index < table->EntryCount(); ++index) {
        const ByteView entry = table->Entry(index);
        const uint64_t first = entry.Get(GptEntry::kFirstLba);
        const uint64_t last = entry.Get(GptEntry::kLastLba);
        const auto offset = CheckedMultiply(first, disk->sectorSize);
        // Both ends are inclusive: 2048 to 4095 is 2048 sectors. When last lies before first the
        // subtraction wraps, but the test below skips such an entry.
        const auto size = CheckedMultiply(last - first + 1, disk->sectorSize);
        if (IsZero(entry.Get(GptEntry::kTypeGuid)) || first >= last || !offset || !size ||
            !CheckedAdd(*offset, *size)) {
            continue;
        }
        Partition* record = NewPartition(&partition_gpt);
        // The slot follows the place in the array, so unused entries leave gaps: index 4 is slot 5
        // even if index 3 is empty.
        record->slotNumber = index + 1;
        record->typeGuid = entry.Get(GptEntry::kTypeGuid);
        record->uniqueGuid = entry.Get(GptEntry::kUniqueGuid);
        record->offset = *offset;
        record->size = *size;
        record->status = kPartPrimary;
        SetGptName(*record, entry);
        // Offset and size must be set by now, because the probes read at the one and may check the
        // volume against the other. The result is ignored, so a partition with no known file
        // system is still listed.
        ProbePartition(disk, flagA, record);
        list = InsertPartitionSorted(list, record);
    }
    return list;
}

}  // namespace gpt
}  // namespace lostpart
