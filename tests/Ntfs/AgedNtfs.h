// Aged NTFS volumes on a disk with room around them, and the outside judges of a volume.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "Ntfs/Records/NtfsDbr.h"
#include "NtfsDisk.h"
#include "support/Command.h"
#include "support/MachineTest.h"
#include "support/Ntfs3gTree.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {

// Each geometry is aged once; tests copy it onto disks of their own.
inline const NtfsDisk& AgedNtfs(NtfsGeometry geometry, double fill = 0.55) {
    static std::map<std::tuple<uint32_t, uint32_t, double>, std::unique_ptr<NtfsDisk>> volumes;
    auto& volume = volumes[{geometry.sectorSize, geometry.clusterSize, fill}];
    if (!volume) {
        auto made = std::make_unique<NtfsDisk>(geometry);
        ntfs3g::AgeVolume(made->volume.Path(), fill, geometry.clusterSize);
        made->Refresh();
        volume = std::move(made);
    }
    return *volume;
}

// Both checkers accept the volume; the empty text when they do, else what they said.
inline std::string JudgeNtfs(const Image& volume, bool badClusters = false) {
    std::vector<std::string> info{"ntfsresize", "--info", "--force", "--no-action"};
    if (badClusters) info.push_back("-b");
    info.push_back(volume.Path());
    const CommandResult resize = RunCommand(info);
    const CommandResult fix = RunCommand({"ntfsfix", "-n", volume.Path()});
    std::string verdict;
    if (resize.exitCode != 0) verdict += "ntfsresize: " + resize.output;
    if (fix.exitCode != 0) verdict += "ntfsfix: " + fix.output;
    return verdict;
}

// The first stretch of so many free clusters at or after a cluster, marked bad through ntfs-3g in a copy
// of the volume; lcn tells where.
inline Image WithBadClusters(const Image& volume, uint64_t from, uint64_t count, uint64_t& lcn) {
    Image marked = volume.Clone();
    const Bytes bitmap = ntfs3g::ReadData(marked.Path(), 6);
    const auto isFree = [&](uint64_t cluster) { return (bitmap[cluster / 8] >> (cluster % 8) & 1) == 0; };
    uint64_t run = 0;
    for (lcn = from; lcn < bitmap.size() * 8 && run < count; ++lcn) run = isFree(lcn) ? run + 1 : 0;
    if (run < count) throw std::runtime_error("no free stretch for the bad clusters");
    lcn -= count;
    ntfs3g::MarkBadClusters(marked.Path(), lcn, count);
    return marked;
}

// The keys that differ between two readings of every file.
inline std::vector<std::string> DifferentFiles(const std::map<std::string, Bytes>& expected,
                                               const std::map<std::string, Bytes>& actual) {
    std::vector<std::string> different;
    for (const auto& [name, content] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end() || found->second != content) different.push_back(name);
    }
    for (const auto& [name, content] : actual) {
        if (!expected.contains(name)) different.push_back("+" + name);
    }
    return different;
}

// The geometries that the engines which move data are tried on.
inline const NtfsGeometry kRelocationGeometries[] = {{512, 512}, {512, 4096}, {512, 65536}, {4096, 4096}};

// A disk with an aged volume at 1 MiB and room behind it for so many more volumes; the rest holds a
// pattern.
class AgedDiskTest : public MachineTest {
protected:
    AgedDiskTest(NtfsGeometry shape, uint32_t room, double fill = 0.55)
        : aged(AgedNtfs(shape, fill)),
          sectorSize(shape.sectorSize),
          volumeSectors(aged.VolumeSectors()),
          start(kMiB / sectorSize),
          disk(kMiB + (1 + room) * aged.volume.Size() + kMiB) {
        disk.FillWithPattern();
        disk.Insert(kMiB, aged.volume);
        Attach(disk, sectorSize);
        boot = CNtfsDBR::Parse(aged.BootSector());
    }

    uint16_t ClusterSectors() const { return static_cast<uint16_t>(SectorsPerCluster(boot)); }

    const NtfsDisk& aged;
    uint32_t sectorSize;
    uint64_t volumeSectors;
    uint64_t start;
    Image disk;
    NtfsDbrInfo boot{};
    RecordingProgress host;
};

}  // namespace lostpart::test
