#include "support/Ntfs3gTree.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
#undef min
#undef max

namespace lostpart::test::ntfs3g {
namespace {

void Require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error("ntfs-3g: " + what + ": " + std::strerror(errno));
}

struct Unmount {
    void operator()(ntfs_volume* volume) const { ntfs_umount(volume, FALSE); }
};
using Volume = std::unique_ptr<ntfs_volume, Unmount>;

Volume Mount(const std::string& path) {
    Volume volume(ntfs_mount(path.c_str(), NTFS_MNT_NONE));
    Require(volume != nullptr, "mount " + path);
    return volume;
}

ntfs_inode* Open(ntfs_volume* volume, uint64_t record) {
    ntfs_inode* inode = ntfs_inode_open(volume, record);
    Require(inode != nullptr, "open inode " + std::to_string(record));
    return inode;
}

struct Close {
    void operator()(ntfs_inode* inode) const { ntfs_inode_close(inode); }
};
using Inode = std::unique_ptr<ntfs_inode, Close>;

class WideName {
public:
    explicit WideName(const std::string& name) : m_length(ntfs_mbstoucs(name.c_str(), &m_name)) {
        Require(m_length > 0, "name " + name);
    }
    WideName(const WideName&) = delete;
    ~WideName() { std::free(m_name); }
    ntfschar* Get() const { return m_name; }
    u8 Length() const { return static_cast<u8>(m_length); }

private:
    ntfschar* m_name = nullptr;
    int m_length;
};

}  // namespace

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
    const auto add = [](void* context, const ntfschar* name, const int length, const int nameType, const s64,
                        const MFT_REF reference, const unsigned type) {
        char* text = nullptr;
        if (nameType == FILE_NAME_DOS || MREF(reference) < 12 || ntfs_ucstombs(name, length, &text, 0) < 0)
            return 0;
        static_cast<std::vector<std::pair<std::string, bool>>*>(context)->emplace_back(text,
                                                                                       type == NTFS_DT_DIR);
        std::free(text);
        return 0;
    };
    s64 position = 0;
    Require(ntfs_readdir(parent.get(), &position, &entries, add) == 0, "read directory");
    return entries;
}

void WriteStream(const std::string& volume, uint64_t record, const std::string& stream, ByteView content) {
    const Volume mounted = Mount(volume);
    const Inode inode(Open(mounted.get(), record));
    const WideName name(stream);
    Require(ntfs_attr_add(inode.get(), AT_DATA, name.Get(), name.Length(), nullptr, 0) == 0, "add " + stream);
    ntfs_attr* data = ntfs_attr_open(inode.get(), AT_DATA, name.Get(), name.Length());
    Require(data != nullptr, "open " + stream);
    const auto size = static_cast<s64>(content.size());
    Require(ntfs_attr_pwrite(data, 0, size, content.data()) == size, "write " + stream);
    ntfs_attr_close(data);
}

Bytes ReadStream(const std::string& volume, uint64_t record, const std::string& stream) {
    const Volume mounted = Mount(volume);
    const Inode inode(Open(mounted.get(), record));
    const WideName name(stream);
    ntfs_attr* data = ntfs_attr_open(inode.get(), AT_DATA, name.Get(), name.Length());
    Require(data != nullptr, "open " + stream);
    Bytes content(static_cast<size_t>(data->data_size));
    Require(ntfs_attr_pread(data, 0, data->data_size, content.data()) == data->data_size, "read " + stream);
    ntfs_attr_close(data);
    return content;
}

}  // namespace lostpart::test::ntfs3g
