// Sector 0 of an MBR disk, and every extended boot record: a boot program, four entries and a
// signature.
#pragma once

#include "Base/Bytes.h"
#include "scan/Schemes/Geometry.h"

namespace lostpart {

namespace MbrSector {
constexpr uint32_t kSize = 512;
constexpr Region kBootProgram{0, 440};
constexpr Region kKept{0, 446};  // the boot program and the disk's identity
constexpr Region kEntries{446, 64};
constexpr uint32_t kEntryCount = 4;
constexpr Field<uint16_t> kSignature{510};
constexpr uint16_t kSignatureValue = 0xAA55;

constexpr Region Entry(uint32_t index) { return {446 + 16 * uint64_t{index}, 16}; }
}  // namespace MbrSector

namespace MbrEntry {
constexpr Field<uint8_t> kBootIndicator{0};
constexpr uint64_t kStartChs = 1;
constexpr Field<uint8_t> kType{4};
constexpr uint64_t kEndChs = 5;
constexpr Field<uint32_t> kRelativeStart{8};
constexpr Field<uint32_t> kSectorCount{12};
constexpr uint8_t kBootable = 0x80;
}  // namespace MbrEntry

constexpr bool IsExtendedType(uint32_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// A cylinder, head and sector address as an entry stores it in three bytes: the head, then the sector
// (from 1) with the cylinder's two high bits above it, then the cylinder's low byte.
struct ChsAddress {
    uint32_t cylinder;
    uint32_t head;
    uint32_t sector;

    static ChsAddress Read(ByteView entry, uint64_t at) {
        const uint8_t sectorByte = entry.Get(Field<uint8_t>{at + 1});
        return {entry.Get(Field<uint8_t>{at + 2}) | (uint32_t{sectorByte} & 0xC0) << 2,
                entry.Get(Field<uint8_t>{at}), sectorByte & 0x3FU};
    }

    // The address of a sector; beyond cylinder 1023 the largest address there is.
    static void Write(MutableByteView entry, uint64_t at, const Geometry& geometry, uint64_t sector) {
        const uint64_t cylinder = geometry.CylinderOf(sector);
        uint8_t bytes[3];
        if (cylinder < 1024) {
            bytes[0] = static_cast<uint8_t>(geometry.HeadOf(sector));
            bytes[1] = static_cast<uint8_t>((geometry.SectorInTrack(sector) + 1) | (cylinder >> 8) << 6);
            bytes[2] = static_cast<uint8_t>(cylinder);
        } else {
            bytes[0] = static_cast<uint8_t>(geometry.heads + 255);
            bytes[1] = static_cast<uint8_t>(geometry.sectors | 0xC0);
            bytes[2] = 0xFF;
        }
        entry.Put(at, bytes);
    }
};

}  // namespace lostpart
