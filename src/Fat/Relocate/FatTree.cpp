#include "Fat/Relocate/FatTree.h"

#include "Base/Format.h"
#include "Fat/DirEntry.h"
#include "Fat/FatEntries.h"
#include "Fat/Relocate/DirEntries.h"

namespace lostpart {
namespace {

// A directory is read in pieces of at most this much, however long its chain.
constexpr uint64_t kDirPieceBytes = 1 * kMiB;

}  // namespace

bool FatTree::Build(const FatVolumeView& volume, CClusList& chains, uint32_t rootCluster,
                    uint64_t usedClusters, PhaseMeter& meter) {
    m_nodes.clear();
    m_runs.clear();
    m_byCluster.clear();
    m_directories = 0;
    m_clusters = 0;
    // No chain leaves the volume or its FAT.
    const FatDbrInfo& info = chains.Volume();
    m_owned.assign(info.fatType == kFatTypeNone ? 0 : std::min(DataClusters(info) + 2, FatCapacity(info)),
                   false);

    if (!AddNode(kNoNode, {rootCluster, 0, true}, chains, meter))
        return meter.Fail(static_cast<EngineStatus>(chains.GetLastError()), "%s: Get cluster list error.");
    m_clusters = 0;
    if (meter.Cancelled()) return false;

    // Directories are read in the order in which they were found; each adds its children behind.
    std::vector<Child> children;
    for (uint32_t dir = 0; dir < m_nodes.size(); ++dir) {
        if (!m_nodes[dir].isDir) continue;
        if (!ReadChildren(volume, m_nodes[dir], children)) return meter.Fail(kStatusReadFailed);
        for (const Child& child : children) {
            if (!AddNode(dir, child, chains, meter)) return false;
            if (child.isDir) ++m_directories;
            if (meter.TextsDue()) {
                if (meter.Cancelled()) return false;
                ShowProgress(meter, usedClusters);
            }
        }
    }
    return true;
}

uint32_t FatTree::NodeOf(uint32_t firstCluster) const {
    const auto found = m_byCluster.find(firstCluster);
    return found == m_byCluster.end() ? kNoNode : found->second;
}

bool FatTree::AddNode(uint32_t parent, const Child& child, CClusList& chains, PhaseMeter& meter) {
    const uint32_t length = chains.GetClusterCount(child.firstCluster);
    if (length == 0) {
        const uint32_t error = chains.GetLastError();
        return meter.Fail(error ? static_cast<EngineStatus>(error) : kStatusInvalidParameter,
                          "%s: The cluster chain at %u does not read.", child.firstCluster);
    }
    FdtNode node;
    node.parent = parent;
    node.firstCluster = child.firstCluster;
    node.size = child.size;
    node.isDir = child.isDir;
    node.firstRun = static_cast<uint32_t>(m_runs.size());
    const size_t poolBefore = m_runs.size();
    for (const uint32_t cluster : chains.Chain()) {
        // A cluster that a chain holds twice, or that two chains hold, would be lost or overwritten.
        if (cluster >= m_owned.size() || m_owned[cluster]) {
            return meter.Fail(kStatusInvalidParameter,
                              "%s: Cluster %u is cross-linked; check the volume first.", cluster);
        }
        m_owned[cluster] = true;
        if (m_runs.size() > poolBefore && m_runs.back().first + m_runs.back().count == cluster)
            ++m_runs.back().count;
        else
            m_runs.push_back({cluster, 1});
    }
    node.runCount = static_cast<uint32_t>(m_runs.size() - poolBefore);
    m_clusters += length;
    m_byCluster.emplace(child.firstCluster, static_cast<uint32_t>(m_nodes.size()));
    m_nodes.push_back(node);
    return true;
}

bool FatTree::ReadChildren(const FatVolumeView& volume, const FdtNode& dir,
                           std::vector<Child>& children) const {
    children.clear();
    const uint64_t clusterSectors = volume.sectorsPerCluster;
    const uint64_t pieceClusters =
        std::max<uint64_t>(1, kDirPieceBytes / (clusterSectors * volume.bytesPerSector));
    Bytes buffer;
    for (const ClusRun& run : Runs(dir)) {
        for (uint64_t done = 0; done < run.count; done += pieceClusters) {
            const uint64_t clusters = std::min<uint64_t>(pieceClusters, run.count - done);
            buffer.resize(clusters * clusterSectors * volume.bytesPerSector);
            const uint64_t sector = volume.dataStart + (run.first + done - 2) * clusterSectors;
            if (!volume.disk.Read(buffer, sector)) {
                Log("%s: Failed to read sector!");
                return false;
            }
            bool ended = false;
            ForEachDirEntry(ByteView(buffer), [&](ByteView entry) {
                const EntryKind kind = KindOf(entry);
                if (kind == EntryKind::kEnd) ended = true;
                if (kind != EntryKind::kNamed) return !ended;
                children.push_back({FirstClusterOf(entry), entry.Get(DirEntry::kFileSize),
                                    (entry.Get(DirEntry::kAttributes) & DirEntry::kDirectory) != 0});
                return true;
            });
            // Entries behind the end marker are stale: they name nothing.
            if (ended) return true;
        }
    }
    return true;
}

void FatTree::ShowProgress(PhaseMeter& meter, uint64_t usedClusters) {
    const int percent = PercentOf(m_clusters, std::max<uint64_t>(1, usedClusters));
    meter.SetTexts(FormatText(TEXT("Filesystem Scanning (%d%%)..."), percent),
                   FormatText(TEXT("Status:%d"), percent));
    meter.Advance(percent);
}

}  // namespace lostpart
