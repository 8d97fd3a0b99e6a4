// The GPT header and the entries of its array.
#pragma once

#include <optional>

#include "Base/Bytes.h"
#include "lostpart/lostpart.h"

namespace lostpart {

namespace GptHeader {
constexpr Region kSignature{0, 8};
constexpr std::string_view kSignatureText = "EFI PART";
constexpr Field<uint32_t> kRevision{8};
constexpr Field<uint32_t> kHeaderSize{12};
constexpr Field<uint32_t> kHeaderCrc{16};
constexpr Field<uint64_t> kMyLba{24};
constexpr Field<uint64_t> kAlternateLba{32};
constexpr Field<uint64_t> kFirstUsableLba{40};
constexpr Field<uint64_t> kLastUsableLba{48};
constexpr Field<PartGuid> kDiskGuid{56};
constexpr Field<uint64_t> kEntryLba{72};
constexpr Field<uint32_t> kEntryCount{80};
constexpr Field<uint32_t> kEntrySize{84};
constexpr Field<uint32_t> kEntryArrayCrc{88};
constexpr uint32_t kRevision1 = 0x00010000;
constexpr uint32_t kSize = 92;
}  // namespace GptHeader

namespace GptEntry {
constexpr Field<PartGuid> kTypeGuid{0};
constexpr Field<PartGuid> kUniqueGuid{16};
constexpr Field<uint64_t> kFirstLba{32};
constexpr Field<uint64_t> kLastLba{40};
constexpr Field<uint64_t> kAttributes{48};
constexpr uint64_t kName = 56;
constexpr uint32_t kNameUnits = 36;
constexpr uint32_t kSize = 128;
}  // namespace GptEntry

// A primary table that passed every check.
struct GptTable {
    Bytes header;
    Bytes entries;
    uint32_t entrySize;

    ByteView Entry(uint32_t index) const {
        return ByteView(entries).Sub(uint64_t{index} * entrySize, entrySize);
    }
    uint32_t EntryCount() const { return static_cast<uint32_t>(entries.size() / entrySize); }
};

// Whether the sector holds a GPT header, sound by its CRC-32, that names `lba` as its own place.
bool IsGptHeader(ByteView sector, uint64_t lba);

// The primary header and its array. There is no falling back to the backup copy.
std::optional<GptTable> ReadGptTable(Disk& disk);

}  // namespace lostpart
