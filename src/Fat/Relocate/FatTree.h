// Every directory and file of a FAT32 volume that owns clusters, with its clusters in chain order:
// what the relocation engines plan from, so that they never depend on the FAT while they write.
//
// The scan refuses what it cannot relocate without loss: a cluster that two chains share (which also
// catches a directory that contains itself), and a chain that does not read to its end.
#pragma once

#include <unordered_map>
#include <vector>

#include "Engine/PhaseMeter.h"
#include "Engine/RunSet.h"
#include "Fat/ClusList.h"
#include "Include/DiskIO.h"

namespace lostpart {

constexpr uint32_t kNoNode = UINT32_MAX;

struct FdtNode {
    uint32_t parent = kNoNode;  // the directory whose entry names it; none for the root
    uint32_t firstCluster = 0;  // as the entry names it; the key of the entry rewrite
    uint32_t size = 0;          // of a file, in bytes
    bool isDir = false;
    // The node's runs in the tree's pool, in chain order.
    uint32_t firstRun = 0;
    uint32_t runCount = 0;
};

// Where the scan reads: the disk in absolute sectors, and the old geometry.
struct FatVolumeView {
    const CDiskIO& disk;
    uint64_t dataStart;  // absolute sector of cluster 2
    uint32_t sectorsPerCluster;
    uint32_t bytesPerSector;
};

class FatTree {
public:
    // From the root cluster down, a directory at a time, so that no depth exhausts the stack. The
    // counts feed the progress line; `usedClusters` is what the scan expects to see.
    bool Build(const FatVolumeView& volume, CClusList& chains, uint32_t rootCluster, uint64_t usedClusters,
               PhaseMeter& meter);

    const std::vector<FdtNode>& Nodes() const { return m_nodes; }
    std::span<const ClusRun> Runs(const FdtNode& node) const {
        return {m_runs.data() + node.firstRun, node.runCount};
    }
    // The node whose entry names this first cluster; kNoNode for none.
    uint32_t NodeOf(uint32_t firstCluster) const;

    uint64_t DirectoriesFound() const { return m_directories; }

private:
    struct Child {
        uint32_t firstCluster;
        uint32_t size;
        bool isDir;
    };

    bool AddNode(uint32_t parent, const Child& child, CClusList& chains, PhaseMeter& meter);
    bool ReadChildren(const FatVolumeView& volume, const FdtNode& dir, std::vector<Child>& children) const;
    void ShowProgress(PhaseMeter& meter, uint64_t usedClusters);

    std::vector<FdtNode> m_nodes;
    std::vector<ClusRun> m_runs;
    std::unordered_map<uint32_t, uint32_t> m_byCluster;
    std::vector<bool> m_owned;  // by cluster: a chain holds it already
    uint64_t m_directories = 0;
    uint64_t m_clusters = 0;
};

}  // namespace lostpart
