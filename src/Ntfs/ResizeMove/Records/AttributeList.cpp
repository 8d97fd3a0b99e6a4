/*
 * Converts the value of an NTFS attribute list to a vector of entries and back. Parsing copies
 * each entry's fields and name out of the bytes; building sorts the entries by type, sizes the
 * value and writes them one after another. Both report failed allocation as false instead of
 * letting the exception out.
 */
#include "Ntfs/ResizeMove/Records/AttributeList.h"

#include <algorithm>
#include <new>

#include "Ntfs/Records/AttrList.h"
#include "Ntfs/Records/FileRecord.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

namespace Layout = AttrListEntryLayout;
constexpr size_t kMostNameUnits = UINT8_MAX;

}  // namespace

// The upper 16 bits of an NTFS file reference hold a sequence number, which the mask removes.
uint64_t AttrListEntry::RecordNumber() const { return fileReference & kRecordNumberMask; }

// Entries are padded to 8 bytes: with the 26-byte NTFS header, a name of 4 units gives 26 + 8 =
// 34, rounded up to 40.
uint32_t AttrListEntryLength(size_t nameUnits) {
    return static_cast<uint32_t>(RoundUp(Layout::kSize + 2 * nameUnits, 8));
}

// A malformed entry ends the parse but not in failure: the entries before it are kept and the
// result is true.
bool ParseAttributeList(std::vector<AttrListEntry>& entries, ByteView value) {
    FreeAttributeList(entries);
    try {
        for (uint64_t position = 0; position < value.size();) {
            const ByteView rest = value.From(position);
            const uint16_t length = rest.Get(Layout::kLength);
            const ByteView entry = rest.Sub(0, length);
            // A length below the header size must stop the loop, since a length of 0 would never
            // advance position.
            if (rest.Get(Layout::kType) == 0 || length < Layout::kSize || entry.empty()) break;
            const ByteView name =
                entry.Sub(entry.Get(Layout::kNameOffset), 2 * uint64_t{entry.Get(Layout::kNameLength)});
            if (name.size() != 2 * uint64_t{entry.Get(Layout::kNameLength)}) break;
            AttrListEntry& parsed = entries.emplace_back();
            parsed.type = entry.Get(Layout::kType);
            parsed.lowestVcn = entry.Get(Layout::kStartingVcn);
            parsed.fileReference = entry.Get(Layout::kBaseReference);
            parsed.attributeId = entry.Get(Layout::kAttributeId);
            for (uint64_t unit = 0; unit < name.size() / 2; ++unit) {
                const auto character = name.Element<char16_t>(unit);
                // The name ends at its first zero unit, so a rebuilt entry can be shorter than the
                // one parsed.
                if (character == 0) break;
                parsed.name.push_back(character);
            }
            position += length;
        }
    } catch (const std::bad_alloc&) {
        FreeAttributeList(entries);
        return false;
    }
    return true;
}

// Only types are compared; the stable sort leaves entries of equal type in their given order, so
// the caller must already have their names and VCNs in sequence.
void SortAttributeList(std::vector<AttrListEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const AttrListEntry& a, const AttrListEntry& b) { return a.type < b.type; });
}

// The caller's entries are left sorted too. An empty list gives false with value untouched.
bool BuildAttributeList(std::vector<AttrListEntry>& entries, Bytes& value) {
    if (entries.empty()) return false;
    SortAttributeList(entries);
    uint64_t size = 0;
    for (const AttrListEntry& entry : entries) {
        // The length field for the name is a single byte, so 255 units is the limit.
        if (entry.name.size() > kMostNameUnits) return false;
        size += AttrListEntryLength(entry.name.size());
    }
    try {
        // Zero filling also clears the padding after each name, which the loop below does not
        // write.
        value.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint64_t position = 0;
    for (const AttrListEntry& entry : entries) {
        const uint32_t length = AttrListEntryLength(entry.name.size());
        const MutableByteView out = MutableByteView(value).Sub(position, length);
        out.Set(Layout::kType, entry.type);
        out.Set(Layout::kLength, static_cast<uint16_t>(length));
        out.Set(Layout::kNameLength, static_cast<uint8_t>(entry.name.size()));
        out.Set(Layout::kNameOffset, static_cast<uint8_t>(Layout::kSize));
        out.Set(Layout::kStartingVcn, entry.lowestVcn);
        out.Set(Layout::kBaseReference, entry.fileReference);
        out.Set(Layout::kAttributeId, entry.attributeId);
        for (size_t unit = 0; unit < entry.name.size(); ++unit)
            out.SetElement<char16_t>(Layout::kSize / 2 + unit, entry.name[unit]);
        position += length;
    }
    return true;
}

}  // namespace lostpart::NTFSRESIZEMOVE
