// The partition-table readers: the table walk of the services, and both schemes' readers as a host
// reaches them, with the structure checks over what they read. None of it may write.
#include "Common/PartTable.h"
#include "HostChecks.h"

namespace lostpart::fuzz {
namespace {

constexpr uint64_t kMaxUnits = uint64_t{1} << 15;  // 16 MiB: room for the chain of extended records

void ReadTables(bool gpt) {
    DiskList* disks = InitDiskList(gpt ? 1 : 0);
    for (const DiskList* node = disks; node; node = node->next) {
        Disk* disk = node->disk;
        PartList* current = GetDiskCurPartList(disk);
        CheckList(current);
        TestStructure(disk, current);
        // A list that comes back replaces the one passed in; one that does not is still ours. The
        // structure's own test is no check of it: its extended partition overlaps its logical ones.
        PartList* structured = PartStructure(disk, current);
        if (structured) {
            CheckList(structured);
            TestStructure(disk, structured);
            DeletePartList(structured);
        } else {
            DeletePartList(current);
        }
    }
    Require(DeleteDiskList(disks) == 0, "reading a table issued a write");
}

void Fuzz(const UnpackedDisk&, FuzzMachine& machine, const sim::Drive&) {
    // The whole walk: a chain of extended records that never ends would show as a hang.
    ForEachTablePartition(0, [](uint64_t) { return false; });
    ReadTables(false);
    ReadTables(true);
    Require(machine.writes[0].empty(), "a table reader wrote to the disk");
}

}  // namespace
}  // namespace lostpart::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return lostpart::fuzz::RunInput(data, size, lostpart::fuzz::kMaxUnits, lostpart::fuzz::Fuzz);
}
