// The long NTFS operations on a fuzzed source volume. A copy goes to a target image of its own and
// never writes its source; an operation in place writes only inside the old and the new extent of
// the partition. The parameter chooses the operation.
#include <algorithm>

#include "HostChecks.h"
#include "lostpart/ntfs.h"
#include "support/RecordingProgress.h"

namespace lostpart::fuzz {
namespace {

constexpr uint64_t kMaxUnits = uint64_t{1} << 17;  // 64 MiB

enum class Operation { kCopy, kCopyWithResize, kResize, kQuickMove, kResizeMove, kCount };

// Flags of the header.
constexpr uint8_t kSetHiddenSectors = 0x01;
constexpr uint8_t kCancelable = 0x02;
constexpr uint8_t kSharedEngine = 0x04;

int Run(Operation operation, const Header& header, uint64_t sectors, uint64_t targetStart,
        IProgressCallback* progress) {
    INtfsStd* ntfs = GetNtfsStd();
    const uint64_t newSectors = 1 + header.extra % sectors;
    switch (operation) {
        case Operation::kCopy: {
            NtfsCpyParam param{};
            param.sourceStart = header.start;
            param.sectors = sectors;
            param.targetDisk = 1;
            param.targetStart = targetStart;
            param.clusters = sectors;
            param.sectorsPerCluster = 1;
            param.setHiddenSectors = header.flags & kSetHiddenSectors;
            param.cancelable = header.flags & kCancelable;
            return ntfs->Copy(&param, progress, header.flags & kSharedEngine);
        }
        case Operation::kCopyWithResize:
        case Operation::kResize:
        case Operation::kResizeMove: {
            NtfsResizeParam param{};
            param.startSector = header.start;
            param.oldSectors = sectors;
            param.volumeSectors = sectors - 1;
            param.newSectors = newSectors;
            param.targetDisk = 1;
            param.targetStart = targetStart;
            param.copy = operation == Operation::kCopyWithResize ? 1 : 0;
            param.newStartSector = targetStart;
            param.hiddenSectors = targetStart;
            if (operation == Operation::kResizeMove) return ntfs->ResizeMove(&param, progress);
            return ntfs->Resize(&param, progress, header.flags & kSharedEngine, 0);
        }
        case Operation::kQuickMove: {
            NtfsQuickMoveParam param{};
            param.startSector = header.start;
            param.newStartSector = targetStart;
            param.volumeSectors = sectors - 1;
            param.partitionSectors = sectors;
            param.setHiddenSectors = header.flags & kSetHiddenSectors;
            return ntfs->QuickMove(&param, progress, header.flags & kSharedEngine, 0);
        }
        case Operation::kCount: break;
    }
    return 0;
}

void Fuzz(const UnpackedDisk& disk, FuzzMachine& machine, const sim::Drive& drive) {
    const Header& header = disk.header;
    const uint64_t driveSectors = drive.Size() / drive.SectorSize();
    if (driveSectors <= header.start + 1) return;
    const uint64_t sectors = driveSectors - header.start;
    const auto operation = static_cast<Operation>(header.parameter % static_cast<int>(Operation::kCount));
    const bool copies = operation == Operation::kCopy || operation == Operation::kCopyWithResize;
    // A copy goes to a disk of its own; a move stays on the source's.
    const uint64_t targetStart = copies ? header.parameter >> 4 : (header.parameter >> 4) % driveSectors;
    const test::Image target((targetStart + sectors) * header.sectorSize);
    machine.Attach(target, header.sectorSize);

    test::RecordingProgress progress;
    progress.cancelAtPoll = (header.extra >> 24) == 0 ? UINT64_MAX : header.extra >> 24;
    const int result = Run(operation, header, sectors, targetStart, &progress);
    Require(result == 0 || result == 1, "an NTFS engine answered neither success nor failure");
    if (copies) {
        Require(machine.writes[0].empty(), "an NTFS copy wrote to its source");
        RequireWritesWithin(machine.writes[1], targetStart, sectors, "an NTFS copy wrote outside its target");
    } else {
        const uint64_t first = std::min<uint64_t>(header.start, targetStart);
        RequireWritesWithin(machine.writes[0], first, driveSectors - first,
                            "an NTFS move wrote before both its old and its new place");
        Require(machine.writes[1].empty(), "an NTFS move wrote to another disk");
    }
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
