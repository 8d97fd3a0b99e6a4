#include "Fat/FatRootDir.h"

#include <array>
#include <memory>

#include "Fat/DirEntry.h"
#include "Include/DiskIO.h"

namespace lostpart {
namespace {

constexpr size_t kMaxNameLength = 259;
constexpr uint64_t kReadBytes = kMiB;

// The entries of a directory, run after run, as items: a long name may begin in one run and end in
// the next.
class DirectoryWalk {
public:
    explicit DirectoryWalk(std::vector<RootDirItem*>& out) : m_out(out) {}

    // False when the entry ends the run's entries.
    bool Take(ByteView entry) {
        const uint8_t first = entry.Get(DirEntry::kFirstByte);
        const uint8_t attributes = entry.Get(DirEntry::kAttributes);
        if (first == DirEntry::kFree) return false;
        if (first == DirEntry::kDeleted || attributes == DirEntry::kVolumeLabel) return true;
        if (m_shortEntryDue) {
            // The short entry of a long name that ended with the previous run.
            m_shortEntryDue = false;
            MarkDirectory(attributes);
            return true;
        }
        if (m_expected == 0) {
            m_out.push_back(new RootDirItem{});
            m_item = m_out.back();
        }
        if (attributes != DirEntry::kLongName) {
            MarkDirectory(attributes);
            SetShortName(entry);
            return true;
        }
        if (m_expected == 0 && (first & DirEntry::kLastLongEntry) && (first & DirEntry::kOrderMask) != 0) {
            m_expected = first & DirEntry::kOrderMask;
            m_collected.clear();
        }
        if (m_expected == 0) return true;  // a stray long-name entry: the item keeps an empty name
        std::array<uint8_t, DirEntry::kSize> copy{};
        std::copy(entry.begin(), entry.end(), copy.begin());
        m_collected.push_back(copy);
        if (m_collected.size() == m_expected) {
            SetLongName();
            m_expected = 0;
            m_shortEntryDue = true;
        }
        return true;
    }

private:
    void MarkDirectory(uint8_t attributes) {
        if (attributes & DirEntry::kDirectory) m_item->isDirectory = 1;
    }

    void SetShortName(ByteView entry) {
        const auto part = [&](Region region) {
            const std::string_view text = entry.Text(region);
            return text.substr(0, text.find(' '));
        };
        std::string name(part(DirEntry::kBase));
        if (const auto extension = part(DirEntry::kExtension); !extension.empty()) {
            name += '.';
            name += extension;
        }
        CopyText(m_item->name, Widen(UpToNul(std::string_view(name))));
    }

    // The last entry on the disk holds the first part of the name.
    void SetLongName() {
        WString name;
        for (auto entry = m_collected.rbegin(); entry != m_collected.rend(); ++entry) {
            const ByteView bytes(*entry);
            bool ended = false;
            for (const Region part : DirEntry::kNameParts) {
                for (size_t at = 0; at < part.size && !ended; at += 2) {
                    const auto unit = bytes.Get(Field<uint16_t>{part.offset + at});
                    if (unit == 0)
                        ended = true;
                    else
                        name.push_back(static_cast<WCHAR>(unit));
                }
            }
        }
        CopyText(m_item->name, WStringView(name).substr(0, kMaxNameLength));
    }

    std::vector<RootDirItem*>& m_out;
    RootDirItem* m_item = nullptr;
    std::vector<std::array<uint8_t, DirEntry::kSize>> m_collected;
    size_t m_expected = 0;  // entries of the long name being collected; 0 for none
    bool m_shortEntryDue = false;
};

}  // namespace

int CFatGetRootDir::GetRootDir(uint32_t disk, uint64_t start, std::vector<RootDirItem*>* out,
                               int (*cancel)()) {
    m_out = out;
    m_cancel = cancel;
    m_disk = disk;
    m_start = start;
    if (Cancelled()) return 0;
    if (!m_chain.Init(disk, start)) return Fail("%s: Failed to init ClusList.");
    if (Cancelled()) return 0;
    const FatDbrInfo& info = m_chain.Volume();
    m_dataStart = start + info.reservedSectors + uint64_t{info.fatCount} * info.fatSectors;
    if (m_chain.GetClusterCount(info.rootCluster) == 0) return Fail("%s: Get cluster list error.");
    if (Cancelled()) return 0;

    std::vector<ClusRun> runs;
    runs.reserve(m_chain.Chain().size());
    for (const uint32_t cluster : m_chain.Chain()) runs.push_back({cluster, 1});
    MergeClusRuns(runs);
    if (Cancelled()) return 0;

    if (!ReadRootEntries(runs)) return 0;
    m_chain.FreeFatWindow();
    return 1;
}

bool CFatGetRootDir::Cancelled() const {
    if (!m_cancel || !m_cancel()) return false;
    Log("%s: Cancel Getting root dir.");
    return true;
}

int CFatGetRootDir::ReadRootEntries(const std::vector<ClusRun>& runs) {
    CDiskIO disk;
    if (!disk.Open(m_disk, m_dataStart)) return Fail("%s: Open disk failed.");
    const uint64_t sectorsPerCluster = m_chain.Volume().sectorsPerCluster;
    const uint64_t pieceSectors = std::max<uint64_t>(1, kReadBytes / disk.SectorSize());
    Bytes buffer(pieceSectors * disk.SectorSize());
    DirectoryWalk walk(*m_out);
    for (const ClusRun& run : runs) {
        if (Cancelled()) return 0;
        const uint64_t first = (run.first - 2) * sectorsPerCluster;
        const uint64_t sectors = run.count * sectorsPerCluster;
        bool walking = true;
        for (uint64_t done = 0; walking && done < sectors; done += pieceSectors) {
            const uint64_t length = std::min(pieceSectors, sectors - done);
            const MutableByteView piece = MutableByteView(buffer).Sub(0, length * disk.SectorSize());
            if (!disk.Read(piece, first + done)) return Fail("%s: Failed to read sector!");
            for (uint64_t at = 0; walking && at + DirEntry::kSize <= piece.size(); at += DirEntry::kSize)
                walking = walk.Take(ByteView(piece).Sub(at, DirEntry::kSize));
        }
    }
    return 1;
}

}  // namespace lostpart
