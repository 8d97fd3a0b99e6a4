// Makes an empty FAT12, FAT16 or FAT32 file system in a partition: a boot sector from the type's
// template, two FATs and a root directory that holds only the label. The data area is not cleared.
#pragma once

#include <string>

#include "Engine/PhaseMeter.h"
#include "Include/DiskIO.h"
#include "lostpart/fat.h"

namespace lostpart {

// The bounds of a FAT32 volume that the formatter makes, and that a relocated one keeps. Every reader
// tells the type by the cluster count.
constexpr uint64_t kMinFat32Clusters = 65525;
constexpr uint64_t kMaxFat32Clusters = 134152223;
constexpr uint32_t kMaxReservedSectors = 0xFFFF;
constexpr uint32_t kMaxSectorsPerCluster = 128;

// For one format, on the caller's stack.
class CFatFormat {
public:
    CFatFormat(const FatFormatParam& param, IProgressCallback& progress);

    int Format();

private:
    // Where the structures lie, in sectors from the partition's start.
    struct Layout {
        uint32_t reserved;
        uint32_t fatSectors;  // of one FAT
        uint64_t clusters;
    };

    // A step that writes, and where the bar stands after it.
    struct WriteStep {
        bool (CFatFormat::*write)(const Layout&);
        int percentAfter;
    };

    int FormatFat12or16();
    int FormatFat32();
    // Each step after a cancel poll; the first that fails ends the format.
    int WriteSteps(const Layout& layout, std::initializer_list<WriteStep> steps);

    // The refusals that need the disk but write nothing.
    bool OpenAndCheck(const LogFormat& openFailure);
    // Whether the boot sector's place reads.
    bool CheckDbrSector();
    // The reserved count that keeps both FATs off unreadable sectors; nothing when there is none,
    // or when the user stopped the test.
    std::optional<uint32_t> CheckFatArea(bool reporting);
    // The first sector of the first piece that does not read, or nothing. `polling` asks for a cancel
    // poll after each piece, `moving` for the bar to follow.
    std::optional<uint64_t> FindUnreadable(uint64_t first, uint64_t count, bool polling, bool moving);
    // Makes the FAT long enough for every cluster that it leaves.
    Layout Complete(uint32_t reserved, uint32_t fatSectors, uint64_t fixedSectors) const;
    bool CheckClusterCount(const Layout& layout);
    // FAT32's layout after the record's alignment, from the reserved count that the test left.
    std::optional<Layout> AlignedLayout(uint32_t tested);

    bool WriteFat12or16BootArea(const Layout& layout);
    bool WriteFat12or16Fats(const Layout& layout);
    bool WriteFat12or16RootDir(const Layout& layout);

    bool WriteFat32Fat(const Layout& layout);
    bool WriteFat32ReservedSectors(const Layout& layout);
    bool WriteFat32RootDir(const Layout& layout);

    bool WriteZeros(uint64_t first, uint64_t count) const;
    // The fixed points of the bar between the steps.
    void Reach(int percent);
    // The start of a phase, as the formatter counts from the host's bar.
    int PhaseBase() const;
    Bytes Sectors(uint64_t count) const { return Bytes(count * m_sectorSize); }

    const FatFormatParam& m_param;
    PhaseMeter m_meter;
    CDiskIO m_disk;
    uint32_t m_sectorSize = kDefaultSectorSize;
    std::string m_labelName;  // the root's entry
    std::string m_bootLabel;  // FAT32's boot sector
    uint32_t m_rootCluster = 0;
    uint32_t m_badClusters = 0;  // before the root
};

}  // namespace lostpart
