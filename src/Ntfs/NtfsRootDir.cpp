#include "Ntfs/NtfsRootDir.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "Base/Text.h"
#include "Ntfs/Records/DataRunList.h"
#include "Ntfs/Records/IndexRecord.h"
#include "Ntfs/Records/NtfsDbr.h"

namespace lostpart {
namespace {

constexpr uint64_t kRootRecord = 5;
constexpr uint64_t kFirstUserRecord = 12;  // 0 to 11 are $MFT to $Extend

constexpr uint32_t kSmallestIndexBlock = 512;
constexpr uint32_t kLargestIndexBlock = 64 * kKiB;

bool IsI30(ByteView attribute) {
    using namespace AttributeHeader;
    const ByteView name = attribute.Sub(attribute.Get(kNameOffset), 2 * uint64_t{attribute.Get(kNameLength)});
    constexpr std::string_view kI30{"$I30"};
    if (name.size() != 2 * kI30.size()) return false;
    for (size_t unit = 0; unit < kI30.size(); ++unit) {
        if (name.Get(Field<uint16_t>{2 * unit}) != static_cast<uint8_t>(kI30[unit])) return false;
    }
    return true;
}

// Undoes the update sequence of an index block; false when a stride does not end in the sequence
// number, as when its write was torn.
bool RestoreIndexBlock(MutableByteView block) {
    const uint32_t offset = block.Get(IndexBlock::kUpdateSequenceOffset);
    const uint32_t count = block.Get(IndexBlock::kUpdateSequenceCount);
    const uint32_t strides = static_cast<uint32_t>(block.size() / kUpdateStride);
    if (count != strides + 1 || offset % 2 != 0 || offset < IndexBlock::kHeader + 0x10 ||
        offset + 2 * count > kUpdateStride - 2) {
        return false;
    }
    const uint16_t sequenceNumber = block.Get(Field<uint16_t>{offset});
    for (uint32_t stride = 0; stride < strides; ++stride) {
        const Field<uint16_t> end{(stride + 1) * kUpdateStride - 2};
        if (block.Get(end) != sequenceNumber) return false;
    }
    for (uint32_t stride = 0; stride < strides; ++stride) {
        block.Set(Field<uint16_t>{(stride + 1) * kUpdateStride - 2},
                  block.Get(Field<uint16_t>{offset + 2 * (stride + 1)}));
    }
    return true;
}

// The entries that an index header describes, within the bytes that hold them.
ByteView EntriesOf(ByteView header) {
    const uint32_t first = header.Get(IndexHeader::kEntriesOffset);
    const uint64_t end = std::min<uint64_t>(header.Get(IndexHeader::kIndexLength), header.size());
    return first < end ? header.Sub(first, end - first) : ByteView();
}

// What a child's record says of it in the root.
struct RootName {
    WString name;
    bool isDirectory = false;
};

// The name of the record in the root: a long one (POSIX, Win32, or Win32 and DOS) before a DOS one;
// of several hard links, the one whose parent is the root. A directory is one by any of its names.
std::optional<RootName> NameInRoot(CMftFile& record) {
    std::optional<RootName> found;
    bool isDirectory = false;
    bool foundIsDos = false;
    for (ByteView attribute = record.FindFirstAttribute(); !attribute.empty();
         attribute = record.FindNextAttribute()) {
        const uint32_t type = AttributeTypeOf(attribute);
        // Attributes are in type order within a record, but not across the records of a list.
        if (type > AttributeType::kFileName && !record.HasAttrList()) break;
        if (type != AttributeType::kFileName || !IsResident(attribute)) continue;
        const ByteView value = ResidentValue(attribute);
        const ByteView name =
            value.Sub(FileNameValue::kName, 2 * uint64_t{value.Get(FileNameValue::kNameLength)});
        if (value.empty() || name.empty()) continue;
        isDirectory |= (value.Get(FileNameValue::kFlags) & FileAttribute::kIndexPresent) != 0;
        if ((value.Get(FileNameValue::kParent) & kRecordNumberMask) != kRootRecord) continue;
        const bool isDos = value.Get(FileNameValue::kNamespace) == FileNameValue::kDos;
        if (found && (isDos || !foundIsDos)) continue;
        found.emplace();
        foundIsDos = isDos;
        for (size_t unit = 0; unit < name.size() / 2; ++unit) {
            found->name += static_cast<WCHAR>(name.Get(Field<uint16_t>{2 * unit}));
        }
    }
    if (found) found->isDirectory = isDirectory;
    return found;
}

}  // namespace

int CNtfsGetRootDir::GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* out,
                                int (*cancel)()) {
    if (!out) return Fail("%s: Invalid parameter.");
    m_disk = disk;
    m_start = start;
    m_out = out;
    m_cancel = cancel;
    if (!OpenVolumeForReading(m_io, disk, start, INVALID_HANDLE_VALUE))
        return Fail("%s: Failed to open disk.");
    const auto bootSector = ReadBootSector(m_io);
    if (bootSector && CNtfsDBR::IsValid(*bootSector)) {
        const NtfsDbrInfo info = CNtfsDBR::Parse(*bootSector);
        m_sectorsPerCluster = SectorsPerCluster(info);
        // The size bounds what is read on the volume's word, so it is believed only when the volume
        // lies on its disk.
        if (m_io.Holds(0, info.totalSectors)) {
            m_volumeBytes = info.totalSectors * m_io.SectorSize();
        } else {
            Log("%s: The volume does not lie on its disk.");
        }
    } else {
        Log("%s: Invalid DBR");
    }

    if (Cancelled()) return 0;
    ClearMftRunCache();
    if (!m_mft.Init(disk, start, true, false)) return Fail("%s: Initialize $MFT to fail.");
    if (Cancelled()) return 0;
    CMftFile root;
    if (!m_mft.ReadFileRecord(kRootRecord, root) || !root.IsValid())
        return Fail("%s: Failed to read the file record, FrNumber:%I64d.", kRootRecord);
    if (!ReadIndexRoot(root) || Cancelled()) return 0;
    if (m_large && (!GetIndexAllocationRuns(root) || !ReadIndexBitmap(root))) return 0;
    if (Cancelled() || !ReadIndexAllocation() || Cancelled() || !ListChildren()) return 0;
    ClearMftRunCache();
    m_io.Close();
    return 1;
}

bool CNtfsGetRootDir::Cancelled() {
    if (!m_cancel || m_cancel() == 0) return false;
    Log("%s: Cancel Getting root dir.");
    m_io.Close();
    return true;
}

bool CNtfsGetRootDir::ReadIndexRoot(CMftFile& root) {
    const ByteView attribute = root.FindAttribute(AttributeType::kIndexRoot);
    if (attribute.empty() || !IsResident(attribute) || !IsI30(attribute)) return true;
    const ByteView value = ResidentValue(attribute);
    const ByteView header = value.From(IndexRoot::kHeader);
    m_large = (header.Get(IndexHeader::kFlags) & IndexHeader::kHasBlocks) != 0;
    m_blockSize = value.Get(IndexRoot::kBlockBytes);
    if (m_large && (!std::has_single_bit(m_blockSize) || m_blockSize < kSmallestIndexBlock ||
                    m_blockSize > kLargestIndexBlock || m_blockSize % m_io.SectorSize() != 0)) {
        return Fail("%s: The index block size of the root is not supported: %d.", m_blockSize);
    }
    CollectEntries(EntriesOf(header));
    return true;
}

// The pieces of $INDEX_ALLOCATION may lie in several records; each one's runs count from its own VCN.
bool CNtfsGetRootDir::GetIndexAllocationRuns(CMftFile& root) {
    for (ByteView attribute = root.FindFirstAttribute(); !attribute.empty();
         attribute = root.FindNextAttribute()) {
        if (AttributeTypeOf(attribute) != AttributeType::kIndexAllocation || IsResident(attribute) ||
            !IsI30(attribute)) {
            continue;
        }
        CDataRunList runs;
        if (!runs.Init(attribute) || !runs.Decode()) {
            return Fail("%s: Failed to initialize DataRun List, FrNumber:%I64d, AttrCode:0x%X.", kRootRecord,
                        AttributeType::kIndexAllocation);
        }
        const uint64_t first = attribute.Get(AttributeHeader::kStartingVcn);
        for (DataRun run : runs.Runs()) {
            run.vcn += first;
            m_allocation.push_back(run);
        }
    }
    std::sort(m_allocation.begin(), m_allocation.end(),
              [](const DataRun& a, const DataRun& b) { return a.vcn < b.vcn; });
    return true;
}

// Blocks that the bitmap does not mark are free, whatever they still hold.
bool CNtfsGetRootDir::ReadIndexBitmap(CMftFile& root) {
    for (ByteView attribute = root.FindFirstAttribute(); !attribute.empty();
         attribute = root.FindNextAttribute()) {
        if (AttributeTypeOf(attribute) != AttributeType::kBitmap || !IsI30(attribute)) continue;
        if (IsResident(attribute)) {
            const ByteView value = ResidentValue(attribute);
            m_bitmap.assign(value.begin(), value.end());
            return true;
        }
        // One bit a block: a bitmap larger than the volume has blocks is not believed.
        CDataRunList runs;
        const uint64_t size = attribute.Get(AttributeHeader::kRealSize);
        if (!runs.Init(attribute) || !runs.Decode() || size > CeilDiv(m_volumeBytes / m_blockSize, 8))
            return Fail("%s: The bitmap of the root's index is damaged.");
        m_bitmap.resize(size);
        const auto read = ReadMftBytes(m_io, runs.Runs(), m_sectorsPerCluster, 0, m_bitmap);
        if (!read || *read < size) return Fail("%s: Failed to read the bitmap of the root's index.");
        return true;
    }
    return Fail("%s: The root's index has no bitmap.");
}

bool CNtfsGetRootDir::ReadIndexAllocation() {
    if (m_allocation.empty()) return true;
    const uint64_t clusterBytes = uint64_t{m_sectorsPerCluster} * m_io.SectorSize();
    if (clusterBytes == 0) return Fail("%s: The cluster size invalid.");
    const uint64_t mapped = (m_allocation.back().vcn + m_allocation.back().count) * clusterBytes;
    const uint64_t blocks = std::min<uint64_t>(mapped / m_blockSize, uint64_t{8} * m_bitmap.size());
    Bytes block(m_blockSize);
    for (uint64_t index = 0; index < blocks; ++index) {
        if ((m_bitmap[index / 8] >> (index % 8) & 1) == 0) continue;
        const auto read = ReadMftBytes(m_io, m_allocation, m_sectorsPerCluster, index * m_blockSize, block);
        if (!read || *read != block.size()) {
            const DataRun* run = FindRunHolding(m_allocation, index * m_blockSize / clusterBytes);
            return Fail("%s: Failed to read sector: %I64d", run ? run->lcn * m_sectorsPerCluster : -1);
        }
        ParseIndexBuffer(block);
        if (index % 64 == 63 && Cancelled()) return false;
    }
    return true;
}

void CNtfsGetRootDir::ParseIndexBuffer(MutableByteView block) {
    if (block.Text(IndexBlock::kMagic) != IndexBlock::kMagicValue || !RestoreIndexBlock(block)) return;
    CollectEntries(EntriesOf(block.From(IndexBlock::kHeader)));
}

// Entries are whole inside the bytes given, or the walk ends.
void CNtfsGetRootDir::CollectEntries(ByteView entries) {
    for (uint64_t at = 0;;) {
        const ByteView entry = entries.Sub(at, entries.From(at).Get(IndexEntry::kLength));
        if (entry.size() < IndexEntry::kKey || (entry.Get(IndexEntry::kFlags) & IndexEntry::kLast) != 0)
            return;
        const uint64_t record = entry.Get(IndexEntry::kFileReference) & kRecordNumberMask;
        if (record >= kFirstUserRecord && m_seen.insert(record).second) m_children.push_back(record);
        at += entry.size();
    }
}

// The records are read in ascending order, so that the reader's window takes each once; the items
// come out in the order of the index.
bool CNtfsGetRootDir::ListChildren() {
    std::vector<uint64_t> ascending = m_children;
    std::sort(ascending.begin(), ascending.end());
    std::vector<std::optional<RootName>> names(ascending.size());
    for (size_t index = 0; index < ascending.size(); ++index) {
        if (Cancelled()) return false;
        CMftFile record(m_disk, m_start, m_sectorsPerCluster, m_mft.RecordSize());
        // A record that does not read names nothing; the other children are still listed.
        if (!m_mft.ReadFileRecord(ascending[index], record)) {
            Log("%s: Failed to read the file record, FrNumber:%I64d.", ascending[index]);
            continue;
        }
        // An entry may outlive its file: only a record in use names a child.
        if (!record.IsValid() ||
            (record.GetBuffer().Get(FileRecordHeader::kFlags) & RecordFlag::kInUse) == 0) {
            continue;
        }
        names[index] = NameInRoot(record);
    }
    for (const uint64_t child : m_children) {
        const auto& name =
            names[std::lower_bound(ascending.begin(), ascending.end(), child) - ascending.begin()];
        if (!name || name->name.empty()) continue;
        auto item = std::make_unique<RootDirItem>();
        CopyText(item->name, name->name);
        item->isDirectory = name->isDirectory ? 1 : 0;
        m_out->push_back(item.get());
        static_cast<void>(item.release());  // the list owns it now
    }
    return true;
}

}  // namespace lostpart
