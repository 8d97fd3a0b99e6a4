/*
 * Makes, changes and inspects NTFS volume images by calling the ntfs-3g library in process; making
 * the volume is the exception and runs mkntfs. The other functions mount the image at the given
 * path, do one task and unmount on return, read-only where they just look. No state passes between
 * calls but the image itself and what the caller holds, such as record numbers and taken runs. A
 * failed call becomes an exception through Require. The writers of fragmented files share
 * WriteApart, and differ in the pieces they feed it and in when it stops.
 */
#include "support/Ntfs3g.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <climits>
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

// Turns the library's error results into exceptions. The text comes from errno, so the check has
// to follow the call it judges before another call can change errno.
void Require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("ntfs-3g: " + what + ": " + std::strerror(errno));
}

// Owns one mount for the length of a scope. Declare it before any OpenInode: members of a scope
// are destroyed in reverse order, and inodes have to close while their volume is still mounted.
class Mounted {
public:
    Mounted(const std::string& path, bool writable)
        : m_volume(ntfs_mount(path.c_str(), writable ? NTFS_MNT_NONE : NTFS_MNT_RDONLY)) {
        // Throwing here means the destructor never runs, so it never gets a null volume.
        Require(m_volume != nullptr, "mount " + path);
    }
    // A copy would unmount the same volume a second time.
    Mounted(const Mounted&) = delete;
    ~Mounted() { ntfs_umount(m_volume, FALSE); }
    ntfs_volume* operator->() const { return m_volume; }
    ntfs_volume* Get() const { return m_volume; }

private:
    ntfs_volume* m_volume;
};

// Owns an open inode that is closed on its own. A file just made is closed with
// ntfs_inode_close_in_dir instead, and so stays a raw pointer in the functions below.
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

// Copies the runs out of the library's own list, so the result stays valid after the attribute is
// closed.
std::vector<DataRun> RunsOf(ntfs_attr* attribute) {
    // Resident data lies inside the record and has no runs. WriteApart relies on the empty answer
    // to tell that no cluster is taken yet.
    if (!NAttrNonResident(attribute)) return {};
    // The library loads runlists piece by piece on demand; without this the list could stop short
    // of the attribute's end.
    Require(ntfs_attr_map_whole_runlist(attribute) == 0, "map runlist");
    std::vector<DataRun> runs;
    // An element of length zero ends the list; it is not a run.
    for (const runlist_element* run = attribute->rl; run && run->length != 0; ++run) {
        runs.push_back({run->lcn == LCN_HOLE ? kSparseLcn : run->lcn, static_cast<uint64_t>(run->vcn),
                        static_cast<uint64_t>(run->length)});
    }
    return runs;
}

// Answers an open inode that the caller must close with ntfs_inode_close_in_dir while the root is
// still open.
ntfs_inode* CreateFile(ntfs_inode* root, const std::string& name) {
    ntfschar* wideName = nullptr;
    const int length = ntfs_mbstoucs(name.c_str(), &wideName);
    Require(length > 0, "name");
    // NTFS stores the length of a name in one byte, counted in UTF-16 units, hence the narrow
    // type.
    ntfs_inode* file = ntfs_create(root, 0, wideName, static_cast<u8>(length), S_IFREG);
    std::free(wideName);
    Require(file != nullptr, "create " + name);
    return file;
}

// Reads the whole stream in one call; a short read counts as a failure, so the result is never
// partly filled.
Bytes ReadUnnamedData(ntfs_inode* inode) {
    ntfs_attr* data = ntfs_attr_open(inode, AT_DATA, AT_UNNAMED, 0);
    Require(data != nullptr, "open data");
    Bytes content(static_cast<size_t>(data->data_size));
    Require(ntfs_attr_pread(data, 0, data->data_size, content.data()) == data->data_size, "read");
    ntfs_attr_close(data);
    return content;
}

}  // namespace

// The image is a plain file, so mkntfs has to be forced to accept it and told the geometry that it
// would ask a device for. The quick format leaves clusters it has no use for as they were, so
// earlier content of the image stays in the free space.
void MakeVolume(const std::string& path, uint32_t sectorSize, uint32_t clusterSize, uint64_t startSector) {
    MustRun({"mkntfs", "-FQq", "-s", std::to_string(sectorSize), "-c", std::to_string(clusterSize), "-p",
             std::to_string(startSector), "-H", "255", "-S", "63", path});
}

Bytes ReadRecord(const std::string& volume, uint64_t record) {
    const Mounted mounted(volume, false);
    // Null makes the library allocate the buffer, which is then freed here.
    MFT_RECORD* image = nullptr;
    Require(ntfs_file_record_read(mounted.Get(), record, &image, nullptr) == 0, "read record");
    const auto* bytes = reinterpret_cast<const uint8_t*>(image);
    // Copies the full record size and not just the bytes in use, so what lies behind the last
    // attribute is included.
    Bytes copy(bytes, bytes + mounted->mft_record_size);
    std::free(image);
    return copy;
}

std::vector<DataRun> ReadRuns(const std::string& volume, uint64_t record, uint32_t type) {
    const Mounted mounted(volume, false);
    const OpenInode inode(mounted.Get(), record);
    ntfs_attr* attribute = ntfs_attr_open(inode.Get(), static_cast<ATTR_TYPES>(type), AT_UNNAMED, 0);
    Require(attribute != nullptr, "open attribute");
    // The runs must be taken before the attribute is closed, as the list belongs to it.
    auto runs = RunsOf(attribute);
    ntfs_attr_close(attribute);
    return runs;
}

std::vector<DataRun> ReadBadClusterRuns(const std::string& volume) {
    const Mounted mounted(volume, false);
    const OpenInode badClus(mounted.Get(), FILE_BadClus);
    // The name has no terminator; its length of 4 is passed along with it.
    ntfschar name[] = {'$', 'B', 'a', 'd'};
    ntfs_attr* bad = ntfs_attr_open(badClus.Get(), AT_DATA, name, 4);
    Require(bad != nullptr, "open $Bad");
    auto runs = RunsOf(bad);
    ntfs_attr_close(bad);
    return runs;
}

uint64_t FreeClusters(const std::string& volume) {
    const Mounted mounted(volume, false);
    // The count of free clusters is not ready after a mount; this call makes it.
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
uint64_t WriteApart(const std::string& volume, const std::string& name, Piece piece,
                    bool (*full)(ntfs_inode*, ntfs_attr*) = nullptr) {
    const Mounted mounted(volume, true);
    const OpenInode root(mounted.Get(), FILE_root);
    ntfs_inode* file = CreateFile(root.Get(), name);
    ntfs_attr* data = ntfs_attr_open(file, AT_DATA, AT_UNNAMED, 0);
    Require(data != nullptr, "open data");
    const uint32_t clusterSize = mounted->cluster_size;
    // One allocated runlist for each cluster held back, kept so that exactly these can be given
    // back at the end.
    std::vector<runlist*> blocked;
    for (uint32_t index = 0;; ++index) {
        // Asked before each piece, so that nothing is written after the record is found full.
        if (full != nullptr && full(file, data)) break;
        const Bytes content = piece(index, clusterSize);
        if (content.empty()) break;
        // Just the last piece may be shorter than a cluster, so the pieces join without gaps: with
        // clusters of 4096 bytes, piece 3 begins at 12288.
        const s64 at = s64{index} * clusterSize;
        const auto size = static_cast<s64>(content.size());
        Require(ntfs_attr_pwrite(data, at, size, content.data()) == size, "write");
        const auto runs = RunsOf(data);
        if (runs.empty()) continue;  // still resident
        // Takes a free cluster, looking first right behind the last run. If the piece went to
        // cluster 1000, the search starts at 1001; with that one taken, the next piece cannot
        // extend the run and must begin another.
        blocked.push_back(
            ntfs_cluster_alloc(mounted.Get(), 0, 1, runs.back().lcn + runs.back().count, DATA_ZONE));
        Require(blocked.back() != nullptr, "block a cluster");
    }
    ntfs_attr_close(data);
    // The clusters go back after the last write; any earlier, and a later piece could move in
    // beside its neighbour. The call clears them in the bitmap, and free releases the list itself.
    for (runlist* run : blocked) {
        ntfs_cluster_free_from_rl(mounted.Get(), run);
        std::free(run);
    }
    // Closing releases the inode, so its number is read first.
    const uint64_t number = file->mft_no;
    // Closing the file updates its name in the directory, which must not be opened a second time.
    Require(ntfs_inode_close_in_dir(file, root.Get()) == 0, "close " + name);
    return number;
}

}  // namespace

uint64_t WriteFragmentedFile(const std::string& volume, const std::string& name, uint32_t pieces) {
    return WriteApart(volume, name, [pieces](uint32_t index, uint32_t clusterSize) {
        // Each piece is filled with its index plus one, modulo 256, so a misplaced cluster shows:
        // piece 0 is all 1, piece 254 all 255, and piece 255 wraps to 0.
        return index < pieces ? Bytes(clusterSize, static_cast<uint8_t>(index + 1)) : Bytes();
    });
}

namespace {

// Whether the base record has no room for one more run of a cluster two clusters on, without an
// attribute list: neither in the unused end of the data attribute nor in the record.
bool RecordHoldsNoMoreRuns(ntfs_inode* file, ntfs_attr* data) {
    // Resident data has no runs to make room for, and with an attribute list the base record is no
    // longer the limit.
    if (!NAttrNonResident(data) || NInoAttrList(file)) return false;
    Require(ntfs_attr_map_whole_runlist(data) == 0, "map runlist");
    // The open attribute does not tell its length in the record, so the stored header is looked
    // up.
    ntfs_attr_search_ctx* search = ntfs_attr_get_search_ctx(file, nullptr);
    Require(search != nullptr, "search");
    Require(ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, search) == 0,
            "find data");
    const ATTR_RECORD* attribute = search->attr;
    // The bytes that the encoded runs need, their closing zero included.
    const int pairs = ntfs_get_size_for_mapping_pairs(file->vol, data->rl, 0, INT_MAX);
    // For a length of 104, pairs from offset 64 and 38 bytes of them, 104 - 64 - 38 leaves 2.
    const int unused = static_cast<int>(le32_to_cpu(attribute->length)) -
                       static_cast<int>(le16_to_cpu(attribute->mapping_pairs_offset)) - pairs;
    ntfs_attr_put_search_ctx(search);
    const uint32_t free = le32_to_cpu(file->mrec->bytes_allocated) - le32_to_cpu(file->mrec->bytes_in_use);
    // The shortest run with a location takes 3 bytes: a header, a length and an LCN difference. An
    // attribute grows in steps of 8, so 1024 bytes allocated with 1016 in use still leave room for
    // one step.
    return unused < 3 && free < 8;
}

}  // namespace

// Normally ended by RecordHoldsNoMoreRuns rather than by the pieces running out. Piece n is filled
// with n + 3, modulo 256, where WriteFragmentedFile uses n + 1, so the two files differ at the
// same index.
uint64_t WriteFullRecordFile(const std::string& volume, const std::string& name) {
    return WriteApart(
        volume, name,
        [](uint32_t index, uint32_t clusterSize) {
            // A record of any size is full long before this many runs.
            return index < 8192 ? Bytes(clusterSize, static_cast<uint8_t>(index + 3)) : Bytes();
        },
        RecordHoldsNoMoreRuns);
}

uint64_t WriteFragmentedFile(const std::string& volume, const std::string& name, ByteView content) {
    return WriteApart(volume, name, [content](uint32_t index, uint32_t clusterSize) {
        const uint64_t at = uint64_t{index} * clusterSize;
        if (at >= content.size()) return Bytes();
        // The last piece is cut to the content: 10000 bytes in clusters of 4096 give pieces of
        // 4096, 4096 and 1808.
        Bytes piece(std::min<uint64_t>(clusterSize, content.size() - at));
        std::copy_n(content.begin() + static_cast<ptrdiff_t>(at), piece.size(), piece.begin());
        return piece;
    });
}

void MakeDirectoryAndFiles(const std::string& volume, const std::string& directory, uint32_t files) {
    const Mounted mounted(volume, true);
    const OpenInode root(mounted.Get(), FILE_root);
    // Answers the inode still open, since a directory is needed open for as long as files are made
    // in it.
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
    // The same name goes into both directories: "d" with 2 files makes d-0.txt and d-1.txt in the
    // folder and again in the root, four files in all.
    for (uint32_t file = 0; file < files; ++file) {
        const std::string name = directory + "-" + std::to_string(file) + ".txt";
        Require(ntfs_inode_close_in_dir(create(folder, name, S_IFREG), folder) == 0, "close " + name);
        Require(ntfs_inode_close_in_dir(create(root.Get(), name, S_IFREG), root.Get()) == 0, "close " + name);
    }
    // Last, because the files above are closed through the folder.
    Require(ntfs_inode_close_in_dir(folder, root.Get()) == 0, "close " + directory);
}

void CopyData(const std::string& volume, uint64_t from, uint64_t to) {
    const Mounted mounted(volume, true);
    // The source inode lives until the end of this statement, so it is closed before the target is
    // opened.
    const Bytes content = ReadUnnamedData(OpenInode(mounted.Get(), from).Get());
    const OpenInode target(mounted.Get(), to);
    ntfs_attr* data = ntfs_attr_open(target.Get(), AT_DATA, AT_UNNAMED, 0);
    // A target at least as long means that the write never lengthens it. 5000 bytes over 8000
    // leave the last 3000 as they were.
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
    // With clusters of 4096 bytes and an offset of 40960, clusters 0 to 9 of the file are the hole
    // and the content begins in cluster 10.
    Require(ntfs_attr_pwrite(data, static_cast<s64>(at), size, content.data()) == size, "write");
    ntfs_attr_close(data);
    const uint64_t number = file->mft_no;
    Require(ntfs_inode_close_in_dir(file, root.Get()) == 0, "close " + name);
    return number;
}

// Builds the runlist of $Bad afresh instead of editing it, so afterwards the stream names this
// stretch alone.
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
    // Both holes need at least one cluster, because a run of length zero would end the list early.
    Require(first > 0 && first + length < clusters, "bad clusters inside the volume");
    // Allocated with calloc because the attribute takes ownership and the library frees its
    // runlists with free.
    auto* runs = static_cast<runlist_element*>(std::calloc(4, sizeof(runlist_element)));
    Require(runs != nullptr, "runlist");
    // The stream spans the whole volume, with VCN equal to LCN. For 1000 clusters and 5 bad ones
    // from 100: a hole of 100, the run at 100, a hole of 895 from 105, and the end mark at 1000.
    runs[0] = {0, LCN_HOLE, first};
    runs[1] = {first, first, length};
    runs[2] = {first + length, LCN_HOLE, clusters - first - length};
    runs[3] = {clusters, LCN_ENOENT, 0};
    std::free(bad->rl);
    bad->rl = runs;
    // Writes the list into the record; until then it exists in memory alone.
    Require(ntfs_attr_update_mapping_pairs(bad, 0) == 0, "update $Bad");
    // Updating the runs does not touch the volume's bitmap, so the clusters are marked there
    // separately.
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
    // The temporary inode lasts until the whole expression is done, so it is open during the read.
    return ReadUnnamedData(OpenInode(mounted.Get(), record).Get());
}

uint64_t WriteCompressedFile(const std::string& volume, const std::string& name, ByteView content) {
    const Mounted mounted(volume, true);
    // A setting of this mount and not of the image, so it is made again for each call.
    NVolSetCompression(mounted.Get());
    const OpenInode root(mounted.Get(), FILE_root);
    // A new file takes the compression of its directory.
    const FILE_ATTR_FLAGS rootFlags = root.Get()->flags;
    root.Get()->flags = static_cast<FILE_ATTR_FLAGS>(rootFlags | FILE_ATTR_COMPRESSED);
    ntfs_inode* file = CreateFile(root.Get(), name);
    // Put back before the root is closed, so that the root directory does not itself become
    // compressed.
    root.Get()->flags = rootFlags;
    ntfs_attr* data = ntfs_attr_open(file, AT_DATA, AT_UNNAMED, 0);
    // Without this check a file that missed the flag would be written plain and go unnoticed.
    Require(data != nullptr && NAttrCompressed(data), "open compressed data");
    const auto size = static_cast<s64>(content.size());
    Require(ntfs_attr_pwrite(data, 0, size, content.data()) == size, "write");
    // Completes the last compression block, which may still be partly filled after the write; it
    // has to come before the attribute is closed.
    Require(ntfs_attr_pclose(data) == 0, "close compressed data");
    ntfs_attr_close(data);
    const uint64_t number = file->mft_no;
    Require(ntfs_inode_close_in_dir(file, root.Get()) == 0, "close " + name);
    return number;
}

bool IsCompressed(const std::string& volume, uint64_t record) {
    const Mounted mounted(volume, false);
    const OpenInode inode(mounted.Get(), record);
    ntfs_attr* data = ntfs_attr_open(inode.Get(), AT_DATA, AT_UNNAMED, 0);
    Require(data != nullptr, "open data");
    // Resident data is stored as it is, so it counts as uncompressed even if its flag is set.
    const bool compressed = NAttrNonResident(data) && NAttrCompressed(data);
    ntfs_attr_close(data);
    return compressed;
}

// The base record comes first, then the others in the order of the list, each once: entries naming
// 41, 57 and 41 add 41 and 57.
std::vector<uint64_t> RecordsOf(const std::string& volume, uint64_t record) {
    const Mounted mounted(volume, false);
    const OpenInode inode(mounted.Get(), record);
    std::vector<uint64_t> records{record};
    const ntfs_inode* base = inode.Get();
    if (!NInoAttrList(base)) return records;
    for (uint32_t at = 0; at + sizeof(ATTR_LIST_ENTRY) <= base->attr_list_size;) {
        ATTR_LIST_ENTRY entry;
        // Copies the fixed part of an entry; a name may follow it, which the step by the entry's
        // length skips.
        std::memcpy(&entry, base->attr_list + at, sizeof entry);
        // Drops the sequence number in the top 16 bits: 0x0003000000000029 is record 41.
        const uint64_t holder = MREF_LE(entry.mft_reference);
        if (std::find(records.begin(), records.end(), holder) == records.end()) records.push_back(holder);
        // A length of zero would keep the loop at the same entry forever.
        if (entry.length == 0) break;
        at += entry.length;
    }
    return records;
}

uint64_t RecordsInUse(const std::string& volume) {
    const Mounted mounted(volume, false);
    ntfs_attr* bitmap = mounted->mftbmp_na;
    Bytes bits(static_cast<size_t>(bitmap->data_size));
    Require(ntfs_attr_pread(bitmap, 0, bitmap->data_size, bits.data()) == bitmap->data_size, "read bitmap");
    uint64_t used = 0;
    // One bit stands for one record, so the bytes 0xFF and 0x03 count 10.
    for (const uint8_t byte : bits) used += static_cast<uint64_t>(std::popcount(byte));
    return used;
}

// Covers first up to but not including end. With 10, 11 and 13 free and 12 in use, the stretch 10
// to 14 answers the runs 10 with 2 clusters and 13 with 1.
std::vector<DataRun> TakeFreeClusters(const std::string& volume, uint64_t first, uint64_t end) {
    const Mounted mounted(volume, true);
    ntfs_attr* bitmap = mounted->lcnbmp_na;
    Bytes bits(static_cast<size_t>(bitmap->data_size));
    // One reading is enough: the walk goes forward and never returns to clusters it has marked.
    Require(ntfs_attr_pread(bitmap, 0, bitmap->data_size, bits.data()) == bitmap->data_size, "read bitmap");
    // The bitmap can have more bits than the volume has clusters; those must not be taken.
    end = std::min(end, static_cast<uint64_t>(mounted->nr_clusters));
    std::vector<DataRun> taken;
    for (uint64_t lcn = first; lcn < end;) {
        // The lowest bit comes first: cluster 19 is bit 3 of byte 2.
        const auto isFree = [&](uint64_t at) { return (bits[at / 8] >> (at % 8) & 1) == 0; };
        if (!isFree(lcn)) {
            ++lcn;
            continue;
        }
        uint64_t count = 0;
        while (lcn + count < end && isFree(lcn + count)) ++count;
        Require(ntfs_bitmap_set_run(bitmap, static_cast<s64>(lcn), static_cast<s64>(count)) == 0, "take");
        // These runs belong to no file, so the VCN is just 0.
        taken.push_back({static_cast<int64_t>(lcn), 0, count});
        lcn += count;
    }
    return taken;
}

// Uses the LCN and count of each run and clears them without asking who owns them, so pass just
// what TakeFreeClusters answered.
void ReleaseClusters(const std::string& volume, const std::vector<DataRun>& runs) {
    const Mounted mounted(volume, true);
    for (const DataRun& run : runs) {
        Require(ntfs_bitmap_clear_run(mounted->lcnbmp_na, run.lcn, static_cast<s64>(run.count)) == 0,
                "release");
    }
}

}  // namespace lostpart::test::ntfs3g
