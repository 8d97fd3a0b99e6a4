// What the search asks at each step: does a volume begin here?
#include <optional>

#include "Engine/BiosParameterBlock.h"
#include "scan/Recognisers/Recognisers.h"
#include "scan/Schemes/Geometry.h"

namespace lostpart {
namespace {

constexpr Region kSwapSignature{4086, 4};
constexpr Field<uint64_t> kPartitionOffset{64};  // exFAT

// Where the boot sector says that its volume begins, when one of the kinds takes it.
std::optional<uint64_t> RecordedStart(ByteView sector, Disk& disk, Partition& record) {
    if (CheckFatAtSector(disk, sector, record) == 0) return sector.Get(Bpb::kHiddenSectors);
    if (CheckExfatBoot(disk, sector, record) == 0) return sector.Get(kPartitionOffset);
    if (CheckNtfsAtSector(disk, sector, record) == 0) return sector.Get(Bpb::kHiddenSectors);
    return {};
}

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
    const auto recordedStart = RecordedStart(sector, disk, record);
    if (!recordedStart) return 0;
    record.status = StatusFromStart(disk, record, *recordedStart);
    return 1;
}

}  // namespace lostpart
