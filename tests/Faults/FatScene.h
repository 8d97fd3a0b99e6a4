// A FAT volume made by mkfs.fat with a few files put in by mtools, on a disk with a pattern around
// it and room for a copy or a larger volume behind it.
#pragma once

#include "Fat/FatChecker.h"
#include "Fat/FatVolume.h"
#include "Sweep.h"

namespace lostpart::test {

struct FatFile {
    const char* name;
    size_t size;
    uint64_t seed;
};

// More than one cluster, less than one, and an empty file.
// In the order they are put in: a short file, one in a directory, one that a removed file splits, and
// an empty one.
inline const FatFile kFiles[] = {
    {"BETA.TXT", 3000, 2}, {"DIR/GAMMA.BIN", 9000, 4}, {"ALPHA.BIN", 70000, 1}, {"EMPTY.DAT", 0, 3}};

// The volume is sound by fsck.fat and gives back every file as mtools put it in.
inline testing::AssertionResult SoundWithFiles(const Image& volume, bool withFiles = true) {
    if (auto check = FsckAccepts(volume); !check) return check;
    if (!withFiles) return TakesFiles(volume, 2, 5000);
    const TempFolder folder;
    for (const FatFile& file : kFiles) {
        const CommandResult out =
            RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i", volume.Path(),
                        std::string("::") + file.name, folder.Path("out")});
        if (out.exitCode != 0) return testing::AssertionFailure() << file.name << ": " << out.output;
        const Image content(file.size);
        if (file.size) content.Write(0, RandomBytes(file.size, file.seed));
        if (RunCommand({"cmp", content.Path(), folder.Path("out")}).exitCode != 0)
            return testing::AssertionFailure() << file.name << " differs";
    }
    return testing::AssertionSuccess();
}

constexpr uint64_t kStartBytes = FatVolume::kStartBytes;

// A disk with a volume at 1 MiB and room for another behind it; all but the volume holds a pattern.
class FatScene : public Scene {
public:
    // A filler, put in first and removed at the end, places the files behind it.
    explicit FatScene(const FatVolumeShape& shape, uint64_t fillerBytes = 0)
        : m_shape(shape), m_disk(kStartBytes + 2 * shape.size + kStartBytes) {
        const FatVolume volume(shape);
        if (fillerBytes) volume.Put("FILLER", fillerBytes, 0);
        volume.Put("HOLE.TMP", 10000, 5);
        volume.Tool({"mmd", "-i", volume.File().Path(), "::DIR"});
        for (const FatFile& file : kFiles) {
            if (std::string_view(file.name) == "ALPHA.BIN")
                volume.Remove("HOLE.TMP");  // it fills the hole first
            volume.Put(file.name, file.size, file.seed);
        }
        if (fillerBytes) volume.Remove("FILLER");
        m_disk.FillWithPattern();
        m_disk.Insert(kStartBytes, volume.File());
    }

    const Image& Disk() const override { return m_disk; }
    uint32_t SectorSize() const override { return m_shape.sectorSize; }
    std::vector<Extent> Writable() const override {
        return {{kStartBytes, m_shape.size}, {ResultAt(), ResultBytes()}};
    }
    testing::AssertionResult Done(const Image& disk, std::optional<Extent>) const override {
        return SoundWithFiles(disk.Extract(ResultAt(), ResultBytes()));
    }
    testing::AssertionResult SourceIntact(const Image& disk) const override {
        return SoundAt(disk, kStartBytes);
    }

protected:
    // Where the volume lies when the operation is done, in bytes.
    virtual uint64_t ResultAt() const { return kStartBytes; }
    virtual uint64_t ResultBytes() const { return m_shape.size; }

    uint64_t Start() const { return kStartBytes / m_shape.sectorSize; }
    uint64_t Sectors() const { return m_shape.size / m_shape.sectorSize; }
    testing::AssertionResult SoundAt(const Image& disk, uint64_t at, bool withFiles = true) const {
        return SoundWithFiles(disk.Extract(at, m_shape.size), withFiles);
    }

    FatVolumeShape m_shape;
    Image m_disk;
};

inline const FatVolumeShape kFat16{"Fat16", 16, 512, 8 * kMiB, 2};
inline const FatVolumeShape kFat32{"Fat32", 32, 512, 40 * kMiB, 1};  // the smallest that the formatter makes

}  // namespace lostpart::test
