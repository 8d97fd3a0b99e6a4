/*
 * Reads and replaces the label in an NTFS volume's $Volume record. GetLabel copies the value out
 * of the record into the caller's buffer. SetLabel works on a copy of the record, or on a fresh
 * template when it holds no $VOLUME_NAME; WithLabel resizes the attribute there, and only the
 * finished record is handed to Write. An error on the way therefore ends the call before Write is
 * reached.
 */
#include "Ntfs/NtfsLabel.h"

#include "Base/Text.h"
#include "Include/DiskIO.h"
#include "Ntfs/Records/VolumeRecord.h"

namespace lostpart {
namespace {

// The longest label that is read, in bytes, and that is written, in characters.
constexpr uint32_t kMostLabelBytesRead = 126;
constexpr size_t kMostLabelCharacters = 255;

// The record to put in place of one that has no $VOLUME_NAME, chosen by the disk's sector size.
std::optional<Bytes> ChooseTemplate(uint32_t disk, uint32_t recordSize) {
    const UniqueHandle drive(OpenPhysicalDrive(disk, GENERIC_READ));
    const auto geometry = QueryDevice<DISK_GEOMETRY>(drive.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY);
    // A drive that does not report its geometry is treated as having the default sector size.
    const uint32_t sectorSize = geometry ? geometry->BytesPerSector : kDefaultSectorSize;
    if (sectorSize != 512 && sectorSize != 4096) {
        Log("%s: Failed to set label.");
        return {};
    }
    Bytes record = MakeVolumeRecordTemplate(sectorSize == 512 ? 1024 : 4096);
    // The template must be as large as the volume's own records: 4096-byte records on a disk with
    // 512-byte sectors get none, and the label is not set.
    if (record.size() != recordSize || !CMftFile::IsValidRecord(record)) {
        Log("%s: The $VOLUME_NAME attribute be not found in FILE_Volume.");
        return {};
    }
    return record;
}

// Where the end marker lies after the attributes from an offset on; nothing when they do not end in
// one inside the bytes in use.
std::optional<uint64_t> FindEndMarker(ByteView record, uint64_t from) {
    AttributeWalk walk(record, from);
    // With no attribute after `from`, the marker is expected right there.
    uint64_t marker = from;
    while (!walk.Next().empty()) marker = walk.Offset();
    const ByteView inUse = record.Sub(0, record.Get(FileRecordHeader::kBytesInUse));
    if (!inUse.Has(marker, 8) || AttributeTypeOf(inUse.From(marker)) != AttributeType::kEnd) return {};
    return marker;
}

// The record with the $VOLUME_NAME at the offset holding the label instead, and the attributes that
// followed it moved along; nothing when the record has no room for it.
std::optional<Bytes> WithLabel(ByteView record, uint64_t at, WStringView label) {
    using namespace AttributeHeader;
    const ByteView old = record.From(at).Sub(0, record.From(at).Get(kLength));
    const uint32_t valueOffset = old.Get(kValueOffset);
    const uint32_t valueLength = static_cast<uint32_t>(2 * label.size());
    // Attributes are multiples of 8 bytes long: with the value at 24, a label of 5 characters
    // needs 34 bytes and takes 40. An empty label keeps the attribute, with no value.
    const uint64_t length = RoundUp(uint64_t{valueOffset} + valueLength, 8);
    const auto marker = FindEndMarker(record, at + old.size());
    // A value offset inside the resident header would let the label overwrite the header's own
    // fields.
    if (old.empty() || !IsResident(old) || valueOffset < kResidentSize || valueOffset > old.size() ||
        !marker) {
        Log("%s: The $VOLUME_NAME attribute of FILE_Volume is damaged.");
        return {};
    }
    // For an attribute at 0x100 that grows from 32 to 40 bytes, with the marker at 0x148, 40 bytes
    // follow; the marker moves to 0x150 and the bytes in use become 0x158.
    const uint64_t following = *marker - (at + old.size());
    const uint64_t newMarker = at + length + following;
    if (newMarker + 8 > record.size()) {
        Log("%s: The label does not fit in FILE_Volume.");
        return {};
    }

    Bytes changed(record.begin(), record.end());
    const MutableByteView out(changed);
    // Copied from the untouched `record`, so it does not matter that the old and new places
    // overlap.
    out.Put(at + length, record.Sub(at + old.size(), following));
    // Clears what a shorter label leaves behind, the old marker included; it must precede the new
    // marker, which it would erase.
    out.From(newMarker).Fill(0);
    out.Set(Field<uint32_t>{newMarker}, AttributeType::kEnd);
    // After a longer label this range still holds bytes of the attributes that moved, so the
    // padding has to be zeroed too.
    out.Sub(at + valueOffset, length - valueOffset).Fill(0);
    for (size_t unit = 0; unit < label.size(); ++unit) {
        out.Set(Field<uint16_t>{at + valueOffset + 2 * unit}, static_cast<uint16_t>(label[unit]));
    }
    out.Set(Field<uint32_t>{at + kLength.offset}, static_cast<uint32_t>(length));
    out.Set(Field<uint32_t>{at + kValueLength.offset}, valueLength);
    out.Set(FileRecordHeader::kBytesInUse, static_cast<uint32_t>(newMarker + 8));
    return changed;
}

}  // namespace

int CNtfsLabel::GetLabel(WCHAR* buffer, uint32_t bufferBytes) {
    if (!buffer) return Fail("%s: Invalid parameter.");
    VolumeRecord volume(m_disk, m_start);
    if (!volume.Read()) return Fail("%s: Read the FILE_Volume file record failed.");
    const ByteView attribute = FindFirstOfType(volume.Image(), VolumeAttribute::kName);
    if (attribute.empty() || !IsResident(attribute))
        return Fail("%s: The $VOLUME_NAME attribute be not found in FILE_Volume.");
    const ByteView value = ResidentValue(attribute);
    const uint32_t length = attribute.Get(AttributeHeader::kValueLength);
    // From here on a failure leaves an empty string in the buffer; the returns above leave it
    // untouched.
    std::fill_n(reinterpret_cast<uint8_t*>(buffer), bufferBytes, 0);
    // A value shorter than its stated length runs out of its attribute, and an odd length cannot
    // be UTF-16.
    if (value.size() != length || length % 2 != 0)
        return Fail("%s: The $VOLUME_NAME attribute of FILE_Volume is damaged.");
    if (length > kMostLabelBytesRead) return Fail("%s: The label is too long to be read.");
    // The 2 bytes are for the terminator, which the zeroing has already written: 4 characters need
    // 10 bytes. The limit checked before keeps this sum from overflowing.
    if (bufferBytes < length + 2) return Fail("%s: Don't enough buffer to hold label.");
    for (uint32_t unit = 0; unit < length / 2; ++unit) {
        buffer[unit] = static_cast<WCHAR>(value.Get(Field<uint16_t>{uint64_t{2} * unit}));
    }
    return 1;
}

int CNtfsLabel::SetLabel(const WCHAR* label) {
    if (!label) return Fail("%s: Invalid parameter.");
    const WStringView text(label);
    if (text.size() > kMostLabelCharacters) return Fail("%s: The label is too long.");
    VolumeRecord volume(m_disk, m_start);
    if (!volume.Read()) return Fail("%s: Read the FILE_Volume file record failed.");

    // A copy of its own, since `name` is a view into it and its offset is taken from it below.
    Bytes record(volume.Image().begin(), volume.Image().end());
    ByteView name = FindFirstOfType(record, VolumeAttribute::kName);
    if (name.empty()) {
        auto fresh = ChooseTemplate(m_disk, volume.RecordSize());
        if (!fresh) return 0;
        record = std::move(*fresh);
        // The old view does not belong to the new record, so the attribute is looked up again.
        name = FindFirstOfType(record, VolumeAttribute::kName);
    }
    const auto changed = WithLabel(record, static_cast<uint64_t>(name.data() - record.data()), text);
    if (!changed) return 0;
    return volume.Write(*changed, "%s: Write NTFS label failed.", "%s: Write NTFS label to MftMirr failed.");
}

}  // namespace lostpart
