// The names in the root directory of a FAT32 volume, each with whether it is a directory. FAT12 and
// FAT16 roots have no cluster chain and are not listed.
#pragma once

#include <vector>

#include "Engine/RunSet.h"
#include "Fat/ClusList.h"
#include "lostpart/rootdir.h"

namespace lostpart {

class CFatGetRootDir {
public:
    // Appends to out in directory order; what was appended stays there on failure. cancel, when
    // given, is asked between steps and stops the listing by returning nonzero.
    int GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* out, int (*cancel)());

private:
    bool Cancelled() const;
    int ReadRootEntries(const std::vector<ClusRun>& runs);

    CClusList m_chain;
    uint32_t m_disk = 0;
    uint64_t m_start = 0;
    uint64_t m_dataStart = 0;  // the absolute sector of cluster 2
    std::vector<RootDirItem*>* m_out = nullptr;
    int (*m_cancel)() = nullptr;
};

}  // namespace lostpart
