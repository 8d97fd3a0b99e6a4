#include "support/Ntfs3g.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/bitmap.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/lcnalloc.h>
#include <ntfs-3g/mft.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max

#include "support/Command.h"

namespace lostpart::test::ntfs3g {
namespace {

void Require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("ntfs-3g: " + what + ": " + std::strerror(errno));
}

class Mounted {
public:
    Mounted(const std::string& path, bool writable)
        : m_volume(ntfs_mount(path.c_str(), writable ? NTFS_MNT_NONE : NTFS_MNT_RDONLY)) {
        Require(m_volume != nullptr, "mount " + path);
    }
    Mounted(const Mounted&) = delete;
    ~Mounted() { ntfs_umount(m_volume, FALSE); }
    ntfs_volume* operator->() const { return m_volume; }
    ntfs_volume* Get() const { return m_volume; }

private:
    ntfs_volume* m_volume;
};

class OpenInode {
public:
    OpenInode(ntfs_volume* volume, uint64_t record) : m_inode(ntfs_inode_open(volume, record)) {
        Require(m_inode != nullptr, "open inode " + std::to_string(record));
    }
    OpenInode(const OpenInode&) = delete;
    ~OpenInode() { ntfs_inode_close(m_inode); }
    ntfs_inode* Get() const { return m_inode; }

private:
    ntfs_inode* m_inode;
};

std::vector<DataRun> RunsOf(ntfs_attr* attribute) {
    if (!NAttrNonResident(attribute)) return {};
    Require(ntfs_attr_map_whole_runlist(attribute) == 0, "map runlist");
    std::vector<DataRun> runs;
    for (const runlist_element* run = attribute->rl; run && run->length != 0; ++run) {
        runs.push_back({run->lcn == LCN_HOLE ? kSparseLcn : run->lcn, static_cast<uint64_t>(run->vcn),
                        static_cast<uint64_t>(run->length)});
    }
    return runs;
}

ntfs_inode* CreateFile(ntfs_inode* root, const std::string& name) {
    ntfschar* wideName = nullptr;
    const int length = ntfs_mbstoucs(name.c_str(), &wideName);
    Require(length > 0, "name");
    ntfs_inode* file = ntfs_create(root, 0, wideName, static_cast<u8>(length), S_IFREG);
    std::free(wideName);
    Require(file != nullptr, "create " + name);
    return file;
}

Bytes ReadUnnamedData(ntfs_inode* inode) {
    ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
    Require(data != nullptr, "open data");
    Bytes content(static_cast<size_t>(data->data_size));
    Require(ntfs_attr_pread(data, 0, data->data_size, content.data()) == data->data_size, "read");
    ntfs_attr_close(data);
    return content;
}

}  // namespace

void MakeVolume(const std::string& path, uint32_t sectorSize, uint32_t clusterSize, uint64_t startSector) {
    MustRun({"mkntfs", "-FQq", "-s", std::to_string(sectorSize), "-c", std::to_string(clusterSize), "-p",
             std::to_string(startSector), "-H", "255", "-S", "63", path});
}

Bytes ReadRecord(const std::string& volume, uint64_t record) {
    const Mounted mounted(volume, false);
    MFT_RECORD* image = nullptr;
    Require(ntfs_file_record_read(mounted.Get(), record, &image, nullptr) == 0, "read record");
    const auto* bytes = reinterpret_cast<const uint8_t*>(image);
    Bytes copy(bytes, bytes + mounted->mft_record_size);
    std::free(image);
    return copy;
}

std::vector<DataRun> ReadRuns(const std::string& volume, uint64_t record, uint32_t type) {
    const Mounted mounted(volume, false);
    const OpenInode inode(mounted.Get(), record);
    ntfs_attr* attribute = ntfs_attr_open(inode.Get(), static_cast<ATTR_TYPES>(type), AT_UNNAMED, 0);
    Require(attribute != nullptr, "open attribute");
    auto runs = RunsOf(attribute);
    ntfs_attr_close(attribute);
    return runs;
}

std::vector<DataRun> ReadBadClusterRuns(const std::string& volume) {
    const Mounted mounted(volume, false);
    const OpenInode badClus(mounted.Get(), FILE_BadClus);
    ntfschar name[] = {'$', 'B', 'a', 'd'};
    ntfs_attr* bad = ntfs_attr_open(badClus.Get(), AT_DATA, name, 4);
    Require(bad != nullptr, "open $Bad");
    auto runs = RunsOf(bad);
    ntfs_attr_close(bad);
    return runs;
}

uint64_t FreeClusters(const std::string& volume) {
    const Mounted mounted(volume, false);
    Require(ntfs_volume_get_free_space(mounted.Get()) == 0, "free space");
    return static_cast<uint64_t>(mounted->free_clusters);
}

uint64_t ClusterCount(const std::string& volume) {
    const Mounted mounted(volume, false);
    return static_cast<uint64_t>(mounted->nr_clusters);
}

namespace {

// Writes a file in the root directory one piece of at most a cluster at a time, keeping the cluster
// after each piece taken until the end. piece(index, cluster size) gives the pieces, and an empty one
// after the last.
template <typename Piece>
uint64_t WriteApart(const std::string& volume, const std::string& name, Piece piece) {
    const Mounted mounted(volume, true);
    const OpenInode root(mounted.Get(), FILE_root);
    ntfs_inode* file = CreateFile(root.Get(), name);
    ntfs_attr* data = ntfs_attr_open(file, AT_DATA, AT_UNNAMED, 0);
    Require(data != nullptr, "open data");
    const uint32_t clusterSize = mounted->cluster_size;
    std::vector<runlist*> blocked;
    for (uint32_t index = 0;; ++index) {
        const Bytes content = piece(index, clusterSize);
        if (content.empty()) break;
        const s64 at = s64{index} * clusterSize;
        const auto size = static_cast<s64>(content.size());
        Require(ntfs_attr_pwrite(data, at, size, content.data()) == size, "write");
        const auto runs = RunsOf(data);
        if (runs.empty()) continue;  // still resident
        blocked.push_back(
            ntfs_cluster_alloc(mounted.Get(), 0, 1, runs.back().lcn + runs.back().count, DATA_ZONE));
        Require(blocked.back() != nullptr, "block a cluster");
    }
    ntfs_attr_close(data);
    for (runlist* run : blocked) {
        ntfs_cluster_free_from_rl(mounted.Get(), run);
        std::free(run);
    }
    const uint64_t number = file->mft_no;
    // Closing the file updates its name in the directory, which must not be opened a second time.
    Require(ntfs_inode_close_in_dir(file, root.Get()) == 0, "close " + name);
    return number;
}

}  // namespace

uint64_t WriteFragmentedFile(const std::string& volume, const std::string& name, uint32_t pieces) {
    return WriteApart(volume, name, [pieces](uint32_t index, uint32_t clusterSize) {
        return index < pieces ? Bytes(clusterSize, static_cast<uint8_t>(index + 1)) : Bytes();
    });
}

uint64_t WriteFragmentedFile(const std::string& volume, const std::string& name, ByteView content) {
    return WriteApart(volume, name, [content](uint32_t index, uint32_t clusterSize) {
        const uint64_t at = uint64_t{index} * clusterSize;
        if (at >= content.size()) return Bytes();
        const ByteView piece = content.Sub(at, std::min<uint64_t>(clusterSize, content.size() - at));
        return Bytes(piece.begin(), piece.end());
    });
}

void MakeDirectoryAndFiles(const std::string& volume, const std::string& directory, uint32_t files) {
    const Mounted mounted(volume, true);
    const OpenInode root(mounted.Get(), FILE_root);
    const auto create = [&](ntfs_inode* parent, const std::string& name, mode_t type) {
        ntfschar* wideName = nullptr;
        const int length = ntfs_mbstoucs(name.c_str(), &wideName);
        Require(length > 0, "name");
        ntfs_inode* inode = ntfs_create(parent, 0, wideName, static_cast<u8>(length), type);
        std::free(wideName);
        Require(inode != nullptr, "create " + name);
        return inode;
    };
    ntfs_inode* folder = create(root.Get(), directory, S_IFDIR);
    for (uint32_t file = 0; file < files; ++file) {
        const std::string name = directory + "-" + std::to_string(file) + ".txt";
        Require(ntfs_inode_close_in_dir(create(folder, name, S_IFREG), folder) == 0, "close " + name);
        Require(ntfs_inode_close_in_dir(create(root.Get(), name, S_IFREG), root.Get()) == 0, "close " + name);
    }
    Require(ntfs_inode_close_in_dir(folder, root.Get()) == 0, "close " + directory);
}

void CopyData(const std::string& volume, uint64_t from, uint64_t to) {
    const Mounted mounted(volume, true);
    const Bytes content = ReadUnnamedData(OpenInode(mounted.Get(), from).Get());
    const OpenInode target(mounted.Get(), to);
    ntfs_attr* data = ntfs_attr_open(target.Get(), AT_DATA, AT_UNNAMED, 0);
    Require(data != nullptr && data->data_size >= static_cast<s64>(content.size()), "open data");
    const auto size = static_cast<s64>(content.size());
    Require(ntfs_attr_pwrite(data, 0, size, content.data()) == size, "write");
    ntfs_attr_close(data);
}

uint64_t WriteFile(const std::string& volume, const std::string& name, ByteView content, uint64_t at) {
    const Mounted mounted(volume, true);
    const OpenInode root(mounted.Get(), FILE_root);
    ntfs_inode* file = CreateFile(root.Get(), name);
    ntfs_attr* data = ntfs_attr_open(file, AT_DATA, AT_UNNAMED, 0);
    Require(data != nullptr, "open data");
    const auto size = static_cast<s64>(content.size());
    Require(ntfs_attr_pwrite(data, static_cast<s64>(at), size, content.data()) == size, "write");
    ntfs_attr_close(data);
    const uint64_t number = file->mft_no;
    Require(ntfs_inode_close_in_dir(file, root.Get()) == 0, "close " + name);
    return number;
}

void MarkBadClusters(const std::string& volume, uint64_t lcn, uint64_t count) {
    const Mounted mounted(volume, true);
    const OpenInode badClus(mounted.Get(), FILE_BadClus);
    ntfschar name[] = {'$', 'B', 'a', 'd'};
    ntfs_attr* bad = ntfs_attr_open(badClus.Get(), AT_DATA, name, 4);
    Require(bad != nullptr, "open $Bad");
    Require(ntfs_attr_map_whole_runlist(bad) == 0, "map $Bad");
    const s64 clusters = mounted->nr_clusters;
    const auto first = static_cast<s64>(lcn);
    const auto length = static_cast<s64>(count);
    Require(first > 0 && first + length < clusters, "bad clusters inside the volume");
    auto* runs = static_cast<runlist_element*>(std::calloc(4, sizeof(runlist_element)));
    Require(runs != nullptr, "runlist");
    runs[0] = {0, LCN_HOLE, first};
    runs[1] = {first, first, length};
    runs[2] = {first + length, LCN_HOLE, clusters - first - length};
    runs[3] = {clusters, LCN_ENOENT, 0};
    std::free(bad->rl);
    bad->rl = runs;
    Require(ntfs_attr_update_mapping_pairs(bad, 0) == 0, "update $Bad");
    Require(ntfs_bitmap_set_run(mounted->lcnbmp_na, first, length) == 0, "take the clusters");
    ntfs_attr_close(bad);
}

void AddAttributeList(const std::string& volume, uint64_t record) {
    const Mounted mounted(volume, true);
    const OpenInode inode(mounted.Get(), record);
    Require(ntfs_inode_add_attrlist(inode.Get()) == 0, "add an attribute list");
}

Bytes ReadData(const std::string& volume, uint64_t record) {
    const Mounted mounted(volume, false);
    return ReadUnnamedData(OpenInode(mounted.Get(), record).Get());
}

}  // namespace lostpart::test::ntfs3g
