// The small operations of the MBR scheme: numbering, statuses, type bytes, erasing and boot code.
#include "scan/Recognisers/Recognisers.h"
#include "scan/Schemes/BootProgram.h"
#include "scan/Schemes/Mbr.h"
#include "scan/Schemes/MbrSector.h"

namespace lostpart::mbr {
namespace {

constexpr Region kGptSignature{0, 8};

bool MayBeLogical(const Disk& disk, const Partition& record) {
    const Geometry geometry = Geometry::Of(disk);
    return geometry.MayBeLogical(geometry.SectorOf(record.offset));
}

bool Written(Disk& disk, const Bytes& sector, uint64_t position) {
    return disk.Pwrite(&disk, sector.data(), static_cast<uint32_t>(sector.size()), position) ==
           static_cast<int32_t>(sector.size());
}

// On sectors of less than 512 bytes, the MBR would reach into the next one.
bool HoldsSector0(const Disk& disk) { return disk.sectorSize >= MbrSector::kSize; }

}  // namespace

PartList* NumberPartitions(Disk* /*disk*/, PartList* list) {
    uint32_t primary = 1;
    uint32_t logical = 5;
    for (PartList* node = list; node; node = node->next) {
        Partition& record = *node->partition;
        if (record.status == kPartPrimary || record.status == kPartBootable ||
            record.status == kPartExtended) {
            record.slotNumber = primary++;
        } else if (record.status == kPartLogical) {
            record.slotNumber = logical++;
        }
    }
    return list;
}

int ProbePartition(Disk* disk, uint32_t /*flagA*/, Partition* partition) {
    switch (partition->mbrType) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0B:
        case 0x0C:
        case 0x0E:
        case 0x11:
        case 0x14:
        case 0x16:
        case 0x1B:
        case 0x1C:
        case 0x1E: return ProbeFat(*disk, *partition);
        case 0x07:
        case 0x17: return ProbeNtfs(*disk, *partition) && ProbeExfat(*disk, *partition);
        case 0x82: return ProbeSwapTable(*disk, *partition);
        case 0x83: return ProbeJfsExtLuks(*disk, *partition);
        case 0xFD: return ProbeMdRaid(*disk, *partition);
        default: return 0;
    }
}

void StatusUp(Disk* disk, Partition* partition) {
    partition->status = partition->status == kPartLogical ? uint32_t{kPartDeleted} : partition->status + 1;
    if (partition->status == kPartLogical && !MayBeLogical(*disk, *partition))
        partition->status = kPartDeleted;
}

void StatusDown(Disk* disk, Partition* partition) {
    partition->status = partition->status == kPartDeleted ? uint32_t{kPartLogical} : partition->status - 1;
    if (partition->status == kPartLogical && !MayBeLogical(*disk, *partition))
        partition->status = kPartBootable;
}

uint32_t GetTypeByte(Partition* partition) { return partition->mbrType; }

int SetTypeByte(Partition* partition, uint32_t type) {
    if (type == 0 || type > 0xFF || IsExtendedType(type)) return 1;
    partition->mbrType = type;
    return 0;
}

// Removes the four entries and a GPT's signature, and keeps the boot program and the disk's identity,
// so a sector 0 that does not read is left alone.
int EraseTable(Disk* disk) {
    if (!HoldsSector0(*disk)) return 1;
    Bytes sector(MbrSector::kSize);
    if (!disk->PreadBuffer(disk, sector.data(), MbrSector::kSize, 0)) return 1;
    MutableByteView(sector).Sub(MbrSector::kEntries).Fill(0);
    if (!Written(*disk, sector, 0)) return 1;

    // A GPT header left behind would keep the disk a GPT disk.
    Bytes header(disk->sectorSize);
    bool erased = true;
    if (disk->PreadBuffer(disk, header.data(), disk->sectorSize, disk->sectorSize) &&
        ByteView(header).Text(kGptSignature) == "EFI PART") {
        MutableByteView(header).Sub(kGptSignature).Fill(0);
        erased = Written(*disk, header, disk->sectorSize);
    }
    return erased && disk->Sync(disk) == 0 ? 0 : 1;
}

// Keeps the entries and the disk's identity, so a sector 0 that does not read is left alone.
int WriteBootCode(Disk* disk) {
    if (!HoldsSector0(*disk)) return 1;
    Bytes sector(MbrSector::kSize);
    if (!disk->PreadBuffer(disk, sector.data(), MbrSector::kSize, 0)) return 1;
    FillBootProgram(sector);
    if (!Written(*disk, sector, 0)) return 1;
    return disk->Sync(disk) == 0 ? 0 : 1;
}

}  // namespace lostpart::mbr
