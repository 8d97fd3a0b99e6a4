// Record 3 of the $MFT, $Volume: the label, the NTFS version and the volume's flags. It is read from
// the start of $MFT without the run cache, and every change goes to $MFT and then to $MFTMirr.
#pragma once

#include "Ntfs/Records/Mft.h"

namespace lostpart {

constexpr uint64_t kVolumeRecord = 3;

namespace VolumeAttribute {
constexpr uint32_t kName = 0x60;         // the label in UTF-16, without a terminator
constexpr uint32_t kInformation = 0x70;  // version and flags
}  // namespace VolumeAttribute

namespace VolumeInformation {
constexpr Field<uint8_t> kMajorVersion{8};
constexpr Field<uint8_t> kMinorVersion{9};
constexpr Field<uint16_t> kFlags{0x0A};
constexpr size_t kSize = 12;
}  // namespace VolumeInformation

class VolumeRecord {
public:
    // Empties the run cache, now and when it goes.
    VolumeRecord(uint32_t disk, uint64_t start);

    // Only a valid record reads; its update sequence is undone.
    bool Read();
    MutableByteView Image() { return m_record.GetBuffer(); }
    uint32_t RecordSize() const { return m_mft.RecordSize(); }

    // Writes an image of the record size whose update sequence is undone. A failed write to $MFTMirr
    // leaves $MFT changed: there is nothing to go back to that would be safer.
    bool Write(ByteView image, const LogFormat& mftFailure, const LogFormat& mirrorFailure);

private:
    CMft m_mft;
    CMftFile m_record;
    bool m_ready;
};

// The flags word becomes 1 when dirty is not 0, else 0: every other flag is dropped with it.
int WriteDirtyFlag(uint32_t disk, uint64_t start, int32_t dirty);
// Both outputs are 0 unless the version is read.
int ReadNtfsVersion(uint32_t disk, uint64_t start, uint8_t* major, uint8_t* minor);

}  // namespace lostpart
