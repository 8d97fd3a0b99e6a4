// FAT volumes made by mkfs.fat and filled with mtools, placed on a disk image.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/Image.h"

namespace lostpart::test {

struct FatVolumeShape {
    const char* name;
    int bits;  // 12, 16 or 32
    uint32_t sectorSize;
    uint64_t size;                   // bytes
    uint32_t sectorsPerCluster = 0;  // 0: as mkfs.fat chooses
    uint32_t fats = 2;
};

inline std::ostream& operator<<(std::ostream& out, const FatVolumeShape& shape) { return out << shape.name; }

// Every type, with both sector sizes, and a FAT32 whose FAT is read in more than one piece.
inline const FatVolumeShape kToolVolumes[] = {
    {"Fat12", 12, 512, 4 * kMiB},
    {"Fat16", 16, 512, 64 * kMiB, 8},
    {"Fat32", 32, 512, 64 * kMiB},
    {"Fat32LargeFat", 32, 512, 160 * kMiB, 1},
    {"Fat16Sectors4096", 16, 4096, 64 * kMiB},
    {"Fat32Sectors4096", 32, 4096, 300 * kMiB},
};

// The tools work on a file of the volume's own; every call goes through the command line.
class FatVolume {
public:
    explicit FatVolume(const FatVolumeShape& shape) : m_shape(shape), m_image(shape.size) {
        std::vector<std::string> words = {
            "mkfs.fat", "-F",      std::to_string(shape.bits), "-S", std::to_string(shape.sectorSize),
            "-n",       "LOSTPART"};
        if (shape.sectorsPerCluster)
            words.insert(words.end(), {"-s", std::to_string(shape.sectorsPerCluster)});
        if (shape.fats != 2) words.insert(words.end(), {"-f", std::to_string(shape.fats)});
        words.push_back(m_image.Path());
        MustRun(words);
    }

    const Image& File() const { return m_image; }

    // A file of the given size with bytes of its own.
    void Put(const std::string& name, size_t size, uint64_t seed) const {
        const Image content(size);
        content.Write(0, RandomBytes(size, seed));
        Tool({"mcopy", "-i", m_image.Path(), content.Path(), "::" + name});
    }

    void Remove(const std::string& name) const { Tool({"mdel", "-i", m_image.Path(), "::" + name}); }

    std::string Tool(const std::vector<std::string>& words) const {
        std::vector<std::string> command = {"env", "MTOOLS_SKIP_CHECK=1"};
        command.insert(command.end(), words.begin(), words.end());
        return MustRun(command);
    }

    // The sector at which the volume lies on the disk, and the disk with it.
    static constexpr uint64_t kStartBytes = 1024 * 1024;
    uint64_t StartSector() const { return kStartBytes / m_shape.sectorSize; }
    Image MakeDisk() const {
        Image disk(kStartBytes + m_shape.size + kStartBytes);
        disk.FillWithPattern(0, kStartBytes);
        disk.FillWithPattern(kStartBytes + m_shape.size, kStartBytes);
        disk.Insert(kStartBytes, m_image);
        return disk;
    }

private:
    FatVolumeShape m_shape;
    Image m_image;
};

}  // namespace lostpart::test
