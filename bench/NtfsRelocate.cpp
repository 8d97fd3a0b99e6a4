// Runs one NTFS relocation on disk 0, whose image is that of LOSTPART_DRIVES, or makes a volume for it:
//     ntfs-relocate fill IMAGE FILES MEAN-BYTES
//     ntfs-relocate shrink START OLD-SECTORS NEW-SECTORS SECTORS-PER-CLUSTER
//     ntfs-relocate move SOURCE-START TARGET-START SECTORS SECTORS-PER-CLUSTER
//     ntfs-relocate quick START NEW-START PARTITION-SECTORS SECTORS-PER-CLUSTER
// Exits 1 when the operation fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/Win32.h"
#include "QuietProgress.h"
#include "lostpart/ntfs.h"
#include "support/Ntfs3gTree.h"

namespace {

uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    QuietProgress progress;
    if (what == "fill" && argc == 5) {
        lostpart::test::ntfs3g::FillVolume(argv[2], static_cast<uint32_t>(Number(argv[3])), Number(argv[4]),
                                           7);
        return 0;
    }
    if (what == "shrink" && argc == 6) {
        NtfsResizeParam param{};
        param.startSector = Number(argv[2]);
        param.oldSectors = param.volumeSectors = Number(argv[3]);
        param.newSectors = Number(argv[4]);
        param.sectorsPerCluster = static_cast<uint16_t>(Number(argv[5]));
        param.source = INVALID_HANDLE_VALUE;
        return GetNtfsStd()->Resize(&param, &progress, 0, 0) ? 0 : 1;
    }
    if (what == "move" && argc == 6) {
        NtfsCpyParam param{};
        param.sourceStart = Number(argv[2]);
        param.targetStart = Number(argv[3]);
        param.sectors = Number(argv[4]);
        param.sectorsPerCluster = static_cast<uint16_t>(Number(argv[5]));
        param.clusters = (param.sectors - 1) / param.sectorsPerCluster;
        param.cancelable = 1;
        param.source = INVALID_HANDLE_VALUE;
        return GetNtfsStd()->Copy(&param, &progress, 0) ? 0 : 1;
    }
    if (what == "quick" && argc == 6) {
        NtfsQuickMoveParam param{};
        param.startSector = Number(argv[2]);
        param.newStartSector = Number(argv[3]);
        param.partitionSectors = Number(argv[4]);
        param.volumeSectors = param.partitionSectors - 1;
        param.sectorsPerCluster = static_cast<uint16_t>(Number(argv[5]));
        param.setHiddenSectors = 1;
        return GetNtfsStd()->QuickMove(&param, &progress, 0, 0) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: see the head of NtfsRelocate.cpp\n");
    return 2;
}
