#include "Fat/ClusList.h"

#include "Fat/FatEntries.h"

namespace lostpart {
namespace {

constexpr uint64_t kWindowBytes = 4 * kMiB;
constexpr uint64_t kLargeFatBytes = 128 * kMiB;
constexpr uint64_t kReadBytes = 8 * kMiB;

uint64_t AvailablePhysicalMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

}  // namespace

CClusList::CClusList(uint32_t disk, uint64_t start) : m_disk(disk), m_start(start) { ReadDbr(); }

int CClusList::Init(uint32_t disk, uint64_t start) {
    FreeFatWindow();
    m_disk = disk;
    m_start = start;
    m_info = NoVolume();
    m_fatStart = 0;
    m_lastError = 0;
    if (!ReadDbr()) return ::lostpart::Fail("%s: Failed to initizlize.");
    return 1;
}

int CClusList::ReadDbr() {
    CDiskIO disk;
    if (!disk.Open(m_disk, m_start))
        return Fail(kStatusDiskNotOpened, "%s: Failed to open DISK(%d).", m_disk);
    Bytes boot(std::max<size_t>(disk.SectorSize(), FatBoot::kSize));
    if (!disk.Read(MutableByteView(boot).Sub(0, disk.SectorSize()), 0))
        return Fail(kStatusReadFailed, "%s: Failed to read sector!");
    const auto info = ParseFatVolume(boot, disk.SectorSize());
    if (!info) return Fail(kStatusInvalidFatBootRecord, "%s: Invalid DBR");

    m_info = *info;
    m_sectorSize = disk.SectorSize();
    m_fatStart = m_start + info->firstFatSector;
    m_clusters = DataClusters(*info);
    m_end = std::min(m_clusters + 2, FatCapacity(*info));
    return 1;
}

uint32_t CClusList::GetClusterCount(uint32_t first) {
    m_chain.clear();
    if (m_fatStart == 0 || m_info.fatType == kFatTypeNone) {
        if (m_lastError == 0) m_lastError = kStatusInvalidFatBootRecord;
        Log("%s: Get a invalid FAT.");
        return 0;
    }
    if (!IsCluster(first)) {
        Fail(kStatusInvalidParameter, "%s: Invalid the cluster number.");
        return 0;
    }
    if (!InitClusterList(first)) {
        m_chain.clear();
        Log("%s: InitClusterList failed in GetClusterCount.");
        return 0;
    }
    return static_cast<uint32_t>(m_chain.size());
}

uint32_t CClusList::GetCluster(uint32_t index) const {
    if (index >= m_chain.size()) {
        Log("%s: The index invalid.");
        return 0;
    }
    return m_chain[index];
}

bool CClusList::InitClusterList(uint32_t first) {
    m_chain.assign(1, first);
    for (uint64_t cluster = first;;) {
        if (m_info.fatType == kFatType32 && !m_window.Holds(cluster)) {
            FreeFatWindow();
            if (!ReadFtable(cluster)) return ::lostpart::Fail("%s: ReadFtable failed.");
        }
        if (!m_window.memory) {
            Log("%s: Invalid the buffer.");
            return Fail(kStatusInvalidParameter, "%s: Invalid the cluster number.");
        }
        const ByteView window(m_window.memory, m_window.sectors * m_sectorSize);
        const uint32_t next = FatEntry(window, cluster - m_window.firstEntry, 32) & kFat32EntryMask;
        if (next == 0) return Fail(kStatusInvalidParameter, "%s: Invalid the cluster number.");
        if (next == kFat32BadCluster)
            return Fail(kStatusBadCluster, "%s: The bad cluster be found in the cluster chain.");
        if (next >= kFat32EndOfChain) return true;
        if (!IsCluster(next)) return Fail(kStatusInvalidParameter, "%s: The cluster chain can not end.");
        // No chain is longer than the volume: a longer one leads back into itself.
        if (m_chain.size() >= m_clusters)
            return Fail(kStatusInvalidParameter, "%s: The cluster chain loops.");
        m_chain.push_back(next);
        cluster = next;
    }
}

bool CClusList::ReadFtable(uint64_t cluster) {
    const uint64_t sectorSize = m_sectorSize;
    const uint64_t fatSectors = m_info.fatSectors;
    const uint64_t largeFat = kLargeFatBytes / sectorSize;
    const bool windowed =
        fatSectors >= largeFat && AvailablePhysicalMemory() / sectorSize < fatSectors + largeFat;
    if (!windowed) {
        m_window.firstEntry = 0;
        m_window.entryCount = m_end;
        return LoadWindow(0, CeilDiv(m_end * 4, sectorSize));
    }
    const uint64_t firstSector = cluster * 4 / sectorSize;
    const uint64_t sectors = std::min(kWindowBytes / sectorSize, fatSectors - firstSector);
    m_window.firstEntry = firstSector * sectorSize / 4;
    m_window.entryCount = std::min(sectors * sectorSize / 4, m_end - m_window.firstEntry);
    return LoadWindow(firstSector, sectors);
}

bool CClusList::LoadWindow(uint64_t firstSector, uint64_t sectors) {
    CDiskIO disk;
    if (!disk.Open(m_disk, m_fatStart))
        return Fail(kStatusDiskNotOpened, "%s: Failed to open DISK(%d).", m_disk);
    // A boot record can claim a FAT of gigabytes; one that does not lie on the disk would not read,
    // and is not worth the memory.
    if (!disk.Holds(firstSector, sectors)) return Fail(kStatusReadFailed, "%s: Failed to read sector!");
    const uint64_t bytes = sectors * m_sectorSize;
    auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
    if (!memory) return Fail(kStatusOutOfMemory, "%s: No sufficient memory.");
    m_window.memory = memory;
    m_window.sectors = sectors;
    const MutableByteView window(memory, bytes);
    window.Fill(0);

    const uint64_t pieceBytes = kReadBytes / m_sectorSize * m_sectorSize;
    for (uint64_t done = 0; done < bytes; done += pieceBytes) {
        if (!disk.Read(window.Sub(done, std::min(pieceBytes, bytes - done)),
                       firstSector + done / m_sectorSize)) {
            FreeFatWindow();
            return Fail(kStatusReadFailed, "%s: Failed to read sector!");
        }
    }
    return true;
}

void CClusList::FreeFatWindow() {
    if (m_window.memory && !VirtualFree(m_window.memory, 0, MEM_RELEASE)) Log("%s: Failed to free memory.");
    m_window = {};
}

}  // namespace lostpart
