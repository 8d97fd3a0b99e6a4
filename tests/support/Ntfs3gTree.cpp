/*
 * Fills volume images with realistic trees through ntfs-3g, and lists and reads trees back for
 * comparison. The functions for single entries and streams mount the image for each call, while
 * those that build whole volumes keep one mount and work through the helpers Create, Write and
 * Delete. Write and Delete open the inodes they need by record number, and an inode must not be
 * open twice at a time. For that reason directories are held open in narrow scopes that end before
 * such a helper needs them.
 */
#include "support/Ntfs3gTree.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/lcnalloc.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max

#include "support/Image.h"
#include "support/Ntfs3g.h"

namespace lostpart::test::ntfs3g {
namespace {

void Require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("ntfs-3g: " + what + ": " + std::strerror(errno));
}

// Runs when a Volume goes out of scope. A unique_ptr skips its deleter for null, so a failed mount
// is not unmounted.
struct Unmount {
    void operator()(ntfs_volume* volume) const { ntfs_umount(volume, FALSE); }
};
using Volume = std::unique_ptr<ntfs_volume, Unmount>;

// Writable unless told otherwise. Hold the result in a variable declared before any Inode, so that
// the inodes close first.
Volume Mount(const std::string& path, bool writable = true) {
    Volume volume(ntfs_mount(path.c_str(), writable ? NTFS_MNT_NONE : NTFS_MNT_RDONLY));
    Require(volume != nullptr, "mount " + path);
    return volume;
}

// Answers a bare pointer because its owner differs: most callers wrap it in an Inode, but those
// that delete hand it to ntfs_delete.
ntfs_inode* Open(ntfs_volume* volume, uint64_t record) {
    ntfs_inode* inode = ntfs_inode_open(volume, record);
    Require(inode != nullptr, "open inode " + std::to_string(record));
    return inode;
}

struct Close {
    void operator()(ntfs_inode* inode) const { ntfs_inode_close(inode); }
};
using Inode = std::unique_ptr<ntfs_inode, Close>;

// A name in the library's UTF-16 form for the length of a scope. An empty name is refused.
class WideName {
public:
    explicit WideName(const std::string& name) : m_length(ntfs_mbstoucs(name.c_str(), &m_name)) {
        Require(m_length > 0, "name " + name);
    }
    WideName(const WideName&) = delete;
    ~WideName() { std::free(m_name); }
    ntfschar* Get() const { return m_name; }
    // Counted in UTF-16 units, not in bytes of the original text; NTFS keeps it in one byte.
    u8 Length() const { return static_cast<u8>(m_length); }

private:
    // Must stay declared before m_length. Members are initialised in this order, and the
    // initialiser of m_length fills this pointer; the other way round, it would be set back to
    // null afterwards.
    ntfschar* m_name = nullptr;
    int m_length;
};

// The length is in UTF-16 units, as names in the volume have no terminator. The library allocates
// the text, which is copied and freed here.
std::string Narrow(const ntfschar* name, int length) {
    char* text = nullptr;
    Require(ntfs_ucstombs(name, length, &text, 0) >= 0, "name");
    std::string narrow(text);
    std::free(text);
    return narrow;
}

// Makes an entry and answers its record number; the inode is closed in its directory.
uint64_t Create(ntfs_inode* parent, const std::string& name, mode_t type) {
    const WideName wide(name);
    ntfs_inode* inode = ntfs_create(parent, 0, wide.Get(), wide.Length(), type);
    Require(inode != nullptr, "create " + name);
    // Read before the close, which releases the inode.
    const uint64_t number = inode->mft_no;
    Require(ntfs_inode_close_in_dir(inode, parent) == 0, "close " + name);
    return number;
}

// Opens the record itself, so the caller must not hold it open. An empty stream name means the
// unnamed data, which a file already has; any other stream is always added first. Bytes before the
// offset are not written.
void Write(ntfs_volume* volume, uint64_t record, const std::string& stream, ByteView content,
           uint64_t at = 0) {
    const Inode file(Open(volume, record));
    ntfs_attr* data = nullptr;
    if (stream.empty()) {
        data = ntfs_attr_open(file.get(), AT_DATA, AT_UNNAMED, 0);
    } else {
        const WideName name(stream);
        // Added without a value; the content comes with the write below.
        Require(ntfs_attr_add(file.get(), AT_DATA, name.Get(), name.Length(), nullptr, 0) == 0,
                "add stream " + stream);
        data = ntfs_attr_open(file.get(), AT_DATA, name.Get(), name.Length());
    }
    Require(data != nullptr, "open data");
    const auto size = static_cast<s64>(content.size());
    Require(ntfs_attr_pwrite(data, static_cast<s64>(at), size, content.data()) == size, "write");
    ntfs_attr_close(data);
}

// Needs the directory closed, since it opens it here. Neither inode is wrapped in an Inode,
// because ntfs_delete takes both over and a second close would follow.
void Delete(ntfs_volume* volume, uint64_t directory, const std::string& name) {
    const WideName wide(name);
    ntfs_inode* parent = Open(volume, directory);
    // Answers a whole file reference, or -1 if there is no such name; MREF then strips the
    // sequence number.
    const u64 reference = ntfs_inode_lookup_by_name(parent, wide.Get(), wide.Length());
    Require(reference != static_cast<u64>(-1), "look up " + name);
    // ntfs_delete closes both inodes, whatever it answers.
    Require(
        ntfs_delete(volume, nullptr, Open(volume, MREF(reference)), parent, wide.Get(), wide.Length()) == 0,
        "remove " + name);
}

}  // namespace

// The answered record numbers are in the order of the names. The directory stays open over the
// whole loop, as each new entry is closed through it.
std::vector<uint64_t> CreateEntries(const std::string& volume, uint64_t directory,
                                    const std::vector<std::string>& names, bool directories) {
    const Volume mounted = Mount(volume);
    const Inode parent(Open(mounted.get(), directory));
    std::vector<uint64_t> records;
    for (const std::string& name : names) {
        const WideName wide(name);
        ntfs_inode* entry =
            ntfs_create(parent.get(), 0, wide.Get(), wide.Length(), directories ? S_IFDIR : S_IFREG);
        Require(entry != nullptr, "create " + name);
        records.push_back(entry->mft_no);
        Require(ntfs_inode_close_in_dir(entry, parent.get()) == 0, "close " + name);
    }
    return records;
}

// Gives an existing file a further name; its record number stays the same.
void Link(const std::string& volume, uint64_t record, uint64_t directory, const std::string& name) {
    const Volume mounted = Mount(volume);
    const Inode parent(Open(mounted.get(), directory));
    const Inode file(Open(mounted.get(), record));
    const WideName wide(name);
    Require(ntfs_link(file.get(), parent.get(), wide.Get(), wide.Length()) == 0, "link " + name);
}

void Remove(const std::string& volume, uint64_t directory, const std::vector<std::string>& names) {
    const Volume mounted = Mount(volume);
    for (const std::string& name : names) {
        const WideName wide(name);
        // Opened anew for each name, because the deletion of the name before has closed it.
        ntfs_inode* parent = Open(mounted.get(), directory);
        const u64 reference = ntfs_inode_lookup_by_name(parent, wide.Get(), wide.Length());
        Require(reference != static_cast<u64>(-1), "look up " + name);
        ntfs_inode* file = Open(mounted.get(), MREF(reference));
        // ntfs_delete closes both inodes, whatever it answers.
        Require(ntfs_delete(mounted.get(), nullptr, file, parent, wide.Get(), wide.Length()) == 0,
                "remove " + name);
    }
}

std::vector<std::pair<std::string, bool>> ReadDirectory(const std::string& volume, uint64_t directory) {
    const Volume mounted = Mount(volume);
    const Inode parent(Open(mounted.get(), directory));
    std::vector<std::pair<std::string, bool>> entries;
    // The library takes a plain function pointer, so the lambda captures nothing and reaches the
    // result through its context.
    const auto add = [](void* context, const ntfschar* name, const int length, const int nameType, const s64,
                        const MFT_REF reference, const unsigned type) {
        char* text = nullptr;
        // A file can have a separate DOS name, which would list it twice. Records below 12 are the
        // volume's own files; the root is among them, so its "." and ".." drop out too. The name
        // is converted last, so skipped entries allocate nothing.
        if (nameType == FILE_NAME_DOS || MREF(reference) < 12 || ntfs_ucstombs(name, length, &text, 0) < 0)
            return 0;
        static_cast<std::vector<std::pair<std::string, bool>>*>(context)->emplace_back(text,
                                                                                       type == NTFS_DT_DIR);
        std::free(text);
        // Zero asks for the next entry; anything else would end the listing.
        return 0;
    };
    s64 position = 0;
    Require(ntfs_readdir(parent.get(), &position, &entries, add) == 0, "read directory");
    return entries;
}

void WriteStream(const std::string& volume, uint64_t record, const std::string& stream, ByteView content) {
    // The temporary mount lasts until Write has returned and closed its inode, and is then
    // unmounted.
    Write(Mount(volume).get(), record, stream, content);
}

// For named streams alone, as WideName refuses an empty name.
Bytes ReadStream(const std::string& volume, uint64_t record, const std::string& stream) {
    const Volume mounted = Mount(volume, false);
    const Inode inode(Open(mounted.get(), record));
    const WideName name(stream);
    ntfs_attr* data = ntfs_attr_open(inode.get(), AT_DATA, name.Get(), name.Length());
    Require(data != nullptr, "open " + stream);
    Bytes content(static_cast<size_t>(data->data_size));
    Require(ntfs_attr_pread(data, 0, data->data_size, content.data()) == data->data_size, "read " + stream);
    ntfs_attr_close(data);
    return content;
}

// Gives a volume the look of long use: a file in many pieces, nested directories, large files with
// gaps between them, files that fill the gaps, and a few special cases. The order matters, since
// each step lives off the free space the one before leaves. The first file gets a tenth of the
// clusters as pieces, 600 at most: 400 on a volume of 4000 clusters. The same seed gives the same
// content.
void AgeVolume(const std::string& path, double fill, uint32_t seed) {
    // First, so that the clusters it keeps free between its pieces become holes for the others.
    WriteFragmentedFile(path, "attribute list.bin",
                        static_cast<uint32_t>(std::min<uint64_t>(600, ClusterCount(path) / 10)));
    {
        // The mount begins after WriteFragmentedFile, which mounts the same image itself.
        const Volume volume = Mount(path);
        // The count of free clusters is made on demand; the allocations keep it from then on.
        Require(ntfs_volume_get_free_space(volume.get()) == 0, "free space");
        const uint64_t clusterSize = volume->cluster_size;
        const auto volumeBytes = static_cast<uint64_t>(volume->nr_clusters) * clusterSize;
        const uint64_t root = FILE_root;
        uint64_t seedCount = seed;
        // Each call moves the seed on by one, so no two files here share their random bytes by
        // design, yet a rerun repeats them.
        const auto content = [&](uint64_t size) { return RandomBytes(size, ++seedCount); };

        uint64_t deep = 0;
        {
            // The block closes these directories before makeFiles opens the innermost one by its
            // number.
            const Inode rootInode(Open(volume.get(), root));
            const uint64_t a = Create(rootInode.get(), "Projekte", S_IFDIR);
            const Inode aInode(Open(volume.get(), a));
            const uint64_t b = Create(aInode.get(), "Grüße und Фото 写真", S_IFDIR);
            const Inode bInode(Open(volume.get(), b));
            // A name of 182 characters, which makes for large entries in the index.
            deep = Create(bInode.get(), std::string(180, 'L') + ".d", S_IFDIR);
        }
        // Many small records first, between data, so that the $MFT grows in pieces.
        const auto makeFiles = [&](uint64_t directory, const std::string& stem, uint32_t count) {
            std::vector<uint64_t> records;
            // Open just during this call, so the files' directory is closed again when Write or
            // Delete follows.
            const Inode parent(Open(volume.get(), directory));
            // The index is added even for a single file, so every name ends in a number.
            for (uint32_t i = 0; i < count; ++i)
                records.push_back(Create(parent.get(), stem + std::to_string(i), S_IFREG));
            return records;
        };

        // Large files over half the volume, with small ones between, then every other one removed:
        // the free space lies in holes all over the volume.
        const uint64_t piece = std::max<uint64_t>(volumeBytes / 40, clusterSize);
        std::vector<std::string> big;
        const auto freeBytes = [&] { return static_cast<uint64_t>(volume->free_clusters) * clusterSize; };
        // Stops after 24 files, or once a quarter of the volume plus two pieces is all that is
        // free. With 100 MB a piece is 2.5 MB, so it goes on while more than 30 MB are free.
        for (uint32_t i = 0; i < 24 && freeBytes() > volumeBytes / 4 + 2 * piece; ++i) {
            const std::string name = "big-" + std::to_string(i) + ".bin";
            const uint64_t record = makeFiles(root, name, 1).front();
            // The size varies by half clusters: with clusters of 4096 bytes, a piece less 0, 2048
            // or 4096. A piece is at least one cluster, so this never goes below zero.
            Write(volume.get(), record, "", content(piece - (i % 3) * clusterSize / 2));
            // makeFiles has added its index, so "big-3.bin" is really "big-3.bin0", the name that
            // Delete has to look up.
            big.push_back(name + "0");
            // Sizes of 100, 250, 400 or 550 bytes, chosen by the record number modulo 4.
            for (const uint64_t small : makeFiles(deep, "small-" + std::to_string(i) + "-", 12))
                Write(volume.get(), small, "", content(100 + (small % 4) * 150));
        }
        // Takes big files 0, 2, 4 and so on; the ones that stay keep the holes apart.
        for (size_t i = 0; i < big.size(); i += 2) Delete(volume.get(), root, big[i]);

        // Files that fill the holes, and so lie in pieces; the last ones reach far into the volume.
        const auto fillBytes = static_cast<uint64_t>(fill * static_cast<double>(volumeBytes));
        // Kept by hand from here on, counting data alone. At 50 of 100 MB with a fill of 0.6, the
        // loop adds 3.75 MB twice and ends at 57.5, as another 2.5 would reach 60.
        uint64_t used = static_cast<uint64_t>(volume->nr_clusters - volume->free_clusters) * clusterSize;
        for (uint32_t i = 0; used + piece < fillBytes && freeBytes() > volumeBytes / 10 + 2 * piece; ++i) {
            const uint64_t record = makeFiles(deep, "fragmented-" + std::to_string(i) + ".dat", 1).front();
            // Half as long again as a piece, so the hole of one removed file cannot hold it.
            Write(volume.get(), record, "", content(piece * 3 / 2));
            used += piece * 3 / 2;
        }

        const auto files = makeFiles(root, "Ärger ünd Ökonomie ", 4);
        Write(volume.get(), files[0], "", content(300));                                // resident
        Write(volume.get(), files[1], "", content(3 * clusterSize), 40 * clusterSize);  // a hole first
        Write(volume.get(), files[2], "", content(5 * clusterSize));
        // The 17 bytes past two clusters make the stream end inside a third.
        Write(volume.get(), files[2], "Zone.Identifier", content(2 * clusterSize + 17));
        // files[3] stays empty
        {
            const Inode parent(Open(volume.get(), deep));
            // Opened after the writes above, which open this record themselves.
            const Inode file(Open(volume.get(), files[2]));
            const WideName name("hard link to Ärger");
            Require(ntfs_link(file.get(), parent.get(), name.Get(), name.Length()) == 0, "link");
        }
    }
}

// Works folder by folder: all entries of a folder are made first, then their data is written, and
// then every third file is deleted, which leaves gaps among both the records and the clusters. The
// mean must not be zero, as it is a divisor below.
void FillVolume(const std::string& path, uint32_t files, uint64_t meanBytes, uint32_t seed) {
    const Volume volume = Mount(path);
    // Files take overlapping slices of this one block, which saves making random bytes for each. A
    // slice starts below one mean and is shorter than two, so it ends before three and always fits
    // in four.
    const Bytes pool = RandomBytes(4 * meanBytes, seed);
    constexpr uint32_t kPerDirectory = 500;
    for (uint32_t first = 0; first < files; first += kPerDirectory) {
        // The last folder takes the rest: 1200 files make folders of 500, 500 and 200.
        const uint32_t count = std::min(kPerDirectory, files - first);
        uint64_t directory = 0;
        std::vector<std::pair<std::string, uint64_t>> made;
        {
            // Both directories are closed at the end of this block, because Delete opens the
            // folder again.
            const Inode root(Open(volume.get(), FILE_root));
            directory = Create(root.get(), "folder " + std::to_string(first / kPerDirectory), S_IFDIR);
            const Inode parent(Open(volume.get(), directory));
            for (uint32_t file = first; file < first + count; ++file) {
                const std::string name = "file " + std::to_string(file) + ".dat";
                made.emplace_back(name, Create(parent.get(), name, S_IFREG));
            }
        }
        for (uint32_t index = 0; index < count; ++index) {
            const uint64_t file = first + index;
            // Multiplying by a large odd number scatters the sizes between 0 and just under twice
            // the mean, the same way for the same seed.
            const uint64_t size = (file * 2654435761U + seed) % (2 * meanBytes);
            Write(volume.get(), made[index].second, "", ByteView(pool).Sub(file % meanBytes, size));
        }
        // Indexes 0, 3, 6 and so on: 167 of a full folder of 500.
        for (uint32_t index = 0; index < count; index += 3)
            Delete(volume.get(), directory, made[index].first);
    }
}

// Takes the free clusters in the front part of the volume, makes files while they are gone, and
// gives them back. Whatever the new records and index entries need has to come from behind the
// limit.
void GrowMftPast(const std::string& path, double fraction, uint32_t files) {
    const Volume volume = Mount(path);
    // A fraction of 0.5 on 10000 clusters blocks the free ones from 0 to 4999.
    const auto limit = static_cast<s64>(fraction * static_cast<double>(volume->nr_clusters));
    std::vector<runlist*> blocked;
    for (s64 lcn = 0; lcn < limit; ++lcn) {
        u8 byte = 0;
        // Read afresh for each cluster, so the check sees what the allocations in this loop have
        // already taken.
        Require(ntfs_attr_pread(volume->lcnbmp_na, lcn / 8, 1, &byte) == 1, "read the bitmap");
        if ((byte >> (lcn % 8) & 1) != 0) continue;
        // The search starts at the cluster just found free.
        runlist* run = ntfs_cluster_alloc(volume.get(), 0, 1, lcn, DATA_ZONE);
        Require(run != nullptr, "block a cluster");
        blocked.push_back(run);
    }
    {
        // The root must be closed before the unmount, and this block ends before the clusters are
        // released.
        const Inode root(Open(volume.get(), FILE_root));
        for (uint32_t file = 0; file < files; ++file)
            Create(root.get(), "record " + std::to_string(file), S_IFREG);
    }
    // After the files exist, so that none of them could use the front part. The first call frees
    // the clusters, the second the list.
    for (runlist* run : blocked) {
        ntfs_cluster_free_from_rl(volume.get(), run);
        std::free(run);
    }
}

// Maps each path to its bytes. A directory appears as "a/" with no content, so empty ones count
// too; a file as "a/b", and a named stream of it as "a/b:s". Two results can be compared to show
// that a tree is unchanged.
std::map<std::string, Bytes> ReadAllContent(const std::string& path) {
    const Volume volume = Mount(path, false);
    std::map<std::string, Bytes> all;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(uint64_t, const std::string&)> walk = [&](uint64_t directory,
                                                                 const std::string& prefix) {
        std::vector<std::pair<std::string, std::pair<uint64_t, bool>>> entries;
        {
            // Entries are collected first and the directory closed, so that none stays open while
            // the walk goes deeper.
            const Inode parent(Open(volume.get(), directory));
            const auto add = [](void* context, const ntfschar* name, const int length, const int nameType,
                                const s64, const MFT_REF reference, const unsigned type) {
                // Records below 16 are reserved for the volume, so its metadata files, and the
                // tree below them, are left out.
                if (nameType == FILE_NAME_DOS || MREF(reference) < 16) return 0;
                std::string text = Narrow(name, length);
                // Following these would walk in circles.
                if (text == "." || text == "..") return 0;
                static_cast<decltype(entries)*>(context)->push_back(
                    {std::move(text), {MREF(reference), type == NTFS_DT_DIR}});
                return 0;
            };
            s64 position = 0;
            Require(ntfs_readdir(parent.get(), &position, &entries, add) == 0, "read directory");
        }
        for (const auto& [name, entry] : entries) {
            const std::string key = prefix + name;
            if (entry.second) {
                all[key + "/"] = {};
                walk(entry.first, key + "/");
                continue;
            }
            const Inode file(Open(volume.get(), entry.first));
            // The names are copied out first, as the search points into the record itself; the
            // streams are opened after it has ended.
            std::vector<std::vector<ntfschar>> streams;
            ntfs_attr_search_ctx* context = ntfs_attr_get_search_ctx(file.get(), nullptr);
            Require(context != nullptr, "search");
            // No name is given, so each call moves on to the file's next data attribute, named or
            // not, until none is left.
            while (ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, context) == 0) {
                const ATTR_RECORD* attribute = context->attr;
                // A stream whose runs are spread over several records has an attribute in each;
                // just the one that begins at VCN 0 counts, or the stream would be read
                // repeatedly.
                if (attribute->non_resident && attribute->lowest_vcn != 0) continue;  // a later piece
                const auto* streamName = reinterpret_cast<const ntfschar*>(
                    reinterpret_cast<const uint8_t*>(attribute) + le16_to_cpu(attribute->name_offset));
                // A length of zero gives an empty name, which marks the unnamed data below.
                streams.emplace_back(streamName, streamName + attribute->name_length);
            }
            ntfs_attr_put_search_ctx(context);
            for (std::vector<ntfschar>& stream : streams) {
                ntfs_attr* data =
                    ntfs_attr_open(file.get(), AT_DATA, stream.empty() ? AT_UNNAMED : stream.data(),
                                   static_cast<u32>(stream.size()));
                Require(data != nullptr, "open data of " + key);
                Bytes bytes(static_cast<size_t>(data->data_size));
                // An empty stream has no buffer to read into, so the read is skipped.
                Require(bytes.empty() ||
                            ntfs_attr_pread(data, 0, data->data_size, bytes.data()) == data->data_size,
                        "read " + key);
                ntfs_attr_close(data);
                all[stream.empty() ? key
                                   : key + ":" + Narrow(stream.data(), static_cast<int>(stream.size()))] =
                    std::move(bytes);
            }
        }
    };
    walk(FILE_root, "");
    return all;
}

}  // namespace lostpart::test::ntfs3g
