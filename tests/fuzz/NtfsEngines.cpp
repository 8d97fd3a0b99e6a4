// The long NTFS operations on a fuzzed source volume: the cluster mover, the resize in place both
// ways, the copy with resize, the resize-move to any start and size, and the quick move. A copy goes to a
// disk of its own and never writes its source; an operation in place writes only inside the partition's old
// and new extents. The fuzz disk aborts at the first write outside.
//
// The header's fields are those of every engine target (FuzzDisk.h), the operation one of Operation,
// the place the target's start of a copy or the new start of a resize-move, and the size that of the
// new partition. Flag 0x08 of this target makes the record's sectors per cluster one off from the
// boot sector's; flag 0x10 makes a resize-move the quick move, which keeps the size.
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

constexpr uint8_t kWrongClusterSize = 0x08;
constexpr uint8_t kQuickMove = 0x10;

// What the input asks for, with what the boot sector that the volume has now says.
struct Request : EngineInput {
    uint64_t oldSectors = 0;  // of the partition: the boot sector's volume and its backup sector
    uint64_t volumeSectors = 0;
    uint16_t spc = 0;
};

Request Read(const UnpackedDisk& disk, uint64_t driveSectors) {
    const Header& header = disk.header;
    Request request{ReadEngineInput(header, driveSectors)};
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
    machine.AttachCopyTarget(request.place, request.oldSectors, header.sectorSize);
    NtfsCpyParam param{};
    param.sourceDisk = 0;
    param.sourceStart = request.start;
    param.sectors = request.oldSectors;
    param.targetDisk = 1;
    param.targetStart = request.place;
    param.clusters = request.spc == 0 ? 0 : request.volumeSectors / request.spc;
    param.sectorsPerCluster = request.spc;
    param.setHiddenSectors = header.flags & kSetHiddenSectorsFlag;
    param.cancelable = header.flags & kCancelableFlag;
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
int Resize(const Request& request, const UnpackedDisk& disk, FuzzMachine& machine,
           IProgressCallback& progress) {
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
    const test::Image& target = machine.AttachCopyTarget(request.place, newSectors, header.sectorSize);
    NtfsResizeParam param = ResizeParam(request, newSectors);
    param.targetDisk = 1;
    param.targetStart = request.place;
    param.copy = 1;
    const int result = GetNtfsStd()->Resize(&param, &progress, request.shared, 0);
    if (result == 1)
        RequireVolume(target, header.sectorSize, request.place, newSectors, "a copy with resize");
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
    param.hiddenSectors = header.flags & kSetHiddenSectorsFlag ? newStart : request.start;
    const int result = GetNtfsStd()->ResizeMove(&param, &progress);
    if (result == 1 && (newStart != request.start || newSectors != request.oldSectors))
        RequireVolume(disk.image, header.sectorSize, newStart, newSectors, "a resize-move");
    return result;
}

// To a start on the same disk that is whole clusters away, either way, keeping the size.
int QuickMove(const Request& request, const UnpackedDisk& disk, FuzzMachine& machine,
              IProgressCallback& progress) {
    const Header& header = disk.header;
    const uint64_t newStart = request.place % request.driveSectors;
    machine.Confine(0, {{request.start, request.oldSectors}, {newStart, request.oldSectors}});
    NtfsQuickMoveParam param{};
    param.disk = 0;
    param.startSector = request.start;
    param.newStartSector = newStart;
    param.volumeSectors = request.volumeSectors;
    param.partitionSectors = request.oldSectors;
    param.sectorsPerCluster = request.spc;
    param.setHiddenSectors = header.flags & kSetHiddenSectorsFlag;
    const int result = GetNtfsStd()->QuickMove(&param, &progress, request.shared, 0);
    if (result == 1 && newStart != request.start)
        RequireVolume(disk.image, header.sectorSize, newStart, request.oldSectors, "a quick move");
    return result;
}

void Fuzz(const UnpackedDisk& disk, FuzzMachine& machine, const sim::Drive& drive) {
    const uint64_t driveSectors = drive.Size() / drive.SectorSize();
    if (driveSectors <= disk.header.start + 1) return;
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
        case Operation::kResizeMove:
            result = disk.header.flags & kQuickMove ? QuickMove(request, disk, machine, progress)
                                                    : ResizeMove(request, disk, machine, progress);
            break;
    }
    Require(result == 0 || result == 1, "an NTFS engine answered neither success nor failure");
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
