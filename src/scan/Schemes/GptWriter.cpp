// Writing a GPT: the array and header at the start of the disk, their backups at its end, and a
// protective MBR in sector 0.
#include <bit>
#include <map>
#include <set>

#include "Base/Text.h"
#include "scan/Guid.h"
#include "scan/PartList.h"
#include "scan/Schemes.h"
#include "scan/Schemes/Crc32.h"
#include "scan/Schemes/Gpt.h"
#include "scan/Schemes/GptHeader.h"
#include "scan/Schemes/Mbr.h"

namespace lostpart::gpt {
namespace {

constexpr uint32_t kEntries = 128;
constexpr uint32_t kArraySize = kEntries * GptEntry::kSize;
constexpr uint8_t kProtectiveType = 0xEE;

// Where the two copies go on a disk of this size.
struct Layout {
    uint64_t lastLba;
    uint64_t firstUsable;
    uint64_t lastUsable;
    uint64_t backupArrayLba;

    // The array fills whole sectors between the header and the first usable sector only when the
    // sector is a power of two up to the array's size. (The protective MBR refuses sectors below
    // 512 bytes.)
    static std::optional<Layout> Of(const Disk& disk) {
        const uint64_t s = disk.sectorSize;
        if (s > kArraySize || !std::has_single_bit(s)) return {};
        const uint64_t firstUsable = kArraySize / s + 2;
        if (disk.size < kArraySize + 1 + (firstUsable + 2) * s) return {};
        const uint64_t backupArray = (disk.size - kArraySize - 1) / s;
        if (backupArray < firstUsable + 1) return {};
        return Layout{(disk.size - 1) / s, firstUsable, backupArray - 1, backupArray};
    }
};

bool IsWritten(const Partition& record) {
    return record.status != kPartDeleted && record.slotNumber >= 1 && record.slotNumber <= kEntries;
}

// What the disk's present table lets a new one keep: the disk's identity, and the attributes of
// each partition by its unique GUID.
struct Kept {
    PartGuid diskGuid{};
    std::map<PartGuid, uint64_t, GuidLess> attributes;

    static Kept From(Disk& disk) {
        Kept kept;
        const auto table = ReadGptTable(disk);
        if (!table) return kept;
        kept.diskGuid = ByteView(table->header).Get(GptHeader::kDiskGuid);
        for (uint32_t index = 0; index < table->EntryCount(); ++index) {
            const ByteView entry = table->Entry(index);
            const PartGuid unique = entry.Get(GptEntry::kUniqueGuid);
            if (!IsZero(unique)) kept.attributes.emplace(unique, entry.Get(GptEntry::kAttributes));
        }
        return kept;
    }
};

// The entry array, after the checks that keep every partition inside the space that the table leaves.
std::optional<Bytes> BuildArray(Disk& disk, const std::vector<Partition*>& records, const Layout& layout,
                                const Kept& kept) {
    Bytes array(kArraySize);
    std::set<uint32_t> slots;
    std::set<PartGuid, GuidLess> uniques;
    for (const Partition* record : records) {
        if (record->status == kPartDeleted) continue;
        // A partition without a place in the array, or of the type that marks an unused entry, would
        // be lost.
        if (!IsWritten(*record) || IsZero(record->typeGuid)) return {};
        const uint64_t first = record->offset / disk.sectorSize;
        const auto end = CheckedAdd(record->offset, record->size);
        if (!slots.insert(record->slotNumber).second) return {};
        if (record->size < disk.sectorSize || !end || first < layout.firstUsable) return {};
        const uint64_t last = (*end - 1) / disk.sectorSize;
        if (last > layout.lastUsable) return {};

        // A partition without a GUID of its own, or with one that another already has, gets a new one.
        PartGuid unique = record->uniqueGuid;
        if (IsZero(unique) || !uniques.insert(unique).second) {
            unique = RandomGuid();
            uniques.insert(unique);
        }
        const auto attributes = kept.attributes.find(unique);

        const MutableByteView entry =
            MutableByteView(array).Sub(uint64_t{record->slotNumber - 1} * GptEntry::kSize, GptEntry::kSize);
        entry.Set(GptEntry::kTypeGuid, record->typeGuid);
        entry.Set(GptEntry::kUniqueGuid, unique);
        entry.Set(GptEntry::kFirstLba, first);
        entry.Set(GptEntry::kLastLba, last);
        entry.Set(GptEntry::kAttributes, attributes == kept.attributes.end() ? 0 : attributes->second);
        const std::string_view name = UpToNul(std::string_view(record->gptName, sizeof record->gptName));
        for (uint32_t unit = 0; unit < std::min<size_t>(name.size(), GptEntry::kNameUnits); ++unit) {
            entry.Set(Field<uint16_t>{GptEntry::kName + uint64_t{2} * unit},
                      static_cast<unsigned char>(name[unit]));
        }
    }
    return array;
}

Bytes BuildHeader(const Disk& disk, const Layout& layout, const PartGuid& diskGuid, uint32_t arrayCrc,
                  bool backup) {
    using namespace GptHeader;
    Bytes header(disk.sectorSize);
    const MutableByteView view(header);
    view.SetText(kSignature, kSignatureText);
    view.Set(kRevision, kRevision1);
    view.Set(kHeaderSize, kSize);
    view.Set(kMyLba, backup ? layout.lastLba : 1);
    view.Set(kAlternateLba, backup ? 1 : layout.lastLba);
    view.Set(kFirstUsableLba, layout.firstUsable);
    view.Set(kLastUsableLba, layout.lastUsable);
    view.Set(kDiskGuid, diskGuid);
    view.Set(kEntryLba, backup ? layout.backupArrayLba : 2);
    view.Set(kEntryCount, kEntries);
    view.Set(kEntrySize, GptEntry::kSize);
    view.Set(kEntryArrayCrc, arrayCrc);
    view.Set(kHeaderCrc, GptCrc32(view.Sub(0, kSize)));
    return header;
}

// Copies of a partition for the MBR that a hybrid disk shows to older systems.
Partition* MbrCopy(const Partition& record, uint32_t slot) {
    Partition* copy = NewPartition(record);
    copy->scheme = &partition_i386;
    copy->status = kPartPrimary;
    copy->slotNumber = slot;
    return copy;
}

// The protective MBR: one partition of type 0xEE over the disk. When the list holds an HFS partition
// and a Linux or an NTFS one, those go into slots 2 to 4 of a hybrid MBR, and the protective
// partition ends before the first of them. A partition that an MBR entry cannot place stays out.
OwnedPartList ProtectiveList(const Disk& disk, const std::vector<Partition*>& records) {
    const Partition* roles[3] = {};
    constexpr uint32_t kRoleTypes[3] = {0xAF, 0x83, 0x07};
    for (const Partition* record : records) {
        const bool fits = IsWritten(*record) && record->offset / disk.sectorSize <= UINT32_MAX;
        for (size_t role = 0; fits && role < 3; ++role) {
            if (!roles[role] && record->mbrType == kRoleTypes[role]) {
                roles[role] = record;
                break;
            }
        }
    }

    PartList* list = nullptr;
    uint64_t limit = disk.size;
    if (roles[0] && (roles[1] || roles[2])) {
        for (uint32_t role = 0; role < 3; ++role) {
            if (!roles[role]) continue;
            bool inserted = false;
            list = InsertPartitionSorted(list, MbrCopy(*roles[role], role + 2), &inserted);
            if (inserted) limit = std::min(limit, roles[role]->offset);
        }
    }
    Partition* protective = NewPartition(&partition_i386);
    protective->mbrType = kProtectiveType;
    protective->offset = disk.sectorSize;
    protective->size = limit - std::min<uint64_t>(limit, disk.sectorSize);
    protective->status = kPartPrimary;
    protective->slotNumber = 1;
    return OwnedPartList(InsertPartitionSorted(list, protective));
}

}  // namespace

bool HoldsData(const Partition& record) { return IsWritten(record); }

int WritePartTable(Disk* disk, PartList* list, int dryRun) {
    const auto layout = Layout::Of(*disk);
    if (!layout) return 1;
    const std::vector<Partition*> records = Records(list);
    const Kept kept = Kept::From(*disk);
    const auto array = BuildArray(*disk, records, *layout, kept);
    const OwnedPartList protective = ProtectiveList(*disk, records);
    const auto sector0 = mbr::PlanTable(*disk, protective.get());
    if (!array || !sector0) return 1;
    if (dryRun > 0) return 0;

    const PartGuid diskGuid = IsZero(kept.diskGuid) ? RandomGuid() : kept.diskGuid;
    const uint32_t arrayCrc = GptCrc32(*array);
    const uint64_t s = disk->sectorSize;
    std::vector<mbr::SectorWrite> sectors{
        {2 * s, *array},
        {s, BuildHeader(*disk, *layout, diskGuid, arrayCrc, false)},
        {layout->backupArrayLba * s, *array},
        {layout->lastLba * s, BuildHeader(*disk, *layout, diskGuid, arrayCrc, true)},
    };
    sectors.insert(sectors.end(), sector0->begin(), sector0->end());
    return mbr::WriteSectors(*disk, sectors);
}

}  // namespace lostpart::gpt
