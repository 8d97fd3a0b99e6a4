// The cluster chain of one file or directory of a FAT32 volume, followed through its first FAT.
//
// The FAT is loaded whole, or, for a FAT of 128 MiB or more when physical memory is short, in windows
// of 4 MiB; a window is kept while the chain stays inside it, and from chain to chain.
#pragma once

#include <vector>

#include "Common/Log.h"
#include "Fat/FatDbr.h"
#include "lostpart/progress.h"

namespace lostpart {

class CClusList {
public:
    CClusList() = default;
    // Reads the boot record at once; a failure shows in the last error and in later calls.
    CClusList(uint32_t disk, uint64_t start);
    CClusList(const CClusList&) = delete;
    CClusList& operator=(const CClusList&) = delete;
    ~CClusList() { FreeFatWindow(); }

    int Init(uint32_t disk, uint64_t start);
    int ReadDbr();

    // Follows the chain that begins at `first` and keeps it; the number of its clusters, 0 on failure.
    uint32_t GetClusterCount(uint32_t first);
    // The chain's index-th cluster, from 0; 0 when there is none.
    uint32_t GetCluster(uint32_t index) const;
    const std::vector<uint32_t>& Chain() const { return m_chain; }

    // An EngineStatus: why the last call failed.
    uint32_t GetLastError() const { return m_lastError; }

    void FreeFatWindow();

    const FatDbrInfo& Volume() const { return m_info; }

private:
    struct Window {
        uint8_t* memory = nullptr;
        uint64_t firstEntry = 0;
        uint64_t entryCount = 0;
        uint64_t sectors = 0;
        bool Holds(uint64_t entry) const { return memory && entry - firstEntry < entryCount; }
    };

    static FatDbrInfo NoVolume() {
        FatDbrInfo info{};
        info.fatType = kFatTypeNone;
        return info;
    }

    bool InitClusterList(uint32_t first);
    bool ReadFtable(uint64_t cluster);
    bool LoadWindow(uint64_t firstSector, uint64_t sectors);
    bool IsCluster(uint64_t value) const { return value >= 2 && value < m_end; }

    template <typename... Arguments>
    bool Fail(EngineStatus status, const LogFormat& format, const Arguments&... arguments) {
        m_lastError = status;
        Log(format, arguments...);
        return false;
    }

    uint32_t m_disk = 0;
    uint64_t m_start = 0;
    FatDbrInfo m_info = NoVolume();
    uint64_t m_fatStart = 0;  // absolute; 0 until a boot record was read
    uint32_t m_sectorSize = 0;
    uint64_t m_clusters = 0;  // N: the data clusters
    uint64_t m_end = 0;       // one above the highest cluster that both the volume and its FAT hold
    std::vector<uint32_t> m_chain;
    Window m_window;
    uint32_t m_lastError = 0;
};

}  // namespace lostpart
