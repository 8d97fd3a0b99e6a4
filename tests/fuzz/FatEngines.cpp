// The long FAT operations on a fuzzed source volume: the mover, the FAT32 resize in place (both
// ways, with a change of cluster size), the copy with resize and the quick move. Whatever the volume
// holds, each writes only inside the places that it was given, and the copies never write their
// source; the fuzz disk aborts at the first write outside.
//
// The header's fields are those of every engine target (FuzzDisk.h), the operation one of Operation,
// the place the target's start of a copy or the new start of a quick move, and the size that of the
// volume moved or made. Flags of this target: bits 3-4 the new cluster size of a resize (same,
// double, half, quarter), 0x20 a quick move that also gives a size of its own.
#include <algorithm>

#include "Base/Format.h"
#include "Fat/FatDbr.h"
#include "HostChecks.h"
#include "lostpart/fat.h"
#include "support/RecordingProgress.h"

namespace lostpart::fuzz {
namespace {

constexpr uint64_t kMaxUnits = uint64_t{1} << 15;  // 16 MiB

enum class Operation { kMove, kResize, kCopyWithResize, kQuickMove };

constexpr uint8_t kQuickMoveSize = 0x20;

// What the input asks for, with what the boot sector that the volume has now says.
struct Request : EngineInput {
    uint64_t oldTotal = 0;  // as the boot sector says, or the rest of the disk when it says nothing
    uint16_t oldSpc = 0;
    uint16_t newSpc = 0;
};

Request Read(const UnpackedDisk& disk, uint64_t driveSectors) {
    const Header& header = disk.header;
    Request request{ReadEngineInput(header, driveSectors)};
    const FatDbrInfo info = ParseFatBootRecord(disk.image.Read(header.start * header.sectorSize, 512));
    request.oldTotal = info.totalSectors != 0 ? info.totalSectors : driveSectors - header.start;
    request.oldSpc = static_cast<uint16_t>(info.sectorsPerCluster);
    switch ((header.flags >> 3) & 3) {
        case 0: request.newSpc = request.oldSpc; break;
        case 1: request.newSpc = static_cast<uint16_t>(request.oldSpc * 2); break;
        case 2: request.newSpc = static_cast<uint16_t>(request.oldSpc / 2); break;
        default: request.newSpc = static_cast<uint16_t>(request.oldSpc / 4); break;
    }
    return request;
}

// What an engine that reports success leaves at the volume's new place: a FAT32 boot record of the
// size that it was given.
void RequireVolume(const test::Image& image, uint32_t sectorSize, uint64_t start, uint64_t total,
                   const char* what) {
    const Bytes boot = image.Read(start * sectorSize, 512);
    if (!IsValidFatBootRecord(boot) || ParseFatBootRecord(boot).fatType != kFatType32 ||
        ParseFatBootRecord(boot).totalSectors != total) {
        Fail(FormatText("%s reported success without a FAT32 of %I64u sectors", what, total).c_str());
    }
}

// The mover: the used sectors of the source, to a place on a disk of its own.
int Move(const Request& request, const Header& header, FuzzMachine& machine, IProgressCallback& progress) {
    const uint64_t sectors = 1 + (request.sectors - 1) % (request.driveSectors - request.start);
    machine.AttachCopyTarget(request.place, sectors, header.sectorSize);

    FatCpyParam param{};
    param.source = INVALID_HANDLE_VALUE;
    param.sourceDisk = 0;
    param.sourceStart = request.start;
    param.sectors = sectors;
    param.targetDisk = 1;
    param.targetStart = request.place;
    param.setHiddenSectors = header.flags & kSetHiddenSectorsFlag;
    param.cancelable = header.flags & kCancelableFlag;
    return GetFatStd()->Copy(&param, &progress, request.shared);
}

FatResizeParam ResizeParam(const Request& request, uint64_t newTotal) {
    FatResizeParam param{};
    param.disk = 0;
    param.startSector = request.start;
    param.oldTotalSectors = request.oldTotal;
    param.newTotalSectors = newTotal;
    param.oldSectorsPerCluster = request.oldSpc;
    param.newSectorsPerCluster = request.newSpc;
    return param;
}

// In place, to any size that the disk holds: the volume's old extent and its new one may be written.
int Resize(const Request& request, const UnpackedDisk& disk, FuzzMachine& machine,
           IProgressCallback& progress) {
    const uint64_t newTotal = 1 + (request.sectors - 1) % (request.driveSectors - request.start);
    machine.Confine(0, {{request.start, std::max(request.oldTotal, newTotal)}});
    FatResizeParam param = ResizeParam(request, newTotal);
    const int result = GetFatStd()->Resize(&param, &progress, request.shared);
    if (result == 1) RequireVolume(disk.image, disk.header.sectorSize, request.start, newTotal, "a resize");
    return result;
}

// To a disk of its own, which holds the new size at the place; the source is only read.
int CopyWithResize(const Request& request, const Header& header, FuzzMachine& machine,
                   IProgressCallback& progress) {
    // Up to twice the source's disk, so that the work stays small.
    const uint64_t newTotal = 1 + (request.sectors - 1) % (2 * request.driveSectors);
    const test::Image& target = machine.AttachCopyTarget(request.place, newTotal, header.sectorSize);
    FatResizeParam param = ResizeParam(request, newTotal);
    param.targetDisk = 1;
    param.targetStart = request.place;
    param.copy = 1;
    const int result = GetFatStd()->Resize(&param, &progress, request.shared);
    if (result == 1) RequireVolume(target, header.sectorSize, request.place, newTotal, "a copy with resize");
    return result;
}

// To another start on the same disk, either way: only the old and the new extent may be written.
int QuickMove(const Request& request, const UnpackedDisk& disk, FuzzMachine& machine,
              IProgressCallback& progress) {
    const Header& header = disk.header;
    const uint64_t newStart = request.place % request.driveSectors;
    const uint64_t total =
        header.flags & kQuickMoveSize ? 1 + (request.sectors - 1) % request.driveSectors : request.oldTotal;
    machine.Confine(0, {{request.start, request.oldTotal}, {newStart, total}});
    FatQuickMoveParam param{};
    param.disk = 0;
    param.oldStart = request.start;
    param.newStart = newStart;
    param.totalSectors = total;
    param.sectorsPerCluster = request.oldSpc;
    param.setHiddenSectors = header.flags & kSetHiddenSectorsFlag;
    const int result = GetFatStd()->QuickMove(&param, &progress, request.shared);
    if (result == 1 && newStart != request.start)
        RequireVolume(disk.image, header.sectorSize, newStart, total, "a quick move");
    return result;
}

void Fuzz(const UnpackedDisk& disk, FuzzMachine& machine, const sim::Drive& drive) {
    const uint64_t driveSectors = drive.Size() / drive.SectorSize();
    if (driveSectors <= disk.header.start) return;
    const Request request = Read(disk, driveSectors);

    test::RecordingProgress progress;
    progress.cancelAtPoll = request.cancelAtPoll;
    int result = 0;
    switch (static_cast<Operation>(request.operation)) {
        case Operation::kMove: result = Move(request, disk.header, machine, progress); break;
        case Operation::kResize: result = Resize(request, disk, machine, progress); break;
        case Operation::kCopyWithResize:
            result = CopyWithResize(request, disk.header, machine, progress);
            break;
        case Operation::kQuickMove: result = QuickMove(request, disk, machine, progress); break;
    }
    Require(result == 0 || result == 1, "a FAT engine answered neither success nor failure");
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
