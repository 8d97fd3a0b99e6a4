// Writing an MBR table: sector 0, and a chain of extended boot records for the logical partitions.
#include <set>

#include "scan/PartList.h"
#include "scan/Schemes.h"
#include "scan/Schemes/BootProgram.h"
#include "scan/Schemes/GptHeader.h"
#include "scan/Schemes/Mbr.h"
#include "scan/Schemes/MbrSector.h"

namespace lostpart::mbr {
namespace {

constexpr uint8_t kLinkType = 0x05;
constexpr uint8_t kProtectiveType = 0xEE;
constexpr uint32_t kPrimarySlots = 4;

bool IsPrimary(const Partition& record) {
    return record.status == kPartPrimary || record.status == kPartBootable || record.status == kPartExtended;
}

// Whether the table can carry the record as the host meant it. An entry of type 0, or of no whole
// sector, is an unused one to every system; logical partitions are found only inside a partition of
// an extended type; and a status that is none of these would leave the record out. A link is made
// anew from the logical partitions, so one that the list still holds loses nothing.
bool CanHold(const Partition& record, uint32_t sectorSize) {
    const bool entry = static_cast<uint8_t>(record.mbrType) != 0 && record.size >= sectorSize;
    switch (record.status) {
        case kPartDeleted: return true;
        case kPartPrimary:
        case kPartBootable:
        case kPartLogical: return entry;
        case kPartExtended: return entry && IsExtendedType(record.mbrType);
        case kPartExtendedLink: return IsExtendedType(record.mbrType);
        default: return false;
    }
}

// Encodes one entry, its start counted from `base`; false when that start does not fit the entry.
bool FillEntry(const Geometry& geometry, uint64_t base, const Partition& record, MutableByteView entry) {
    if (record.offset < base) return false;
    const uint64_t start = (record.offset - base) / geometry.sectorSize;
    if (start > UINT32_MAX) return false;
    const uint64_t sectors = record.size / geometry.sectorSize;
    const uint64_t first = geometry.SectorOf(record.offset);
    entry.Set(MbrEntry::kBootIndicator, record.status == kPartBootable ? MbrEntry::kBootable : 0);
    entry.Set(MbrEntry::kType, static_cast<uint8_t>(record.mbrType));
    entry.Set(MbrEntry::kRelativeStart, static_cast<uint32_t>(start));
    entry.Set(MbrEntry::kSectorCount, static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX)));
    ChsAddress::Write(entry, MbrEntry::kStartChs, geometry, first);
    ChsAddress::Write(entry, MbrEntry::kEndChs, geometry, std::max(first + sectors, first + 1) - 1);
    return true;
}

Bytes ReadOld(Disk& disk, uint64_t position) {
    Bytes sector(MbrSector::kSize);
    if (!disk.PreadBuffer(&disk, sector.data(), MbrSector::kSize, position)) std::ranges::fill(sector, 0);
    return sector;
}

// An extended boot record without entries, over whatever lay there.
Bytes EmptyRecord(Disk& disk, uint64_t position) {
    Bytes sector = ReadOld(disk, position);
    MutableByteView(sector).Sub(MbrSector::kEntries).Fill(0);
    MutableByteView(sector).Set(MbrSector::kSignature, MbrSector::kSignatureValue);
    return sector;
}

std::optional<SectorWrite> PlanSector0(Disk& disk, const std::vector<Partition*>& records) {
    const Geometry geometry = Geometry::Of(disk);
    // Sector 0 holds the boot program and the disk's identity, which the system boots by: a read that
    // fails once is tried again, so that only a sector that does not read at all loses them.
    Bytes old(MbrSector::kSize);
    if (!disk.PreadBuffer(&disk, old.data(), MbrSector::kSize, 0)) old = ReadOld(disk, 0);
    Bytes sector(MbrSector::kSize);
    const MutableByteView view(sector);
    if (ByteView(old).Get(MbrSector::kSignature) == MbrSector::kSignatureValue) {
        view.Put(0, ByteView(old).Sub(MbrSector::kKept));
        view.Set(MbrSector::kSignature, MbrSector::kSignatureValue);
    } else {
        FillBootProgram(view);
    }
    // Another scheme's signature would make the disk look like one of its kind. (A Sun label's,
    // at 508, lies in the entries, which start empty.)
    if (sector[0] == 'E' && sector[1] == 'R') sector[0] = 0;

    std::set<uint32_t> slots;
    for (const Partition* record : records) {
        if (!IsPrimary(*record)) continue;
        const uint32_t slot = record->slotNumber;
        if (slot < 1 || slot > kPrimarySlots || !slots.insert(slot).second) return {};
        if (geometry.SectorOf(record->offset) == 0) return {};
        if (!FillEntry(geometry, 0, *record, view.Sub(MbrSector::Entry(slot - 1)))) return {};
    }
    return SectorWrite{0, std::move(sector)};
}

// Where the record that leads to the next logical partition goes: the start of the track before
// it, or of its own track, when that lies behind the current partition; else the sector just
// before the next one.
std::optional<uint64_t> LinkSector(const Geometry& geometry, const Partition& current,
                                   const Partition& next) {
    const uint64_t nextStart = geometry.SectorOf(next.offset);
    if (nextStart == 0) return {};
    const uint64_t x = nextStart - 1;
    const uint64_t track = geometry.TrackOf(x);
    const auto behindCurrent = [&](uint64_t sector) {
        return sector * geometry.sectorSize >= EndOf(current) && sector < nextStart;
    };
    const bool lastOfTrack = geometry.SectorInTrack(x) + 1 == geometry.sectors;
    if (lastOfTrack || track > 0) {
        const uint64_t before = (lastOfTrack ? track : track - 1) * geometry.sectors;
        if (behindCurrent(before)) return before;
    }
    if (behindCurrent(track * geometry.sectors)) return track * geometry.sectors;
    return x;
}

// The extended boot records, each before the logical partition it describes, chained from the start
// of the extended partition.
std::optional<std::vector<SectorWrite>> PlanChain(Disk& disk, const std::vector<Partition*>& records) {
    const Geometry geometry = Geometry::Of(disk);
    std::vector<const Partition*> chain;
    for (const Partition* record : records) {
        if (record->status == kPartLogical || record->status == kPartExtended) chain.push_back(record);
    }
    if (chain.empty()) return std::vector<SectorWrite>{};

    const Partition& extended = *chain.front();
    const bool hasLogicals = std::ranges::any_of(chain, [](auto* r) { return r->status == kPartLogical; });
    if (hasLogicals) {
        if (extended.status != kPartExtended) return {};
        for (size_t index = 1; index < chain.size(); ++index) {
            const Partition& logical = *chain[index];
            if (logical.status != kPartLogical || logical.offset < extended.offset ||
                EndOf(logical) > EndOf(extended)) {
                return {};
            }
        }
    }
    // A record must not land on any partition's data. (Nor on sector 0, where no entry may start,
    // which keeps the extended partition and every link after it.)
    const auto fits = [&](uint64_t position) {
        const uint64_t sector = RoundDown(position, geometry.sectorSize);
        return std::ranges::none_of(records, [&](const Partition* record) {
            return HoldsData(*record) &&
                   RangesOverlap(sector, geometry.sectorSize, record->offset, record->size);
        });
    };

    std::vector<SectorWrite> sectors;
    uint64_t position = extended.offset;
    if (!hasLogicals) {
        if (!fits(position)) return {};
        sectors.push_back({position, EmptyRecord(disk, position)});
        return sectors;
    }
    for (size_t index = 1; index < chain.size(); ++index) {
        const Partition& logical = *chain[index];
        if (!fits(position)) return {};
        Bytes sector = EmptyRecord(disk, position);
        const MutableByteView view(sector);
        if (!FillEntry(geometry, position, logical, view.Sub(MbrSector::Entry(0)))) return {};
        uint64_t nextPosition = 0;
        if (index + 1 < chain.size()) {
            const Partition& next = *chain[index + 1];
            const auto linkSector = LinkSector(geometry, logical, next);
            if (!linkSector) return {};
            Partition link = BlankPartition(&partition_i386);
            link.mbrType = kLinkType;
            link.offset = *linkSector * geometry.sectorSize;
            if (EndOf(next) < link.offset) return {};
            link.size = EndOf(next) - link.offset;
            if (!FillEntry(geometry, extended.offset, link, view.Sub(MbrSector::Entry(1)))) return {};
            nextPosition = link.offset;
        }
        sectors.push_back({position, std::move(sector)});
        position = nextPosition;
    }
    return sectors;
}

// A GPT that outlives the new table would be offered back, over the partitions just written, by the
// tools that know GPTs. So every header of it that is still sound loses its signature: the primary,
// the backup at the disk's end, and wherever a header places its twin.
bool RetireGpt(Disk& disk) {
    const uint64_t s = disk.sectorSize;
    const uint64_t sectors = disk.size / s;
    if (sectors < 2) return true;
    std::vector<uint64_t> places{1, sectors - 1};
    bool retired = false;
    for (size_t index = 0; index < places.size(); ++index) {
        const uint64_t lba = places[index];
        // A read that fails once is tried again, so that only a place that does not read at all, and
        // so offers no header to anyone, is passed over.
        Bytes header(s);
        const auto read = [&] { return disk.PreadBuffer(&disk, header.data(), disk.sectorSize, lba * s); };
        bool readable = false;
        for (int attempt = 0; attempt < 2 && !readable; ++attempt) readable = read();
        if (!readable || !IsGptHeader(header, lba)) continue;
        const uint64_t twin = ByteView(header).Get(GptHeader::kAlternateLba);
        if (twin != 0 && twin < sectors && std::ranges::find(places, twin) == places.end())
            places.push_back(twin);
        MutableByteView(header).Sub(GptHeader::kSignature).Fill(0);
        if (disk.Pwrite(&disk, header.data(), disk.sectorSize, lba * s) != static_cast<int32_t>(s))
            return false;
        retired = true;
    }
    return !retired || disk.Sync(&disk) == 0;
}

// A table with a protective entry keeps the GPT that it protects.
bool ProtectsGpt(const PartList* list) {
    return std::ranges::any_of(Records(list), [](const Partition* record) {
        return IsPrimary(*record) && static_cast<uint8_t>(record->mbrType) == kProtectiveType;
    });
}

}  // namespace

bool HoldsData(const Partition& record) {
    return record.status == kPartPrimary || record.status == kPartBootable || record.status == kPartLogical;
}

std::optional<std::vector<SectorWrite>> PlanTable(Disk& disk, const PartList* list) {
    // On sectors of less than 512 bytes, each record would reach into the next one.
    if (disk.sectorSize < MbrSector::kSize) return {};
    const std::vector<Partition*> records = Records(list);
    if (!std::ranges::all_of(records, [&](const Partition* r) { return CanHold(*r, disk.sectorSize); }))
        return {};
    auto sectors = PlanChain(disk, records);
    auto sector0 = PlanSector0(disk, records);
    if (!sectors || !sector0) return {};
    std::ranges::reverse(*sectors);
    sectors->push_back(std::move(*sector0));
    return sectors;
}

int WriteSectors(Disk& disk, const std::vector<SectorWrite>& sectors) {
    bool complete = true;
    for (const SectorWrite& sector : sectors) {
        const auto size = static_cast<int32_t>(sector.bytes.size());
        complete =
            disk.Pwrite(&disk, sector.bytes.data(), static_cast<uint32_t>(size), sector.position) == size;
        if (!complete) break;
    }
    const bool synced = disk.Sync(&disk) == 0;
    return complete && synced ? 0 : 1;
}

int WritePartTable(Disk* disk, PartList* list, int dryRun) {
    const auto sectors = PlanTable(*disk, list);
    if (!sectors) return 1;
    if (dryRun) return 0;
    // The old GPT goes only once the new table is in place: until then it is the disk's table.
    if (WriteSectors(*disk, *sectors) != 0) return 1;
    return ProtectsGpt(list) || RetireGpt(*disk) ? 0 : 1;
}

}  // namespace lostpart::mbr
