// The NTFS formatter with fuzzed parameters over a disk that may have unreadable sectors: its check
// of the system files' area reads the disk, and where it moves them follows from what fails to read.
// A format that reports success has to leave a volume that the NTFS object itself accepts, when its
// clusters are of a size that the object reads.
#include "Base/Text.h"
#include "HostChecks.h"
#include "lostpart/ntfs.h"
#include "support/RecordingProgress.h"

namespace lostpart::fuzz {
namespace {

constexpr uint64_t kMaxUnits = uint64_t{1} << 17;  // 64 MiB

constexpr WStringView kLabel = u"Fuzzed";  // NUL-terminated, as the text is

void Fuzz(const UnpackedDisk& disk, FuzzMachine& machine, const sim::Drive& drive) {
    const Header& header = disk.header;
    const uint64_t driveSectors = drive.Size() / drive.SectorSize();
    if (driveSectors <= header.start) return;

    NtfsFormatParam param{};
    param.disk = 0;
    param.startSector = header.start;
    param.sectors = 1 + (header.extra & 0xFFFFFF) % (driveSectors - header.start);
    param.hiddenSectors = static_cast<uint32_t>(header.start);
    std::copy(kLabel.begin(), kLabel.end(), param.label);
    param.sectorsPerCluster = header.parameter;
    param.heads = 255;
    param.sectorsPerTrack = 63;
    test::RecordingProgress progress;
    const uint32_t result = GetNtfsStd()->Format(&param, &progress);
    Require(result == 0 || result == 1, "the formatter answered neither success nor failure");
    RequireWritesWithin(machine.writes[0], param.startSector, param.sectors,
                        "the formatter wrote outside its partition");
    // Clusters of more than 128 sectors are written in the boot sector's power-of-two form, which the
    // readers take as no cluster size at all: such a volume is sound, but not ours to read back.
    if (result == 0 || param.sectorsPerCluster > 128) return;

    INtfsStd* ntfs = GetNtfsStd();
    Require(ntfs->CheckMftRecord(0, param.startSector, nullptr) == 1, "a formatted volume is not found");
    GuardedText<64> label(64);
    RequireLabelReads(ntfs->GetLabel(0, param.startSector, label.text, sizeof label.text) == 1, label,
                      kLabel);
    uint32_t consistent = 0;
    Require(ntfs->GetUsedSectors(0, param.startSector, &consistent, 1) != 0 && consistent == 1,
            "a formatted volume has no consistent count of used sectors");
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
