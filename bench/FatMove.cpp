// Moves the FAT volume at a sector of disk 0 to another sector of the same disk:
//     fat-move SOURCE-START TARGET-START
// The disks are the image files of LOSTPART_DRIVES. Exits 1 when the move fails.
#include <cstdio>
#include <cstdlib>

#include "Base/Win32.h"
#include "QuietProgress.h"
#include "lostpart/fat.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fat-move SOURCE-START TARGET-START\n");
        return 2;
    }
    FatCpyParam param{};
    param.source = INVALID_HANDLE_VALUE;
    param.sourceStart = std::strtoull(argv[1], nullptr, 10);
    param.targetStart = std::strtoull(argv[2], nullptr, 10);
    param.sectors = 1;
    param.cancelable = 1;
    QuietProgress progress;
    return GetFatStd()->Copy(&param, &progress, 0) ? 0 : 1;
}
