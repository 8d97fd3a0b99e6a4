// The fields that FAT and NTFS boot sectors share: the jump, the BIOS parameter block and the
// signature. NTFS keeps the FAT-only fields at zero.
#pragma once

#include "Base/Bytes.h"

namespace lostpart::Bpb {

constexpr Region kJump{0, 3};
constexpr Field<uint8_t> kJumpOpcode{0};
constexpr Field<uint8_t> kJumpNop{2};
constexpr Field<uint16_t> kBytesPerSector{11};
constexpr Field<uint8_t> kSectorsPerCluster{13};
constexpr Field<uint16_t> kReservedSectors{14};
constexpr Field<uint8_t> kFatCount{16};
constexpr Field<uint16_t> kRootEntries{17};
constexpr Field<uint16_t> kTotalSectors16{19};
constexpr Field<uint8_t> kMedia{21};
constexpr Field<uint16_t> kFatSize16{22};
constexpr Field<uint16_t> kSectorsPerTrack{24};
constexpr Field<uint16_t> kHeads{26};
constexpr Field<uint32_t> kHiddenSectors{28};
constexpr Field<uint32_t> kTotalSectors32{32};
constexpr Field<uint16_t> kSignature{510};
constexpr uint16_t kSignatureValue = 0xAA55;

}  // namespace lostpart::Bpb
