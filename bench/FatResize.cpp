// Resizes the FAT32 volume at a sector of disk 0 in place:
//     fat-resize START OLD-SECTORS NEW-SECTORS SECTORS-PER-CLUSTER
// The disks are the image files of LOSTPART_DRIVES. Exits 1 when the resize fails.
#include <cstdio>
#include <cstdlib>

#include "Base/Win32.h"
#include "QuietProgress.h"
#include "lostpart/fat.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fat-resize START OLD-SECTORS NEW-SECTORS SECTORS-PER-CLUSTER\n");
        return 2;
    }
    FatResizeParam param{};
    param.startSector = std::strtoull(argv[1], nullptr, 10);
    param.oldTotalSectors = std::strtoull(argv[2], nullptr, 10);
    param.newTotalSectors = std::strtoull(argv[3], nullptr, 10);
    param.oldSectorsPerCluster = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 10));
    param.newSectorsPerCluster = param.oldSectorsPerCluster;
    QuietProgress progress;
    return GetFatStd()->Resize(&param, &progress, 0) ? 0 : 1;
}
