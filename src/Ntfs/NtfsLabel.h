// The label of an NTFS volume: the value of $VOLUME_NAME in record 3, $Volume.
#pragma once

#include "Base/Bytes.h"
#include "Base/Win32.h"

namespace lostpart {

class CNtfsLabel {
public:
    CNtfsLabel(uint32_t disk, uint64_t start) : m_disk(disk), m_start(start) {}

    // The label with its terminator; the buffer is zeroed first, and stays so when it is too small.
    int GetLabel(WCHAR* buffer, uint32_t bufferBytes);
    // A record without $VOLUME_NAME is first replaced by a fresh $Volume record of the volume's size.
    int SetLabel(const WCHAR* label);

private:
    uint32_t m_disk;
    uint64_t m_start;
};

// A fresh $Volume record, its update sequence undone: 1024 bytes with an empty label and no flags,
// or 4096 bytes labelled "New Volume"; empty for another size.
Bytes MakeVolumeRecordTemplate(uint32_t recordSize);

}  // namespace lostpart
