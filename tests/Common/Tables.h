// Partition tables for the services' tests, written by sfdisk and sgdisk or, where those cannot,
// by hand.
#pragma once

#include "support/Command.h"
#include "support/Image.h"

namespace lostpart::test {

// Partitions of an MBR by their sfdisk numbers: 1 to 4 primary, 5 on logical. sfdisk takes the
// number from the end of a name; the "p" keeps it apart from an image name that ends in a digit.
struct MbrPartition {
    int number;
    uint64_t start;
    uint64_t size;
    const char* type;
};

inline void WriteMbr(const Image& image, const std::vector<MbrPartition>& partitions) {
    std::string script = "label: dos\n";
    for (const MbrPartition& partition : partitions) {
        script += image.Path() + "p" + std::to_string(partition.number) +
                  " : start=" + std::to_string(partition.start) + ", size=" + std::to_string(partition.size) +
                  ", type=" + partition.type + "\n";
    }
    MustRun({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", image.Path()}, script);
}

// Primaries in slots 0, 1 (extended) and 3, and two logical partitions.
inline void WriteSampleMbr(const Image& image) {
    WriteMbr(image, {{1, 2048, 4096, "7"},
                     {2, 8192, 40960, "f"},
                     {4, 65536, 2048, "83"},
                     {5, 10240, 2048, "7"},
                     {6, 14336, 2048, "83"}});
}

namespace MbrEntry {
constexpr size_t kTable = 446;
constexpr size_t kSize = 16;
constexpr Field<uint8_t> kType{4};
constexpr Field<uint32_t> kStart{8};
constexpr Field<uint32_t> kCount{12};
constexpr Field<uint16_t> kSignature{510};
}  // namespace MbrEntry

// One entry of the table in the sector at the byte position.
inline void SetMbrEntry(const Image& image, uint64_t sectorPosition, size_t slot, uint8_t type,
                        uint32_t start, uint32_t count) {
    const uint64_t entry = sectorPosition + MbrEntry::kTable + slot * MbrEntry::kSize;
    image.Set(MbrEntry::kType, type, entry);
    image.Set(MbrEntry::kStart, start, entry);
    image.Set(MbrEntry::kCount, count, entry);
    image.Set(MbrEntry::kSignature, uint16_t{0xAA55}, sectorPosition);
}

}  // namespace lostpart::test
