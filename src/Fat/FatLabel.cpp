#include "Fat/FatLabel.h"

#include "Fat/ClusList.h"
#include "Fat/DirEntry.h"

namespace lostpart {
namespace {

// The first entry of the directory that passes the test, in directory order.
template <typename Test>
MutableByteView FindEntry(MutableByteView directory, Test test) {
    for (size_t offset = 0; offset + DirEntry::kSize <= directory.size(); offset += DirEntry::kSize) {
        const MutableByteView entry = directory.Sub(offset, DirEntry::kSize);
        if (test(ByteView(entry))) return entry;
    }
    return {};
}

MutableByteView FindLabelEntry(MutableByteView directory) { return FindEntry(directory, IsLabelEntry); }

MutableByteView FindFreeEntry(MutableByteView directory) {
    return FindEntry(directory, [](ByteView entry) {
        const uint8_t first = entry.Get(DirEntry::kFirstByte);
        return first == DirEntry::kFree || first == DirEntry::kDeleted;
    });
}

// The label as wide text into the caller's buffer, whole or not at all.
bool DeliverLabel(ByteView entry, WCHAR* buffer, uint32_t bufferCharacters) {
    const auto label = FromAnsi(DecodeLabelName(entry), MB_COMPOSITE);
    if (!label) return Fail("%s: Failed to convert the label.");
    if (label->size() >= bufferCharacters) return Fail("%s: The buffer is too small not to hold label.");
    CopyText(buffer, bufferCharacters, *label);
    return true;
}

}  // namespace

// The disk stays open for the object's life: one label operation reads and writes a few sectors.
CFatLabel::CFatLabel(uint32_t disk, uint64_t start) : m_diskNumber(disk), m_start(start) { ReadDbr(); }

bool CFatLabel::ReadDbr() {
    if (!m_disk.Open(m_diskNumber, m_start)) return Fail("%s: Failed to open DISK(%d).", m_diskNumber);
    Bytes boot(std::max<size_t>(m_disk.SectorSize(), FatBoot::kSize));
    if (!m_disk.Read(MutableByteView(boot).Sub(0, m_disk.SectorSize()), 0)) {
        return Fail("%s: Failed to read sector!");
    }
    m_info = ParseFatVolume(boot, m_disk.SectorSize());
    if (!m_info) return Fail("%s: Invalid DBR");

    const FatDbrInfo& info = *m_info;
    m_areaStart = info.reservedSectors + uint64_t{info.fatCount} * info.fatSectors;
    m_rootSectors = uint64_t{info.rootEntries} * DirEntry::kSize / info.bytesPerSector;
    return true;
}

int CFatLabel::GetLabel(WCHAR* buffer, uint32_t bufferCharacters) {
    if (!m_info) return 0;
    switch (m_info->fatType) {
        case kFatType32: return GetFat32Label(buffer, bufferCharacters);
        case kFatType12:
        case kFatType16: return GetFat12or16Label(buffer, bufferCharacters);
        default: return Fail("%s: The type inputed is incorrect not to get label.");
    }
}

int CFatLabel::SetLabel(const WCHAR* label) {
    if (!m_info) return 0;
    const auto name = EncodeLabelName(UpToNul(WStringView(label ? label : TEXT(""))));
    if (!name) return Fail("%s: Failed to convert the label.");
    switch (m_info->fatType) {
        case kFatType32: return SetFat32Label(*name);
        case kFatType12:
        case kFatType16: return SetFat12or16Label(*name);
        default: return Fail("%s: The type inputed is incorrect not to set label.");
    }
}

int CFatLabel::GetFat12or16Label(WCHAR* buffer, uint32_t bufferCharacters) {
    Bytes root(m_rootSectors * m_disk.SectorSize());
    if (!m_disk.Read(root, m_areaStart)) return Fail("%s: Failed to read sector!");
    const ByteView entry = FindLabelEntry(root);
    if (entry.empty()) return Fail("%s: Failed to get label for FAT12 or FAT16.");
    return DeliverLabel(entry, buffer, bufferCharacters);
}

int CFatLabel::SetFat12or16Label(const std::string& name) {
    Bytes root(m_rootSectors * m_disk.SectorSize());
    if (!m_disk.Read(root, m_areaStart)) return Fail("%s: Failed to read sector!");
    if (const MutableByteView entry = FindLabelEntry(root); !entry.empty()) {
        RenameLabelEntry(entry, name);
    } else if (const MutableByteView free = FindFreeEntry(root); !free.empty()) {
        MakeLabelEntry(free, name);
    } else {
        return Fail("%s: Failed to set label for FAT12 or FAT16.");
    }
    return m_disk.Write(root, m_areaStart) || Fail("%s: Failed to write sector!");
}

int CFatLabel::GetFat32Label(WCHAR* buffer, uint32_t bufferCharacters) {
    if (bufferCharacters < 13) return Fail("%s: The buffer is too small not to hold label.");
    if (m_info->rootCluster == 0) return Fail("%s: The begin cluster of root directory is invalid.");
    const auto chain = RootChain();
    if (!chain) return 0;
    Bytes cluster(uint64_t{m_info->sectorsPerCluster} * m_disk.SectorSize());
    for (const uint32_t number : *chain) {
        if (!ReadCluster(number, cluster)) return Fail("%s: Failed to read a cluster in GetFat32Label.");
        if (const ByteView entry = FindLabelEntry(cluster); !entry.empty()) {
            return DeliverLabel(entry, buffer, bufferCharacters);
        }
    }
    return Fail("%s: Failed to get label for FAT32.");
}

int CFatLabel::SetFat32Label(const std::string& name) {
    if (m_info->rootCluster == 0) return Fail("%s: The begin cluster of root directory is invalid.");
    const auto chain = RootChain();
    if (!chain) return 0;
    Bytes cluster(uint64_t{m_info->sectorsPerCluster} * m_disk.SectorSize());
    // A label entry anywhere in the root is renamed before a free entry is taken.
    for (const bool renaming : {true, false}) {
        for (const uint32_t number : *chain) {
            if (!ReadCluster(number, cluster)) return Fail("%s: Failed to read a cluster in GetFat32Label.");
            const MutableByteView entry = renaming ? FindLabelEntry(cluster) : FindFreeEntry(cluster);
            if (entry.empty()) continue;
            renaming ? RenameLabelEntry(entry, name) : MakeLabelEntry(entry, name);
            return WriteCluster(number, cluster);
        }
    }
    return Fail("%s: Failed to set label for FAT32.");
}

std::optional<std::vector<uint32_t>> CFatLabel::RootChain() const {
    CClusList chain(m_diskNumber, m_start);
    if (chain.GetClusterCount(m_info->rootCluster) == 0) return {};
    return chain.Chain();
}

bool CFatLabel::ReadCluster(uint32_t cluster, MutableByteView buffer) const {
    if (cluster < 2) return Fail("%s: The cluster number invalid.");
    return m_disk.Read(buffer, m_areaStart + uint64_t{cluster - 2} * m_info->sectorsPerCluster) ||
           Fail("%s: Failed to read sector!");
}

bool CFatLabel::WriteCluster(uint32_t cluster, ByteView buffer) const {
    if (cluster < 2) return Fail("%s: The cluster number invalid.");
    return m_disk.Write(buffer, m_areaStart + uint64_t{cluster - 2} * m_info->sectorsPerCluster) ||
           Fail("%s: Failed to write sector!");
}

}  // namespace lostpart
