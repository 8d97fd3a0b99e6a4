// An aged FAT volume, for everything that moves data: files in every tenth of it, nested and
// fragmented directories, long and non-ASCII names, empty and deleted files, and free space that holds
// the bytes of deleted files rather than zeros.
#pragma once

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "Base/Format.h"
#include "Fat/FatDbr.h"
#include "FatVolume.h"
#include "support/Image.h"
#include "support/MachineTest.h"
#include "support/RecordingProgress.h"

namespace lostpart::test {

inline FatVolume MakeAgedVolume(const FatVolumeShape& shape) {
    FatVolume volume(shape);
    for (const char* folder : {"::Nested", "::Nested/Deeper", "::Nested/Deeper/Deepest", "::Fragmented"})
        volume.Tool({"mmd", "-i", volume.File().Path(), folder});
    const size_t filler = shape.size * 7 / 100;
    for (int tenth = 0; tenth < 10; ++tenth) {
        // A filler takes most of a tenth; the files after it land in the next one.
        volume.Put(FormatText("FILL%d.BIN", tenth), filler, 1000 + tenth);
        volume.Put(FormatText("File %d of the volume.txt", tenth), 1500 * tenth + 7, tenth);
        volume.Put(FormatText("Nested/Deeper/Deepest/n%d.bin", tenth), 9000 + tenth, 100 + tenth);
        volume.Put(FormatText("naïve ü %d.txt", tenth), 700, 200 + tenth);
        for (int file = 0; file < 6; ++file) {
            // The directory grows a cluster at a time between other files' clusters.
            volume.Put(FormatText("Fragmented/A rather long name, number %d-%d.dat", tenth, file), 333 * file,
                       300 + 10 * tenth + file);
        }
        volume.Put(FormatText("GONE%d.TMP", tenth), 5000, 400 + tenth);
        volume.Remove(FormatText("GONE%d.TMP", tenth));
    }
    volume.Put("EMPTY", 0, 0);
    for (int tenth = 0; tenth < 10; ++tenth) volume.Remove(FormatText("FILL%d.BIN", tenth));
    return volume;
}

// Aging a volume takes a while; each shape is aged once in a test program.
inline const FatVolume& Aged(const FatVolumeShape& shape) {
    static std::map<std::string, std::unique_ptr<FatVolume>> volumes;
    auto& volume = volumes[shape.name];
    if (!volume) volume = std::make_unique<FatVolume>(MakeAgedVolume(shape));
    return *volume;
}

// Every file of a volume image, extracted by mtools, agrees with those of another.
inline void ExpectSameFiles(const Image& expected, const Image& actual) {
    const TempFolder folders;
    for (const auto& [image, name] : {std::pair{&expected, "expected"}, std::pair{&actual, "actual"}}) {
        MustRun({"mkdir", folders.Path(name)});
        MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-s", "-n", "-i", image->Path(), "::/*",
                 folders.Path(name)});
    }
    const CommandResult diff = RunCommand({"diff", "-r", folders.Path("expected"), folders.Path("actual")});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
}

// fsck.fat's verdict, read-only: the volume is sound or the output says why not.
inline CommandResult CheckVolume(const Image& volume) {
    return RunCommand({"fsck.fat", "-n", volume.Path()});
}

// A disk of the given size with the aged volume of a shape at 1 MiB, on drive 0; all but the volume
// holds a pattern.
class AgedFatDisk : public MachineTest {
protected:
    AgedFatDisk(const FatVolumeShape& volumeShape, uint64_t diskBytes)
        : shape(volumeShape),
          volume(Aged(volumeShape)),
          sectorSize(volumeShape.sectorSize),
          volumeSectors(volumeShape.size / sectorSize),
          start(FatVolume::kStartBytes / sectorSize),
          disk(diskBytes) {
        disk.FillWithPattern();
        disk.Insert(FatVolume::kStartBytes, volume.File());
        Attach(disk, sectorSize);
        info = ParseFatBootRecord(volume.File().Read(0, 512));
    }

    FatVolumeShape shape;
    const FatVolume& volume;
    uint32_t sectorSize;
    uint64_t volumeSectors;
    uint64_t start;
    Image disk;
    FatDbrInfo info;
    RecordingProgress host;
};

}  // namespace lostpart::test
