// An index block ("INDX") and the entries that index roots and blocks hold.
#pragma once

#include <string_view>

#include "Base/Bytes.h"

namespace lostpart {

// The value of an $INDEX_ROOT attribute: what is indexed, the blocks' size, and the header of the
// entries that it holds itself.
namespace IndexRoot {
constexpr Field<uint32_t> kIndexedType{0x00};
constexpr Field<uint32_t> kCollation{0x04};
constexpr Field<uint32_t> kBlockBytes{0x08};
constexpr Field<uint8_t> kClustersPerBlock{0x0C};
constexpr size_t kHeader = 0x10;
constexpr size_t kEntries = 0x20;
}  // namespace IndexRoot

// The header that heads the entries, in the root's value and in every index block; its offsets count
// from where it begins.
namespace IndexHeader {
constexpr Field<uint32_t> kEntriesOffset{0x00};
constexpr Field<uint32_t> kIndexLength{0x04};
constexpr Field<uint32_t> kAllocatedLength{0x08};
constexpr Field<uint8_t> kFlags{0x0C};
constexpr uint8_t kHasBlocks = 0x01;
}  // namespace IndexHeader

namespace IndexBlock {
constexpr Region kMagic{0x00, 4};
constexpr std::string_view kMagicValue{"INDX"};
constexpr Field<uint16_t> kUpdateSequenceOffset{0x04};
constexpr Field<uint16_t> kUpdateSequenceCount{0x06};
constexpr size_t kHeader = 0x18;                   // where the entries' header begins
constexpr Field<uint32_t> kEntriesOffset{0x18};    // counted from kHeader
constexpr Field<uint32_t> kIndexLength{0x1C};      // counted from kHeader
constexpr Field<uint32_t> kAllocatedLength{0x20};  // counted from kHeader
constexpr size_t kUpdateSequenceArray = 0x28;
constexpr size_t kEntries = 0x40;
}  // namespace IndexBlock

namespace IndexEntry {
constexpr Field<uint64_t> kFileReference{0x00};
constexpr Field<uint16_t> kDataOffset{0x00};  // of a view-index entry
constexpr Field<uint16_t> kDataLength{0x02};
constexpr Field<uint16_t> kLength{0x08};
constexpr Field<uint16_t> kKeyLength{0x0A};
constexpr Field<uint16_t> kFlags{0x0C};
constexpr size_t kKey = 0x10;  // where the key begins, and the size of an entry without one
constexpr uint16_t kHasChild = 0x01;
constexpr uint16_t kLast = 0x02;
}  // namespace IndexEntry

}  // namespace lostpart
