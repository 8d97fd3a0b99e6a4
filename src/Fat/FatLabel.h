// The label of a FAT volume: the name of the volume-label entry in its root directory, which is what
// Windows shows (the copy in the boot sector is not read).
#pragma once

#include <optional>
#include <vector>

#include "Fat/FatDbr.h"
#include "Include/DiskIO.h"

namespace lostpart {

// For one volume, on the caller's stack.
class CFatLabel {
public:
    // Reads the boot record; when that fails, the operations fail without touching the disk.
    CFatLabel(uint32_t disk, uint64_t start);

    // The label, which must fit the buffer with its terminator. FAT32 wants 13 characters at least.
    int GetLabel(WCHAR* buffer, uint32_t bufferCharacters);
    // Renames the label entry, or makes one of the first free or deleted entry. The root directory
    // never grows for it.
    int SetLabel(const WCHAR* label);

private:
    bool ReadDbr();

    int GetFat12or16Label(WCHAR* buffer, uint32_t bufferCharacters);
    int GetFat32Label(WCHAR* buffer, uint32_t bufferCharacters);
    int SetFat12or16Label(const std::string& name);
    int SetFat32Label(const std::string& name);

    // The clusters of the FAT32 root directory, in chain order; nothing when the chain is broken.
    std::optional<std::vector<uint32_t>> RootChain() const;
    // Reading logs nothing: the caller says what the cluster was for.
    bool ReadCluster(uint32_t cluster, MutableByteView buffer) const;
    bool WriteCluster(uint32_t cluster, ByteView buffer) const;

    uint32_t m_diskNumber;
    uint64_t m_start;
    std::optional<FatDbrInfo> m_info;
    uint64_t m_areaStart = 0;  // FAT12 and FAT16: the root directory; FAT32: cluster 2; from the start
    uint64_t m_rootSectors = 0;
    CDiskIO m_disk;
};

}  // namespace lostpart
