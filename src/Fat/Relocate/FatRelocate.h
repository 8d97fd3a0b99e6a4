// The FAT32 relocation engines: resize in place, copy with resize, and the quick move of a volume's
// start. Each checks its record and the volume, and refuses before the first write whatever it can
// know beforehand; the tree, the planner and the writer that they share do the rest.
#pragma once

#include "Engine/PhaseMeter.h"
#include "Fat/FatDbr.h"
#include "Fat/Relocate/RelocPlan.h"
#include "Include/DiskIO.h"
#include "lostpart/fat.h"

namespace lostpart {

// The status texts in which the engines differ.
struct RelocTexts {
    const WCHAR* scanning;
    const WCHAR* analysing;
    const WCHAR* moving;
};

// One relocation from the checked layout to the last write.
struct RelocJob {
    uint32_t sourceDisk;
    uint64_t sourceStart;
    const CDiskIO& source;  // absolute sectors
    const CDiskIO& target;  // absolute sectors; the source itself when the volume stays on it
    const FatDbrInfo& old;
    ByteView oldReserved;
    const RelocGeometry& geometry;
    bool copy;          // the target is another place: data that stays is copied, cancel works to the end
    bool convertPhase;  // the resize's phases, not the quick move's
    std::optional<uint64_t> writeTestSector;  // read and written back before the first real write
    std::optional<uint32_t> hiddenSectors;
    RelocTexts texts;
};
bool RunRelocation(const RelocJob& job, PhaseMeter& meter);
// The same, ending an engine's run: 1, or 0 after the cause has been passed.
int Relocate(const RelocJob& job, PhaseMeter& meter);

// The old volume as the engines check it: its boot record and its reserved area, read before anything
// is written.
struct OldVolume {
    FatDbrInfo info;
    Bytes reserved;
};
std::optional<OldVolume> ReadOldVolume(const CDiskIO& disk, uint64_t start, PhaseMeter& meter);
// Reads a sector of the volume and writes it back: whether the disk takes writes at all.
bool TestWrite(const CDiskIO& disk, uint64_t sector, PhaseMeter& meter);

class CFatResize {
public:
    int Resize(FatResizeParam* param, IProgressCallback* progress);
};

class CFatCpyEx {
public:
    int Copy(FatResizeParam* param, IProgressCallback* progress);
};

class CQuickMoveFat {
public:
    int Move(FatQuickMoveParam* param, IProgressCallback* progress);
};

}  // namespace lostpart
