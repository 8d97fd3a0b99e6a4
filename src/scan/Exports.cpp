// The ten exports: argument checks, and the way to whatever does the work.
#include "Base/Arithmetic.h"
#include "lostpart/lostpart.h"
#include "scan/Disks/DiskList.h"
#include "scan/Heap.h"
#include "scan/PartList.h"
#include "scan/Schemes.h"
#include "scan/Search/Search.h"
#include "scan/StopFlags.h"
#include "scan/Structure/Structure.h"
#include "scan/Writer/TableWriter.h"

using namespace lostpart;

namespace {

bool HasScheme(const Disk* disk) { return disk && disk->scheme; }

}  // namespace

DiskList* InitDiskList(int gpt) {
    return ExitIfOutOfMemory([&] { return BuildDiskList(gpt ? &partition_gpt : &partition_i386); });
}

uint32_t DeleteDiskList(DiskList* list) { return FreeDiskList(list); }

void DeletePartList(PartList* list) { FreePartList(list); }

PartList* GetDiskCurPartList(Disk* disk) {
    if (!HasScheme(disk)) return nullptr;
    return ExitIfOutOfMemory([&] { return disk->scheme->ReadPartTable(disk, 0, 0); });
}

// The search always covers the whole disk; the end given is only checked.
PartList* SearchLosePartition(Disk* disk, uint64_t /*startSector*/, uint64_t endSector, uint32_t deep,
                              SearchProgressCallback progress, SkipRanges* skips) {
    g_stopFlags.cancel = false;
    if (!HasScheme(disk)) return nullptr;
    const auto end = CheckedMultiply(endSector, disk->sectorSize);
    if (!end || *end > disk->sizeBytes) return nullptr;
    return ExitIfOutOfMemory([&] { return SearchLostPartitions(*disk, deep, progress, skips); });
}

void SearchCancel() { g_stopFlags.cancel = true; }

int ExitSearch() {
    g_stopFlags.exit = true;
    return 1;
}

PartList* PartStructure(Disk* disk, PartList* list) {
    if (!HasScheme(disk) || !list) return nullptr;
    return ExitIfOutOfMemory([&] { return MakeStructure(*disk, list); });
}

int TestStructure(Disk* disk, PartList* list) {
    if (!HasScheme(disk)) return 1;
    return ExitIfOutOfMemory([&] { return disk->scheme->ValidateStructure(list); });
}

int WriteMBR(Disk* disk, PartList* list) {
    if (!HasScheme(disk)) return 0;
    return ExitIfOutOfMemory([&] { return WriteTableAndRepair(*disk, list); });
}
