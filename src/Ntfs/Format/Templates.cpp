/*
 * Builds in memory the contents that a new NTFS volume's system files start with, expanding
 * compact constant tables into byte buffers laid out as on the disk. The security part is layered:
 * SIDs go into access entries, these into descriptors, and SdsHeaders wraps two descriptors into
 * stream entries. The $SDS stream and both of its indexes are built from those same entries, so
 * they agree on hash, identifier and offset. No state is kept between calls, so the public
 * functions can be called in any order.
 */
#include "Ntfs/Format/Templates.h"

#include <initializer_list>
#include <string_view>

#include "Ntfs/Format/NtfsLayout.h"
#include "Ntfs/Format/RecordBuilder.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {
namespace {

// Copies the units as they lie in memory, which is UTF-16LE on a little-endian machine. No
// terminator is written, so the target must already be zeroed.
void PutText16(MutableByteView out, size_t offset, std::u16string_view text) {
    out.Put(offset, {reinterpret_cast<const uint8_t*>(text.data()), text.size() * sizeof(char16_t)});
}

// --- $AttrDef

namespace AttrDefEntry {
// The name has the 128 bytes before kType, room for 64 units; the longest one here,
// $LOGGED_UTILITY_STREAM, takes 44 bytes. Bytes 0x84 to 0x8B belong to no field and stay zero.
constexpr size_t kSize = 160;
constexpr Field<uint32_t> kType{0x80};
constexpr Field<uint32_t> kFlags{0x8C};
constexpr Field<int64_t> kMinimum{0x90};
constexpr Field<int64_t> kMaximum{0x98};
}  // namespace AttrDefEntry

struct AttributeDefinition {
    std::u16string_view name;
    uint32_t type;
    uint32_t flags;  // 0x02 indexed, 0x40 always resident, 0x80 may be non-resident
    int64_t minimum;
    int64_t maximum;  // -1: no limit
};

constexpr AttributeDefinition kAttributeDefinitions[] = {
    {u"$STANDARD_INFORMATION", 0x10, 0x40, 48, 72},
    {u"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {u"$FILE_NAME", 0x30, 0x42, 68, 578},
    {u"$OBJECT_ID", 0x40, 0x40, 0, 256},
    {u"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},
    {u"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {u"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {u"$DATA", 0x80, 0, 0, -1},
    {u"$INDEX_ROOT", 0x90, 0x40, 0, -1},
    {u"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {u"$BITMAP", 0xB0, 0x80, 0, -1},
    {u"$REPARSE_POINT", 0xC0, 0x80, 0, 16384},
    {u"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {u"$EA", 0xE0, 0, 0, 65536},
    {u"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 65536},
};

// --- Security descriptors

// A SID: revision 1, the authority and its sub-authorities.
struct Sid {
    uint8_t authority;
    // Only a view of the numbers: copying a Sid, as each Ace does, shares the array. The constants
    // below keep theirs alive for the whole run, but a Sid filled from a function's local list
    // must not outlive it.
    std::initializer_list<uint32_t> subAuthorities;
};

constexpr uint32_t kFullControl = 0x1F01FF;
constexpr uint32_t kReadAndExecute = 0x1200A9;
constexpr uint32_t kModify = 0x1301BF;
constexpr uint32_t kGenericAll = 0x10000000;
constexpr uint8_t kInheritToAll = 0x0B;  // objects, containers, and not this directory itself

struct Ace {
    Sid sid;
    uint32_t mask;
    uint8_t flags;
};

const Sid kAdministrators{5, {32, 544}};
const Sid kSystem{5, {18}};
const Sid kUsers{5, {32, 545}};
const Sid kCreatorOwner{3, {0}};
const Sid kEveryone{1, {0}};
const Sid kAuthenticatedUsers{5, {11}};

// The sub-authorities, unlike the authority, are little-endian. kAdministrators becomes 01 02, 00
// 00 00 00 00 05, 20 00 00 00, 20 02 00 00: 16 bytes, or 8 plus 4 for each sub-authority.
void AppendSid(Bytes& out, const Sid& sid) {
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(sid.subAuthorities.size()));
    for (int i = 0; i < 5; ++i) out.push_back(0);  // the authority is big-endian
    out.push_back(sid.authority);
    for (const uint32_t sub : sid.subAuthorities) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sub >> (8 * i)));
    }
}

void AppendU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low half first, so the result is little-endian on any host: 0x1F01FF is appended as FF 01 1F 00.
void AppendU32(Bytes& out, uint32_t value) {
    AppendU16(out, static_cast<uint16_t>(value));
    AppendU16(out, static_cast<uint16_t>(value >> 16));
}

// Self-relative: header, owner and group (administrators), and a DACL of the allowing entries.
Bytes SecurityDescriptor(std::initializer_list<Ace> aces) {
    // Owner and DACL are built apart, because the offsets and the ACL size are written before the
    // bytes they describe.
    Bytes owner;
    AppendSid(owner, kAdministrators);
    Bytes dacl;
    for (const Ace& ace : aces) {
        Bytes sid;
        AppendSid(sid, ace.sid);
        dacl.push_back(0);  // access allowed
        dacl.push_back(ace.flags);
        // The size covers type, flags, this size and the mask (8 bytes) as well as the SID: 24 for
        // administrators, 20 for a SID with one sub-authority.
        AppendU16(dacl, static_cast<uint16_t>(8 + sid.size()));
        AppendU32(dacl, ace.mask);
        dacl.insert(dacl.end(), sid.begin(), sid.end());
    }
    // The braces make two bytes, revision 1 and a zero; parentheses would make a single zero byte
    // and shift every offset below.
    Bytes descriptor{1, 0};
    AppendU16(descriptor, 0x8004);  // self-relative, with a DACL
    const uint32_t ownerOffset = 20;
    // With the 16-byte administrators SID the group lies at 36 and the DACL at 52.
    const auto groupOffset = static_cast<uint32_t>(ownerOffset + owner.size());
    const auto daclOffset = static_cast<uint32_t>(groupOffset + owner.size());
    AppendU32(descriptor, ownerOffset);
    AppendU32(descriptor, groupOffset);
    AppendU32(descriptor, 0);  // no SACL
    AppendU32(descriptor, daclOffset);
    descriptor.insert(descriptor.end(), owner.begin(), owner.end());
    // The same SID once more, now as the group that groupOffset points to.
    descriptor.insert(descriptor.end(), owner.begin(), owner.end());
    descriptor.push_back(2);  // ACL revision
    descriptor.push_back(0);
    // The ACL's size includes its own 8-byte header, of which this is the second field.
    AppendU16(descriptor, static_cast<uint16_t>(8 + dacl.size()));
    AppendU16(descriptor, static_cast<uint16_t>(aces.size()));
    AppendU16(descriptor, 0);
    descriptor.insert(descriptor.end(), dacl.begin(), dacl.end());
    return descriptor;
}

// Read-only for administrators: the second descriptor of $SDS, the size of the first.
Bytes ReadOnlySecurityDescriptor() {
    return SecurityDescriptor({{kSystem, kFullControl, 0}, {kAdministrators, kReadAndExecute, 0}});
}

// --- $SDS and its indexes

constexpr uint32_t kFirstSecurityId = 0x100;
constexpr size_t kSdsEntryHeader = 20;
constexpr uint64_t kSdsMirrorDistance = 0x40000;

namespace SdsEntry {
constexpr Field<uint32_t> kHash{0};
constexpr Field<uint32_t> kId{4};
constexpr Field<uint64_t> kOffset{8};
constexpr Field<uint32_t> kLength{16};
}  // namespace SdsEntry

// Rotates the sum left by 3 bits and adds the next 32-bit word, wrapping on overflow: the words 1
// and 2 give 1, then 8 + 2 = 10. One to three bytes left at the end would be ignored, but the
// descriptors built here are multiples of 4 long.
uint32_t SecurityHash(ByteView descriptor) {
    uint32_t hash = 0;
    for (size_t i = 0; i + 4 <= descriptor.size(); i += 4) {
        hash = std::rotl(hash, 3) + descriptor.Get(Field<uint32_t>{i});
    }
    return hash;
}

// The header of each descriptor of the stream, as the indexes carry it.
std::vector<Bytes> SdsHeaders() {
    // Each element is the 20-byte header followed by the whole descriptor; the index builders cut
    // the header off the front themselves.
    std::vector<Bytes> headers;
    uint64_t offset = 0;
    uint32_t id = kFirstSecurityId;
    for (const Bytes& descriptor : {SystemSecurityDescriptor(), ReadOnlySecurityDescriptor()}) {
        Bytes header(kSdsEntryHeader, 0);
        const MutableByteView view(header);
        // The length counts the header but not the padding up to the next entry.
        const auto length = static_cast<uint32_t>(kSdsEntryHeader + descriptor.size());
        view.Set(SdsEntry::kHash, SecurityHash(descriptor));
        view.Set(SdsEntry::kId, id++);
        view.Set(SdsEntry::kOffset, offset);
        view.Set(SdsEntry::kLength, length);
        // The header fields must be set before this: growing the vector may move its storage,
        // after which `view` points at freed memory.
        header.insert(header.end(), descriptor.begin(), descriptor.end());
        headers.push_back(header);
        // Entries start on 16-byte boundaries: a 104-byte descriptor makes an entry of 124 bytes,
        // so the second one starts at 128.
        offset += RoundUp(length, 16);
    }
    return headers;
}

// --- $UpCase

// Units from `first` to `last` map to themselves plus `delta`; with a step of 2 only every other
// one does, as in the alternating capital and small letters of the extended Latin blocks.
struct CaseRange {
    char16_t first;
    char16_t last;
    int32_t delta;
    uint16_t step = 1;
};

// A unit in no row maps to itself, which is why some rows are split: 0x00F7, the division sign,
// falls between two of them. With a step of 2, 0x0101 maps to 0x0100 and 0x0103 to 0x0102, while
// 0x0102 is left alone. Deltas written as a difference are the capital minus the small letter.
constexpr CaseRange kCaseRanges[] = {
    {u'a', u'z', -32},
    {0x00E0, 0x00F6, -32},
    {0x00F8, 0x00FE, -32},
    {0x00FF, 0x00FF, 0x0178 - 0x00FF},
    {0x0101, 0x012F, -1, 2},
    {0x0133, 0x0137, -1, 2},
    {0x013A, 0x0148, -1, 2},
    {0x014B, 0x0177, -1, 2},
    {0x017A, 0x017E, -1, 2},
    {0x0183, 0x0185, -1, 2},
    {0x0188, 0x0188, -1},
    {0x018C, 0x018C, -1},
    {0x0192, 0x0192, -1},
    {0x0199, 0x0199, -1},
    {0x01A1, 0x01A5, -1, 2},
    {0x01A8, 0x01A8, -1},
    {0x01AD, 0x01AD, -1},
    {0x01B0, 0x01B0, -1},
    {0x01B4, 0x01B6, -1, 2},
    {0x01B9, 0x01B9, -1},
    {0x01BD, 0x01BD, -1},
    {0x01C6, 0x01C6, -2},
    {0x01C9, 0x01C9, -2},
    {0x01CC, 0x01CC, -2},
    {0x01CE, 0x01DC, -1, 2},
    {0x01DF, 0x01EF, -1, 2},
    {0x01F3, 0x01F3, -2},
    {0x01F5, 0x01F5, -1},
    {0x01FB, 0x0217, -1, 2},
    {0x0253, 0x0253, 0x0181 - 0x0253},
    {0x0254, 0x0254, 0x0186 - 0x0254},
    {0x0257, 0x0257, 0x018A - 0x0257},
    {0x0258, 0x0259, 0x018E - 0x0258},
    {0x025B, 0x025B, 0x0190 - 0x025B},
    {0x0260, 0x0260, 0x0193 - 0x0260},
    {0x0263, 0x0263, 0x0194 - 0x0263},
    {0x0268, 0x0268, 0x0197 - 0x0268},
    {0x0269, 0x0269, 0x0196 - 0x0269},
    {0x026F, 0x026F, 0x019C - 0x026F},
    {0x0272, 0x0272, 0x019D - 0x0272},
    {0x0275, 0x0275, 0x019F - 0x0275},
    {0x0283, 0x0283, 0x01A9 - 0x0283},
    {0x0288, 0x0288, 0x01AE - 0x0288},
    {0x028A, 0x028B, 0x01B1 - 0x028A},
    {0x0292, 0x0292, 0x01B7 - 0x0292},
    {0x03AC, 0x03AC, 0x0386 - 0x03AC},
    {0x03AD, 0x03AF, 0x0388 - 0x03AD},
    {0x03B1, 0x03C1, -32},
    {0x03C3, 0x03CB, -32},
    {0x03CC, 0x03CC, 0x038C - 0x03CC},
    {0x03CD, 0x03CE, 0x038E - 0x03CD},
    {0x03E3, 0x03EF, -1, 2},
    {0x0430, 0x044F, -32},
    {0x0451, 0x045C, -80},
    {0x045E, 0x045F, -80},
    {0x0461, 0x0481, -1, 2},
    {0x0491, 0x04BF, -1, 2},
    {0x04C2, 0x04C4, -1, 2},
    {0x04C8, 0x04C8, -1},
    {0x04CC, 0x04CC, -1},
    {0x04D1, 0x04EB, -1, 2},
    {0x04EF, 0x04F5, -1, 2},
    {0x04F9, 0x04F9, -1},
    {0x0561, 0x0586, -48},
    {0x10D0, 0x10F5, 0x10A0 - 0x10D0},
    {0x1E01, 0x1E95, -1, 2},
    {0x1EA1, 0x1EF9, -1, 2},
    {0x1F00, 0x1F07, 8},
    {0x1F10, 0x1F15, 8},
    {0x1F20, 0x1F27, 8},
    {0x1F30, 0x1F37, 8},
    {0x1F40, 0x1F45, 8},
    {0x1F51, 0x1F57, 8, 2},
    {0x1F60, 0x1F67, 8},
    {0x1F80, 0x1F87, 8},
    {0x1F90, 0x1F97, 8},
    {0x1FA0, 0x1FA7, 8},
    {0x1FB0, 0x1FB1, 8},
    {0x1FD0, 0x1FD1, 8},
    {0x1FE0, 0x1FE1, 8},
    {0x2170, 0x217F, -16},
    {0x24D0, 0x24E9, -26},
    {0xFF41, 0xFF5A, -32},
};

// --- Boot sectors

namespace BootField {
constexpr Region kJump{0x00, 3};
constexpr Field<uint32_t> kDriveNumber{0x24};  // drive 0x80, and the extended-BPB signature 0x80
constexpr size_t kCode = 0x54;
}  // namespace BootField

#include "Ntfs/Format/BootCode.inc"
// The code may fill everything from kCode to the end of the boot area, but not run past it.
static_assert(sizeof kNtldrCode <= kNtfsBootBytes - BootField::kCode);
static_assert(sizeof kBootmgrCode <= kNtfsBootBytes - BootField::kCode);

}  // namespace

// The 15 definitions take 2400 of the 2560 bytes; the 160 zero bytes that remain are the empty
// last entry, which a sixteenth definition would use up.
Bytes AttrDefTable() {
    Bytes table(kNtfsAttrDefBytes, 0);
    const MutableByteView view(table);
    size_t offset = 0;
    for (const AttributeDefinition& definition : kAttributeDefinitions) {
        const MutableByteView entry = view.Sub(offset, AttrDefEntry::kSize);
        PutText16(entry, 0, definition.name);
        entry.Set(AttrDefEntry::kType, definition.type);
        entry.Set(AttrDefEntry::kFlags, definition.flags);
        entry.Set(AttrDefEntry::kMinimum, definition.minimum);
        entry.Set(AttrDefEntry::kMaximum, definition.maximum);
        offset += AttrDefEntry::kSize;
    }
    return table;
}

// Administrators and the system get two entries each: one for the directory itself, and one that
// only its children inherit. Flags 0x03 do both in a single entry. The eight entries take 172
// bytes, which with 60 bytes of headers, owner and group make 232.
Bytes RootSecurityDescriptor() {
    return SecurityDescriptor({
        {kAdministrators, kFullControl, 0},
        {kAdministrators, kGenericAll, kInheritToAll},
        {kSystem, kFullControl, 0},
        {kSystem, kGenericAll, kInheritToAll},
        {kCreatorOwner, kGenericAll, kInheritToAll},
        {kUsers, kReadAndExecute, 0x03},
        {kEveryone, kReadAndExecute, 0},
        {kAuthenticatedUsers, kModify, 0x03},
    });
}

// 104 bytes: 52 up to the DACL, 8 for its header, and entries of 20 and 24.
Bytes SystemSecurityDescriptor() {
    return SecurityDescriptor({{kSystem, kFullControl, 0}, {kAdministrators, kFullControl, 0}});
}

// The second entry ends at 0x80 + 124 = 0xFC, and its mirror at 0x400FC. A mirrored entry is an
// exact copy, so its offset field still names the first place.
Bytes SecureDescriptorStream() {
    Bytes stream(kNtfsSdsBytes, 0);
    const MutableByteView view(stream);
    for (const Bytes& entry : SdsHeaders()) {
        const uint64_t offset = ByteView(entry).Get(SdsEntry::kOffset);
        view.Put(offset, entry);
        view.Put(offset + kSdsMirrorDistance, entry);
    }
    return stream;
}

Bytes SecureHashEntries() {
    IndexEntries entries;
    for (const Bytes& entry : SdsHeaders()) {
        const ByteView header = ByteView(entry).Sub(0, kSdsEntryHeader);
        entries.AddView(header.Sub(0, 8), header);  // the key: hash, then identifier
    }
    return entries.Finish();
}

// Identifiers count up from 0x100 in stream order, so the keys are added in ascending order.
Bytes SecureIdEntries() {
    IndexEntries entries;
    for (const Bytes& entry : SdsHeaders()) {
        const ByteView header = ByteView(entry).Sub(0, kSdsEntryHeader);
        entries.AddView(header.Sub(SdsEntry::kId.offset, 4), header);
    }
    return entries.Finish();
}

Bytes UpCaseTable() {
    Bytes table(kNtfsUpCaseBytes, 0);
    const MutableByteView view(table);
    // The counter is wider than 16 bits because a 16-bit one would wrap to 0 and never reach
    // 0x10000.
    for (uint32_t unit = 0; unit < 0x10000; ++unit)
        view.SetElement<uint16_t>(unit, static_cast<uint16_t>(unit));
    // Overwrites the identity mapping, so it must come second. `last` is included.
    for (const CaseRange& range : kCaseRanges) {
        for (uint32_t unit = range.first; unit <= range.last; unit += range.step) {
            // Worked out as signed, since most deltas are negative: 0x61 - 32 = 0x41.
            view.SetElement<uint16_t>(unit, static_cast<uint16_t>(static_cast<int32_t>(unit) + range.delta));
        }
    }
    return table;
}

Bytes BootSectorTemplate(BootTemplate which) {
    Bytes boot(kNtfsBootBytes, 0);
    const MutableByteView view(boot);
    // A short jump over the volume's fields: it counts from offset 2, and 2 + 0x52 = 0x54 is
    // kCode.
    view.Put(BootField::kJump.offset, std::initializer_list<uint8_t>{0xEB, 0x52, 0x90});
    view.SetText(NtfsBootSector::kOemId, NtfsBootSector::kOemIdValue);
    // Stored little-endian as 80 00 80 00, which puts 0x80 at both 0x24 and 0x26.
    view.Set(BootField::kDriveNumber, 0x00800080);
    view.Set(NtfsBootSector::kSignature, NtfsBootSector::kSignatureValue);
    // The loader that the Windows of the version looks for; both BOOTMGR versions start it alike.
    if (which == BootTemplate::kNtldr) {
        // The code goes in after the fields above, so wherever it covers one of them, its own
        // bytes stand.
        view.Put(BootField::kCode, kNtldrCode);
    } else {
        view.Put(BootField::kCode, kBootmgrCode);
    }
    return boot;
}

}  // namespace lostpart
