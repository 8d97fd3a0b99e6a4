// The long FAT operations on a fuzzed source volume, each into a target image of its own: whatever
// the source holds, the source is never written and the target only inside the place given. The
// mover is driven here; the FAT32 resize, copy with resize and quick move join it as operations of
// their own, chosen by the parameter.
#include "HostChecks.h"
#include "lostpart/fat.h"
#include "support/RecordingProgress.h"

namespace lostpart::fuzz {
namespace {

constexpr uint64_t kMaxUnits = uint64_t{1} << 17;  // 64 MiB

// Flags of the header.
constexpr uint8_t kSetHiddenSectors = 0x01;
constexpr uint8_t kCancelable = 0x02;
constexpr uint8_t kSharedEngine = 0x04;

// The mover: the used sectors of the source, to a place on a disk of its own.
void Copy(const UnpackedDisk& disk, FuzzMachine& machine, uint64_t sourceSectors) {
    const Header& header = disk.header;
    const uint64_t sectors = 1 + header.extra % (sourceSectors - header.start);
    const uint64_t targetStart = header.parameter;
    const test::Image target((targetStart + sectors) * header.sectorSize);
    machine.Attach(target, header.sectorSize);

    FatCpyParam param{};
    param.source = INVALID_HANDLE_VALUE;
    param.sourceDisk = 0;
    param.sourceStart = header.start;
    param.sectors = sectors;
    param.targetDisk = 1;
    param.targetStart = targetStart;
    param.setHiddenSectors = header.flags & kSetHiddenSectors;
    param.cancelable = header.flags & kCancelable;
    test::RecordingProgress progress;
    // The user may stop it at any poll; the high byte of the parameter says at which.
    progress.cancelAtPoll = (header.extra >> 24) == 0 ? UINT64_MAX : header.extra >> 24;
    const int result = GetFatStd()->Copy(&param, &progress, header.flags & kSharedEngine);
    Require(result == 0 || result == 1, "the mover answered neither success nor failure");
    Require(machine.writes[0].empty(), "the mover wrote to its source");
    RequireWritesWithin(machine.writes[1], targetStart, sectors, "the mover wrote outside its target");
}

void Fuzz(const UnpackedDisk& disk, FuzzMachine& machine, const sim::Drive& drive) {
    const uint64_t sectors = drive.Size() / drive.SectorSize();
    if (sectors == 0) return;
    Copy(disk, machine, sectors);
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
