// The long NTFS operations on a fuzzed source volume: the cluster mover, the resize in place both
// ways, the copy with resize, and the resize-move to any start and size. A copy goes to a disk of its
// own and never writes its source; an operation in place writes only inside the partition's old and
// new extents. The fuzz disk aborts at the first write outside.
//
// The header's fields, beyond those of every target:
//   parameter  bits 0-1 the operation; bits 2-15 a sector: the target's start of a copy, the new
//              start of a resize-move
//   flags      0x01 set the hidden sectors, 0x02 cancelable, 0x04 the shared engine, 0x08 the sectors
//              per cluster of the record one off from the boot sector's
//   extra      bits 0-23 the new size in sectors; bits 24-31 the poll at which the user cancels, 0
//              for none
#include <algorithm>

#include "Base/Format.h"

#include "HostChecks.h"
#include "Ntfs/Records/NtfsDbr.h"
#include "lostpart/ntfs.h"
#include "support/RecordingProgress.h"

namespace lostpart::fuzz {
namespace {

constexpr uint64_t kMaxUnits = uint64_t{1} << 15;  // 16 MiB

enum class Operation { kMove, kResize, kCopyWithResize, kResizeMove };

constexpr uint8_t kSetHiddenSectors = 0x01;
constexpr uint8_t kCancelable = 0x02;
constexpr uint8_t kSharedEngine = 0x04;
constexpr uint8_t kWrongClusterSize = 0x08;

// What the input asks for, read from its header and from the boot sector that the volume has now.
struct Request {
    Operation operation;
    uint64_t driveSectors;
    uint64_t start;
    uint64_t place;       // a sector of the parameter
    uint64_t sectors;     // of the extra, at least 1
    uint64_t oldSectors;  // of the partition: the boot sector's volume and its backup sector
    uint64_t volumeSectors;
    uint16_t spc;
    bool shared;
};

Request Read(const UnpackedDisk& disk, uint64_t driveSectors) {
    const Header& header = disk.header;
    Request request{};
    request.operation = static_cast<Operation>(header.parameter & 3);
    request.driveSectors = driveSectors;
    request.start = header.start;
    request.place = header.parameter >> 2;
    request.sectors = 1 + (header.extra & 0xFFFFFF);
    request.shared = header.flags & kSharedEngine;
    const NtfsDbrInfo info = CNtfsDBR::Parse(disk.image.Read(header.start * header.sectorSize, 512));
    const uint64_t rest = driveSectors - header.start;
    const uint64_t volumeSectors = info.totalSectors;  // the record is packed
    request.volumeSectors = std::min(volumeSectors, rest - 1);
    request.oldSectors = request.volumeSectors + 1;
    request.spc = static_cast<uint16_t>(SectorsPerCluster(info) + (header.flags & kWrongClusterSize ? 1 : 0));
    return request;
}

// What an engine that reports success leaves at the volume's new place: an NTFS boot sector whose
// volume leaves room in the partition for the backup sector.
void RequireVolume(const test::Image& image, uint32_t sectorSize, uint64_t start, uint64_t partitionSectors,
                   const char* what) {
    const Bytes boot = image.Read(start * sectorSize, 512);
    if (!CNtfsDBR::IsValid(boot) || CNtfsDBR::Parse(boot).totalSectors >= partitionSectors) {
        Fail(FormatText("%s reported success without an NTFS of under %I64u sectors", what, partitionSectors)
                 .c_str());
    }
}

// The clusters in use, to the same places on a disk of its own.
int Move(const Request& request, const Header& header, FuzzMachine& machine, IProgressCallback& progress) {
    const test::Image target((request.place + request.oldSectors) * header.sectorSize);
    machine.Attach(target, header.sectorSize);
    machine.Confine(0, {});
    machine.Confine(1, {{request.place, request.oldSectors}});
    NtfsCpyParam param{};
    param.sourceDisk = 0;
    param.sourceStart = request.start;
    param.sectors = request.oldSectors;
    param.targetDisk = 1;
    param.targetStart = request.place;
    param.clusters = request.spc == 0 ? 0 : request.volumeSectors / request.spc;
    param.sectorsPerCluster = request.spc;
    param.setHiddenSectors = header.flags & kSetHiddenSectors;
    param.cancelable = header.flags & kCancelable;
    return GetNtfsStd()->Copy(&param, &progress, request.shared);
}

NtfsResizeParam ResizeParam(const Request& request, uint64_t newSectors) {
    NtfsResizeParam param{};
    param.disk = 0;
    param.startSector = request.start;
    param.oldSectors = request.oldSectors;
    param.volumeSectors = request.volumeSectors;
    param.newSectors = newSectors;
    param.sectorsPerCluster = request.spc;
    param.source = INVALID_HANDLE_VALUE;
    return param;
}

// In place, to any size that the disk holds.
int Resize(const Request& request, const UnpackedDisk& disk, FuzzMachine& machine, IProgressCallback& progress) {
    const uint64_t newSectors = 1 + (request.sectors - 1) % (request.driveSectors - request.start);
    machine.Confine(0, {{request.start, std::max(request.oldSectors, newSectors)}});
    NtfsResizeParam param = ResizeParam(request, newSectors);
    const int result = GetNtfsStd()->Resize(&param, &progress, request.shared, 0);
    if (result == 1 && newSectors != request.oldSectors)
        RequireVolume(disk.image, disk.header.sectorSize, request.start, newSectors, "a resize");
    return result;
}

// To a disk of its own, of up to twice the source's disk so that the work stays small.
int CopyWithResize(const Request& request, const Header& header, FuzzMachine& machine,
                   IProgressCallback& progress) {
    const uint64_t newSectors = 1 + (request.sectors - 1) % (2 * request.driveSectors);
    const test::Image target((request.place + newSectors) * header.sectorSize);
    machine.Attach(target, header.sectorSize);
    machine.Confine(0, {});
    machine.Confine(1, {{request.place, newSectors}});
    NtfsResizeParam param = ResizeParam(request, newSectors);
    param.targetDisk = 1;
    param.targetStart = request.place;
    param.copy = 1;
    const int result = GetNtfsStd()->Resize(&param, &progress, request.shared, 0);
    if (result == 1) RequireVolume(target, header.sectorSize, request.place, newSectors, "a copy with resize");
    return result;
}

// To any start and size on the same disk: left or right, growing or shrinking, overlapping or not.
int ResizeMove(const Request& request, const UnpackedDisk& disk, FuzzMachine& machine,
               IProgressCallback& progress) {
    const Header& header = disk.header;
    const uint64_t newStart = request.place % request.driveSectors;
    const uint64_t newSectors = 1 + (request.sectors - 1) % (request.driveSectors - newStart);
    machine.Confine(0, {{request.start, request.oldSectors}, {newStart, newSectors}});
    NtfsResizeParam param = ResizeParam(request, newSectors);
    param.newStartSector = newStart;
    param.hiddenSectors = header.flags & kSetHiddenSectors ? newStart : request.start;
    const int result = GetNtfsStd()->ResizeMove(&param, &progress);
    if (result == 1 && (newStart != request.start || newSectors != request.oldSectors))
        RequireVolume(disk.image, header.sectorSize, newStart, newSectors, "a resize-move");
    return result;
}

void Fuzz(const UnpackedDisk& disk, FuzzMachine& machine, const sim::Drive& drive) {
    const uint64_t driveSectors = drive.Size() / drive.SectorSize();
    if (driveSectors <= disk.header.start + 1) return;
    const Request request = Read(disk, driveSectors);

    test::RecordingProgress progress;
    const uint32_t cancelAt = disk.header.extra >> 24;
    progress.cancelAtPoll = cancelAt == 0 ? UINT64_MAX : cancelAt;
    int result = 0;
    switch (request.operation) {
        case Operation::kMove: result = Move(request, disk.header, machine, progress); break;
        case Operation::kResize: result = Resize(request, disk, machine, progress); break;
        case Operation::kCopyWithResize: result = CopyWithResize(request, disk.header, machine, progress); break;
        case Operation::kResizeMove: result = ResizeMove(request, disk, machine, progress); break;
    }
    Require(result == 0 || result == 1, "an NTFS engine answered neither success nor failure");
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
