// What the search asks at each step: does a volume begin here?
#include "Engine/BiosParameterBlock.h"
#include "scan/Recognisers/Recognisers.h"
#include "scan/Schemes/Geometry.h"

namespace lostpart {
namespace {

constexpr Region kSwapSignature{4086, 4};
constexpr Field<uint64_t> kPartitionOffset{64};  // exFAT

}  // namespace

uint32_t StatusFromStart(const Disk& disk, const Partition& record, uint64_t recordedStart) {
    const uint64_t start = Geometry::Of(disk).SectorOf(record.offset);
    if (recordedStart == disk.sectorsPerTrack && start != recordedStart) return kPartLogical;
    return start == recordedStart ? kPartPrimary : kPartDeleted;
}

int ProbeBootSector(ByteView sector, Disk& disk, Partition& record) {
    if (sector.Text(kSwapSignature) == "SWAP" && ProbeSwap(sector, record) == 0) {
        record.status = kPartDeleted;
        return 1;
    }
    if (sector.Get(Bpb::kSignature) != Bpb::kSignatureValue) return 0;
    uint64_t recordedStart = 0;
    if (CheckFatAtSector(disk, sector, record) == 0) {
        recordedStart = sector.Get(Bpb::kHiddenSectors);
    } else if (CheckExfatBoot(disk, sector, record) == 0) {
        recordedStart = sector.Get(kPartitionOffset);
    } else if (CheckNtfsAtSector(disk, sector, record) == 0) {
        recordedStart = sector.Get(Bpb::kHiddenSectors);
    } else {
        return 0;
    }
    record.status = StatusFromStart(disk, record, recordedStart);
    return 1;
}

}  // namespace lostpart
