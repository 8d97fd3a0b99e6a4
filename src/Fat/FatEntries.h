// The entries of a FAT, as the engine reads them from the first FAT on the disk.
#pragma once

#include "Base/Bytes.h"
#include "Fat/FatDbr.h"
#include "Include/DiskIO.h"

namespace lostpart {

// The values that end a chain or mark a bad cluster, in 28 bits; FAT12 and FAT16 have their own.
constexpr uint32_t kFat32EntryMask = 0x0FFFFFFF;
constexpr uint32_t kFat32BadCluster = 0x0FFFFFF7;
constexpr uint32_t kFat32EndOfChain = 0x0FFFFFF8;
constexpr uint32_t kFat16BadCluster = 0xFFF7;
constexpr uint32_t kFat12BadCluster = 0xFF7;

inline uint32_t EntryBits(uint32_t fatType) {
    return fatType == kFatType12 ? 12 : fatType == kFatType16 ? 16 : 32;
}

// Entry `index` of a piece of a FAT that begins with entry 0 or, for FAT12, with an even one; all 32
// bits of a FAT32 entry.
inline uint32_t FatEntry(ByteView piece, uint64_t index, uint32_t bits) {
    switch (bits) {
        case 12: {
            const uint16_t pair = piece.Get(Field<uint16_t>{index * 3 / 2});
            return index % 2 ? pair >> 4 : pair & 0xFFF;
        }
        case 16: return piece.Get(Field<uint16_t>{index * 2});
        default: return piece.Get(Field<uint32_t>{index * 4});
    }
}

// The value of an entry without the four reserved bits of FAT32, which are no part of it.
inline uint32_t Masked(uint32_t entry, uint32_t bits) { return bits == 32 ? entry & kFat32EntryMask : entry; }

// The clusters of a volume's data area: the highest cluster number is this + 1.
inline uint64_t DataClusters(const FatDbrInfo& info) {
    const uint64_t system = info.reservedSectors + uint64_t{info.fatCount} * info.fatSectors +
                            uint64_t{info.rootEntries} * 32 / info.bytesPerSector;
    return info.totalSectors > system ? (info.totalSectors - system) / info.sectorsPerCluster : 0;
}

// How many entries one FAT of the volume has room for.
inline uint64_t FatCapacity(const FatDbrInfo& info) {
    return uint64_t{info.fatSectors} * info.bytesPerSector * 8 / EntryBits(info.fatType);
}

// Hands visit(index, value) the entries [0, end) of the first FAT, read in pieces of about
// `pieceBytes`, as they stand (see Masked). The disk's sectors are the volume's.
// False when a piece does not read; what was visited stays visited.
template <typename Visit>
bool ForEachFatEntry(const CDiskIO& disk, const FatDbrInfo& info, uint64_t end, uint64_t pieceBytes,
                     Visit visit) {
    const uint32_t bits = EntryBits(info.fatType);
    const uint64_t sectorSize = disk.SectorSize();
    end = std::min(end, FatCapacity(info));
    const uint64_t sectors = CeilDiv(CeilDiv(end * bits, 8), sectorSize);
    // A piece of a FAT12 is a multiple of three sectors, so that no entry lies across two of them.
    const uint64_t step = bits == 12 ? 3 : 1;
    const uint64_t pieceSectors =
        std::max(step, RoundDown(std::max<uint64_t>(1, pieceBytes / sectorSize), step));
    const auto entriesIn = [&](uint64_t sectorCount) { return sectorCount * sectorSize * 8 / bits; };

    Bytes buffer(std::min(pieceSectors, sectors) * sectorSize);
    for (uint64_t done = 0; done < sectors; done += pieceSectors) {
        const uint64_t length = std::min(pieceSectors, sectors - done);
        const MutableByteView piece = MutableByteView(buffer).Sub(0, length * sectorSize);
        if (!disk.Read(piece, info.firstFatSector + done)) return false;
        const uint64_t first = entriesIn(done);
        const uint64_t last = std::min(end, entriesIn(done + length));
        for (uint64_t entry = first; entry < last; ++entry)
            visit(entry, FatEntry(piece, entry - first, bits));
    }
    return true;
}

}  // namespace lostpart
