// One entry of a root-directory listing, as the FAT and the NTFS objects hand it out.
#pragma once

#include "lostpart/types.h"

// Allocated with new, one by one; once appended to the caller's vector it is the caller's to delete.
struct RootDirItem {
    WCHAR name[260];  // NUL-terminated
    uint32_t isDirectory;
};

static_assert(sizeof(RootDirItem) == 524);
