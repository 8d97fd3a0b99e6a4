// The search over a small disk, with the confirmations of its finds, then the finds made into a
// table, tested and written, all through the exports as a host calls them.
#include "HostChecks.h"

namespace lostpart::fuzz {
namespace {

constexpr uint64_t kMaxUnits = uint64_t{1} << 14;  // 8 MiB: two chunks of the search and a bit

// Flags of the header.
constexpr uint8_t kGpt = 0x01;
constexpr uint8_t kDeep = 0x02;
constexpr uint8_t kWrite = 0x04;
constexpr uint8_t kSkip = 0x08;

void Progress(SearchProgress* progress) {
    if (progress->found) CheckRecord(*progress->found);
}

void Fuzz(const UnpackedDisk& input, FuzzMachine& machine, const sim::Drive&) {
    const Header& header = input.header;
    DiskList* disks = InitDiskList((header.flags & kGpt) ? 1 : 0);
    if (!disks) return;
    Disk* disk = disks->disk;
    const uint64_t sectors = disk->sizeBytes / disk->sectorSize;
    const SkipRange skip{header.start, header.parameter};
    SkipRanges skips{&skip, &skip + 1};
    PartList* finds = SearchLosePartition(disk, 0, sectors, (header.flags & kDeep) ? 1 : 0, Progress,
                                          (header.flags & kSkip) ? &skips : nullptr);
    Require(machine.writes[0].empty(), "the search wrote to the disk");
    CheckList(finds);

    // A list that comes back replaces the one passed in; one that does not is still ours.
    PartList* structured = PartStructure(disk, finds);
    if (structured) {
        CheckList(structured);
        if (header.flags & kWrite && WriteMBR(disk, structured)) {
            PartList* written = GetDiskCurPartList(disk);
            CheckList(written);
            DeletePartList(written);
        }
        DeletePartList(structured);
    } else {
        DeletePartList(finds);
    }
    DeleteDiskList(disks);
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
