#include "Ntfs/Relocate/Preconditions.h"

#include <bit>

#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {

std::optional<NtfsDbrInfo> ReadVolumeBoot(const CDiskIO& io, PhaseMeter& meter) {
    const auto sector = ReadBootSector(io);
    if (!sector) {
        meter.Fail(kStatusReadFailed, "%s: Read DBR failed.");
        return {};
    }
    if (!CNtfsDBR::IsValid(*sector)) {
        meter.Fail(kStatusNoNtfsBootSector, "%s: Invalid DBR");
        return {};
    }
    return CNtfsDBR::Parse(*sector);
}

bool CheckSectorsPerCluster(uint32_t given, const NtfsDbrInfo& info, PhaseMeter& meter) {
    if (given == 0 || !std::has_single_bit(given) || given != SectorsPerCluster(info))
        return meter.Fail(kStatusInvalidParameter, "%s: Invalid sectors per cluster: %d, the volume has %d",
                          given, SectorsPerCluster(info));
    return true;
}

bool CheckSectorSizes(const CDiskIO& source, const CDiskIO& target, const NtfsDbrInfo& info,
                      PhaseMeter& meter) {
    if (source.SectorSize() != info.bytesPerSector || target.SectorSize() != info.bytesPerSector)
        return meter.Fail(kStatusInvalidParameter,
                          "%s: Sector sizes differ: source %d, target %d, boot record %d",
                          source.SectorSize(), target.SectorSize(), info.bytesPerSector);
    return true;
}

bool CheckReach(const CDiskIO& io, uint64_t count, const char* what, PhaseMeter& meter) {
    if (!io.Holds(0, count))
        return meter.Fail(kStatusInvalidParameter, "%s: The %s reaches past the end of its disk.", what);
    return true;
}

}  // namespace lostpart
