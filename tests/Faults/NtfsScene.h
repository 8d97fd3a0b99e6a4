// An NTFS volume made by mkntfs with a few files put in through ntfs-3g, on a disk with a pattern
// around it and room for a copy or a larger volume behind it.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "Ntfs/Records/FileRecord.h"
#include "Sweep.h"
#include "lostpart/ntfs.h"
#include "support/Command.h"
#include "support/Ntfs3g.h"

namespace lostpart::test {

inline constexpr uint32_t kNtfsSector = 512;
inline constexpr uint32_t kNtfsCluster = 4096;
inline constexpr uint64_t kNtfsAt = kMiB;

// Both of ntfs-3g's checkers accept the volume.
inline testing::AssertionResult NtfsAccepted(const Image& volume) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"ntfsfix", "-n", volume.Path()},
          std::vector<std::string>{"ntfsresize", "--info", "--force", "--no-action", volume.Path()}}) {
        const CommandResult check = RunCommand(words);
        if (check.exitCode != 0) return testing::AssertionFailure() << words[0] << ": " << check.output;
    }
    return testing::AssertionSuccess();
}

class NtfsScene : public Scene {
public:
    explicit NtfsScene(uint64_t volumeBytes = 16 * kMiB)
        : m_volumeBytes(volumeBytes), m_volume(volumeBytes), m_disk(kNtfsAt + 2 * volumeBytes + kMiB) {
        const std::string path = m_volume.Path();
        ntfs3g::MakeVolume(path, kNtfsSector, kNtfsCluster, Start());
        // Resident, in clusters, in many pieces, and beside a directory of empty files.
        m_files.push_back(ntfs3g::WriteFile(path, "small", RandomBytes(300, 1)));
        m_files.push_back(ntfs3g::WriteFile(path, "random", RandomBytes(70000, 2)));
        m_files.push_back(ntfs3g::WriteFragmentedFile(path, "fragmented", 24));
        ntfs3g::MakeDirectoryAndFiles(path, "folder", 12);
        m_files.push_back(ntfs3g::WriteFile(path, "late", RandomBytes(300 * kKiB, 3)));
        for (const uint64_t record : m_files) m_contents.push_back(ntfs3g::ReadData(path, record));
        m_disk.FillWithPattern();
        m_disk.Insert(kNtfsAt, m_volume);
    }

    const Image& Disk() const override { return m_disk; }
    uint32_t SectorSize() const override { return kNtfsSector; }
    std::vector<Extent> Writable() const override {
        return {{kNtfsAt, m_volumeBytes}, {ResultAt(), ResultBytes()}};
    }
    testing::AssertionResult Done(const Image& disk, std::optional<Extent> unreadable) const override {
        return SoundWithFiles(disk, ResultAt(), ResultBytes(), unreadable);
    }
    testing::AssertionResult SourceIntact(const Image& disk) const override {
        return SoundWithFiles(disk, kNtfsAt, m_volumeBytes);
    }

protected:
    // Where the volume lies when the operation is done, in bytes.
    virtual uint64_t ResultAt() const { return kNtfsAt; }
    virtual uint64_t ResultBytes() const { return m_volumeBytes; }

    // What the caller of the operation adds to its result.
    virtual void FinishAsTheCaller(const Image&) const {}

    static uint64_t Start() { return kNtfsAt / kNtfsSector; }
    uint64_t Sectors() const { return m_volumeBytes / kNtfsSector; }

    // What a resize and a resize-move are told of the volume and its new size.
    NtfsResizeParam ResizeParam(uint64_t newBytes) const {
        NtfsResizeParam param{};
        param.startSector = Start();
        param.oldSectors = param.volumeSectors = Sectors();
        param.newSectors = newBytes / kNtfsSector;
        param.sectorsPerCluster = kNtfsCluster / kNtfsSector;
        param.source = INVALID_HANDLE_VALUE;
        return param;
    }

    testing::AssertionResult SoundWithFiles(const Image& disk, uint64_t at, uint64_t bytes,
                                            std::optional<Extent> unreadable = std::nullopt) const {
        const Image volume = disk.Extract(at, bytes);
        if (at == ResultAt()) FinishAsTheCaller(volume);
        if (auto accepted = NtfsAccepted(volume); !accepted) return accepted;
        for (size_t index = 0; index < m_files.size(); ++index) {
            const Bytes data = ntfs3g::ReadData(volume.Path(), m_files[index]);
            if (data != m_contents[index] && !(unreadable && OnlyUnreadableLost(index, data, *unreadable)))
                return testing::AssertionFailure() << "the data of record " << m_files[index] << " differs";
        }
        return testing::AssertionSuccess();
    }

    // Every cluster of the file that differs lay where the disk did not read, and holds zeros now.
    bool OnlyUnreadableLost(size_t index, ByteView data, Extent unreadable) const {
        const ByteView expected = m_contents[index];
        if (data.size() != expected.size()) return false;
        const auto runs = ntfs3g::ReadRuns(m_volume.Path(), m_files[index], AttributeType::kData);
        for (uint64_t offset = 0; offset < data.size(); offset += kNtfsCluster) {
            const uint64_t length = std::min<uint64_t>(kNtfsCluster, data.size() - offset);
            if (std::ranges::equal(data.Sub(offset, length), expected.Sub(offset, length))) continue;
            const uint64_t vcn = offset / kNtfsCluster;
            const auto run = std::ranges::find_if(runs, [&](const DataRun& r) {
                return !r.IsSparse() && r.vcn <= vcn && vcn < r.vcn + r.count;
            });
            if (run == runs.end() || !data.Sub(offset, length).IsZero()) return false;
            const uint64_t source =
                kNtfsAt + (static_cast<uint64_t>(run->lcn) + vcn - run->vcn) * kNtfsCluster;
            if (!unreadable.Meets(source, kNtfsCluster)) return false;
        }
        return true;
    }

    uint64_t m_volumeBytes;
    Image m_volume;  // as it was put on the disk, for where each file lay
    Image m_disk;
    std::vector<uint64_t> m_files;
    std::vector<Bytes> m_contents;
};

}  // namespace lostpart::test
