// A 32-byte entry of a FAT directory, and the volume-label entry that the label and the formatter
// write.
#pragma once

#include <optional>
#include <string>

#include "Base/Bytes.h"
#include "Base/Text.h"

namespace lostpart {

namespace DirEntry {
constexpr size_t kSize = 32;
constexpr Region kName{0, 11};
constexpr Region kBase{0, 8};
constexpr Region kExtension{8, 3};
constexpr Field<uint8_t> kFirstByte{0};
constexpr Field<uint8_t> kAttributes{11};
constexpr Field<uint16_t> kCreationTime{14};
constexpr Field<uint16_t> kCreationDate{16};
constexpr Field<uint16_t> kAccessDate{18};
constexpr Field<uint16_t> kFirstClusterHigh{20};
constexpr Field<uint16_t> kWriteTime{22};
constexpr Field<uint16_t> kWriteDate{24};
constexpr Field<uint16_t> kFirstClusterLow{26};
constexpr Field<uint32_t> kFileSize{28};

constexpr uint8_t kFree = 0x00;  // and so are all that follow
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kEscapedE5 = 0x05;    // stands for a name's first byte 0xE5
constexpr uint8_t kVolumeLabel = 0x08;  // attribute bits
constexpr uint8_t kDirectory = 0x10;
constexpr uint8_t kLongName = 0x0F;  // the attribute byte of a long-name entry

// A long-name entry: its order byte, and where its characters lie.
constexpr uint8_t kLastLongEntry = 0x40;
constexpr uint8_t kOrderMask = 0x1F;
constexpr Region kNameParts[] = {{1, 10}, {14, 12}, {28, 4}};
}  // namespace DirEntry

// The eleven name bytes of a label: the ANSI text, cut at eleven bytes and padded with spaces, a first
// byte 0xE5 escaped. Nothing when the system cannot convert the text.
std::optional<std::string> EncodeLabelName(WStringView label);

// Whether the entry is a volume label: the attribute byte 0x08 and nothing else, and in use.
bool IsLabelEntry(ByteView entry);

// The label's ANSI bytes, without the padding.
std::string DecodeLabelName(ByteView entry);

// Gives the name to an entry that is a label already.
void RenameLabelEntry(MutableByteView entry, std::string_view name);

// Turns a free or deleted entry into a label of this name, stamped with the local time.
void MakeLabelEntry(MutableByteView entry, std::string_view name);

}  // namespace lostpart
