// Reading an MBR table: the four primary entries, then the chain of extended boot records.
#include <set>

#include "scan/PartList.h"
#include "scan/Schemes.h"
#include "scan/Schemes/Mbr.h"
#include "scan/Schemes/MbrSector.h"

namespace lostpart::mbr {
namespace {

// The most logical partitions a chain yields: they are numbered from 5 to 29.
constexpr uint32_t kSlotLimit = 30;

// How an entry's two addresses contradict the disk or the entry's start and length; 0 when they do
// not. The checks run in this order, and the first that fails gives its code.
uint32_t ChsError(const Disk& disk, ByteView entry, const Partition& record) {
    const Geometry geometry = Geometry::Of(disk);
    const ChsAddress start = ChsAddress::Read(entry, MbrEntry::kStartChs);
    const ChsAddress end = ChsAddress::Read(entry, MbrEntry::kEndChs);
    const auto agrees = [&](const ChsAddress& address, uint64_t byte) {
        const uint64_t sector = geometry.SectorOf(byte);
        const uint64_t cylinder = geometry.CylinderOf(sector);
        if (cylinder >= 1024) return address.cylinder == 1023 || address.cylinder == cylinder % 1024;
        const uint64_t chsSector =
            (uint64_t{address.cylinder} * geometry.heads + address.head) * geometry.sectors + address.sector -
            1;
        return chsSector * geometry.sectorSize == byte;
    };
    if (start.sector < 1 || start.sector > geometry.sectors) return 1;
    if (end.sector < 1 || end.sector > geometry.sectors) return 2;
    if (start.head >= geometry.heads) return 3;
    if (start.cylinder >= geometry.cylinders) return 7;
    if (end.head >= geometry.heads) return 4;
    if (end.cylinder >= geometry.cylinders) return 8;
    if (!agrees(start, record.offset)) return 6;
    if (!agrees(end, record.offset + record.size - geometry.sectorSize)) return 9;
    return 0;
}

// A record for one entry, its start counted from `base`.
Partition* ParseEntry(Disk& disk, uint64_t base, ByteView entry, uint32_t status, uint32_t slot) {
    Partition* record = NewPartition(&partition_i386);
    record->mbrType = entry.Get(MbrEntry::kType);
    record->slotNumber = slot;
    record->offset = base + uint64_t{entry.Get(MbrEntry::kRelativeStart)} * disk.sectorSize;
    record->size = uint64_t{entry.Get(MbrEntry::kSectorCount)} * disk.sectorSize;
    record->status =
        status == kPartPrimary && entry.Get(MbrEntry::kBootIndicator) ? uint32_t{kPartBootable} : status;
    record->chsError = ChsError(disk, entry, *record);
    ProbePartition(&disk, 0, record);
    return record;
}

// Follows the extended boot records of the last extended partition. A chain that leads back to a
// record already read ends there.
PartList* ReadLogicals(Disk& disk, PartList* list) {
    const Partition* extended = nullptr;
    for (const PartList* node = list; node; node = node->next) {
        if (node->partition->status == kPartExtended) extended = node->partition;
    }
    if (!extended) return list;
    const uint64_t extendedStart = extended->offset;

    std::set<uint64_t> visited;
    uint32_t slot = 5;
    Bytes sector(MbrSector::kSize);
    uint64_t at = extendedStart;
    for (bool linked = true; linked && slot < kSlotLimit;) {
        linked = false;
        if (!visited.insert(at).second) break;
        if (!disk.PreadBuffer(&disk, sector.data(), MbrSector::kSize, at)) break;
        if (ByteView(sector).Get(MbrSector::kSignature) != MbrSector::kSignatureValue) break;
        uint64_t nextAt = 0;
        for (uint32_t index = 0; index < MbrSector::kEntryCount; ++index) {
            const ByteView entry = ByteView(sector).Sub(MbrSector::Entry(index));
            if (entry.Get(MbrEntry::kType) == 0) continue;
            Partition* record;
            if (IsExtendedType(entry.Get(MbrEntry::kType))) {
                record = ParseEntry(disk, extendedStart, entry, kPartExtendedLink, slot);
                nextAt = record->offset;
                linked = true;
            } else {
                record = ParseEntry(disk, at, entry, kPartLogical, slot++);
            }
            list = InsertPartitionSorted(list, record);
        }
        at = nextAt;
    }
    return list;
}

}  // namespace

PartList* ReadPartTable(Disk* disk, uint32_t /*flagA*/, uint32_t /*flagB*/) {
    // A whole sector, and never less than the table's 512 bytes.
    const uint32_t size = std::max(disk->sectorSize, MbrSector::kSize);
    Bytes sector(size);
    if (!disk->PreadBuffer(disk, sector.data(), size, 0)) return nullptr;
    uint32_t guessed[3] = {};
    if (GuessGeometry(sector.data(), 0, guessed)) return nullptr;

    PartList* list = nullptr;
    for (uint32_t index = 0; index < MbrSector::kEntryCount; ++index) {
        const ByteView entry = ByteView(sector).Sub(MbrSector::Entry(index));
        const uint8_t type = entry.Get(MbrEntry::kType);
        if (type == 0) continue;
        const uint32_t status = IsExtendedType(type) ? kPartExtended : kPartPrimary;
        list = InsertPartitionSorted(list, ParseEntry(*disk, 0, entry, status, index + 1));
    }
    return ReadLogicals(*disk, list);
}

int GuessGeometry(const uint8_t* sector0, uint32_t /*unused*/, uint32_t chs[3]) {
    const ByteView sector(sector0, MbrSector::kSize);
    if (sector.Get(MbrSector::kSignature) != MbrSector::kSignatureValue) return 1;
    for (uint32_t index = 0; index < MbrSector::kEntryCount; ++index) {
        const ByteView entry = sector.Sub(MbrSector::Entry(index));
        if (entry.Get(MbrEntry::kType) == 0) continue;
        const ChsAddress end = ChsAddress::Read(entry, MbrEntry::kEndChs);
        chs[0] = std::max(chs[0], end.cylinder + 1);
        chs[1] = std::max(chs[1], end.head + 1);
        chs[2] = std::max(chs[2], end.sector);
    }
    return 0;
}

}  // namespace lostpart::mbr
