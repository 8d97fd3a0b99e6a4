/*
 * Reads the $Volume record, gets or changes its version and flags, and writes it back to both
 * copies. FindInformation reads the record and returns a view into it, so WriteDirtyFlag sets the
 * flags through that view and then passes the whole image to Write.
 */
#include "Ntfs/Records/VolumeRecord.h"

#include "Common/Log.h"

namespace lostpart {

VolumeRecord::VolumeRecord(uint32_t disk, uint64_t start)
    : m_record(disk, start), m_ready(m_mft.Init(disk, start, false, false)) {
    m_record.SetSingleRecord();
}

bool VolumeRecord::Read() {
    return m_ready && m_mft.ReadSystemRecord(kVolumeRecord, m_record, false) && m_record.IsValid();
}

bool VolumeRecord::Write(ByteView image, const LogFormat& mftFailure, const LogFormat& mirrorFailure) {
    // Fixup works on a copy, so the caller's image keeps its update sequence undone and can still
    // be used after the write.
    Bytes onDisk(image.begin(), image.end());
    if (onDisk.size() != RecordSize() || !CMftFile::Fixup(onDisk)) return false;
    if (!m_mft.WriteSystemRecord(kVolumeRecord, onDisk, false)) return Fail(mftFailure);
    return m_mft.WriteSystemRecord(kVolumeRecord, onDisk, true) || Fail(mirrorFailure);
}

namespace {

// The value of $VOLUME_INFORMATION in the record read; empty when it is missing or too short.
MutableByteView FindInformation(VolumeRecord& volume) {
    if (!volume.Read()) {
        Log("%s: Failed to read $Volume file record.");
        return {};
    }
    const ByteView attribute = FindFirstOfType(volume.Image(), VolumeAttribute::kInformation);
    const ByteView value = IsResident(attribute) ? ResidentValue(attribute) : ByteView();
    // The flags end at byte 0x0A + 2 = 12, so a value of this size holds each field that the
    // callers read or set.
    if (value.size() < VolumeInformation::kSize) {
        Log("%s: Cannot find $VOLUME_INFORMATION attribute of the $Volume.");
        return {};
    }
    // The view is of the record's own bytes, so a change to it is a change to the record.
    return volume.Image().Sub(value.data() - volume.Image().data(), value.size());
}

}  // namespace

int WriteDirtyFlag(uint32_t disk, uint64_t start, int32_t dirty) {
    VolumeRecord volume(disk, start);
    const MutableByteView information = FindInformation(volume);
    if (information.empty()) return 0;
    information.Set(VolumeInformation::kFlags, dirty != 0 ? 1 : 0);
    return volume.Write(volume.Image(), "%s: Write NTFS Dirty Flag failed.",
                        "%s: Write NTFS Dirty Flag to MftMirr failed.");
}

int ReadNtfsVersion(uint32_t disk, uint64_t start, uint8_t* major, uint8_t* minor) {
    if (!major || !minor) return Fail("%s: Invalid parameter.");
    *major = *minor = 0;
    // The volume must outlive the view, which points into its record.
    VolumeRecord volume(disk, start);
    const MutableByteView information = FindInformation(volume);
    if (information.empty()) return 0;
    *major = information.Get(VolumeInformation::kMajorVersion);
    *minor = information.Get(VolumeInformation::kMinorVersion);
    return 1;
}

}  // namespace lostpart
