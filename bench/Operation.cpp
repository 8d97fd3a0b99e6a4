// One operation of the library on disk 0, whose image is that of LOSTPART_DRIVES, for bench/run to time
// beside a tool that does the same; or the making of an aged NTFS volume for it:
//     operation fat-resize START OLD-SECTORS NEW-SECTORS SECTORS-PER-CLUSTER
//     operation fat-move SOURCE-START TARGET-START
//     operation ntfs-fill IMAGE FILES MEAN-BYTES
//     operation ntfs-format SECTORS SECTORS-PER-CLUSTER
//     operation ntfs-shrink START OLD-SECTORS NEW-SECTORS SECTORS-PER-CLUSTER
//     operation ntfs-resize-move START OLD-SECTORS NEW-SECTORS
//     operation ntfs-move SOURCE-START TARGET-START SECTORS SECTORS-PER-CLUSTER
// Exits 1 when the operation fails, 2 on a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/Win32.h"
#include "QuietProgress.h"
#include "lostpart/fat.h"
#include "lostpart/ntfs.h"
#include "support/Ntfs3gTree.h"

namespace {

uint64_t Number(const char* text) { return std::strtoull(text, nullptr, 10); }
uint16_t Small(const char* text) { return static_cast<uint16_t>(Number(text)); }

int Run(const std::string& what, int count, char** args) {
    QuietProgress progress;
    if (what == "fat-resize" && count == 4) {
        FatResizeParam param{};
        param.startSector = Number(args[0]);
        param.oldTotalSectors = Number(args[1]);
        param.newTotalSectors = Number(args[2]);
        param.oldSectorsPerCluster = param.newSectorsPerCluster = Small(args[3]);
        return GetFatStd()->Resize(&param, &progress, 0) ? 0 : 1;
    }
    if (what == "fat-move" && count == 2) {
        FatCpyParam param{};
        param.source = INVALID_HANDLE_VALUE;
        param.sourceStart = Number(args[0]);
        param.targetStart = Number(args[1]);
        param.sectors = 1;
        param.cancelable = 1;
        return GetFatStd()->Copy(&param, &progress, 0) ? 0 : 1;
    }
    if (what == "ntfs-fill" && count == 3) {
        lostpart::test::ntfs3g::FillVolume(args[0], static_cast<uint32_t>(Number(args[1])), Number(args[2]),
                                           7);
        return 0;
    }
    if (what == "ntfs-format" && count == 2) {
        NtfsFormatParam param{};
        param.sectors = Number(args[0]);
        param.sectorsPerCluster = Small(args[1]);
        return GetNtfsStd()->Format(&param, &progress) == 1 ? 0 : 1;
    }
    if (what == "ntfs-shrink" && count == 4) {
        NtfsResizeParam param{};
        param.startSector = Number(args[0]);
        param.oldSectors = param.volumeSectors = Number(args[1]);
        param.newSectors = Number(args[2]);
        param.sectorsPerCluster = Small(args[3]);
        param.source = INVALID_HANDLE_VALUE;
        return GetNtfsStd()->Resize(&param, &progress, 0, 0) ? 0 : 1;
    }
    if (what == "ntfs-resize-move" && count == 3) {
        NtfsResizeParam param{};
        param.startSector = param.newStartSector = param.hiddenSectors = Number(args[0]);
        param.oldSectors = param.volumeSectors = Number(args[1]);
        param.newSectors = Number(args[2]);
        return GetNtfsStd()->ResizeMove(&param, &progress) == 1 ? 0 : 1;
    }
    if (what == "ntfs-move" && count == 4) {
        NtfsCpyParam param{};
        param.sourceStart = Number(args[0]);
        param.targetStart = Number(args[1]);
        param.sectors = Number(args[2]);
        param.sectorsPerCluster = Small(args[3]);
        param.clusters = (param.sectors - 1) / param.sectorsPerCluster;
        param.cancelable = 1;
        param.source = INVALID_HANDLE_VALUE;
        return GetNtfsStd()->Copy(&param, &progress, 0) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: see the head of bench/Operation.cpp\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) { return argc < 2 ? 2 : Run(argv[1], argc - 2, argv + 2); }
