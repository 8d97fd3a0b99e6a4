// The operations that write NTFS volumes: format, label and the dirty flag.
#include <cstring>

#include "Ntfs/NtfsDisk.h"
#include "Sweep.h"
#include "lostpart/ntfs.h"
#include "support/Command.h"

namespace lostpart::test {
namespace {

constexpr NtfsGeometry kGeometry{512, 4096};
constexpr uint64_t kVolumeBytes = 16 * kMiB;

// Both of ntfs-3g's checkers accept the volume, which lies at the given byte of the disk.
testing::AssertionResult Accepted(const Image& volume) {
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"ntfsfix", "-n", volume.Path()},
          std::vector<std::string>{"ntfsresize", "--info", "--force", "--no-action", volume.Path()}}) {
        const CommandResult check = RunCommand(words);
        if (check.exitCode != 0) return testing::AssertionFailure() << words[0] << ": " << check.output;
    }
    return testing::AssertionSuccess();
}

// A volume made by mkntfs with a few files of their own content, on a disk with a pattern around it.
class NtfsScene : public Scene {
public:
    NtfsScene() {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            Bytes content = RandomBytes(seed == 1 ? 70000 : 300 * seed, seed);  // one not resident
            const uint64_t record =
                ntfs3g::WriteFile(m_ntfs.volume.Path(), "file" + std::to_string(seed), content);
            m_files.emplace_back(record, std::move(content));
        }
        m_ntfs.Refresh();
    }

    const Image& Disk() const override { return m_ntfs.disk; }
    uint32_t SectorSize() const override { return m_ntfs.sectorSize; }
    std::vector<Extent> Writable() const override { return {{kMiB, kVolumeBytes}}; }
    testing::AssertionResult Done(const Image& disk) const override { return SoundWithFiles(disk); }
    testing::AssertionResult SourceIntact(const Image& disk) const override { return SoundWithFiles(disk); }

protected:
    uint64_t Start() const { return m_ntfs.start; }
    uint64_t Sectors() const { return m_ntfs.VolumeSectors(); }

    testing::AssertionResult SoundWithFiles(const Image& disk) const {
        const Image volume = disk.Extract(kMiB, kVolumeBytes);
        if (auto accepted = Accepted(volume); !accepted) return accepted;
        for (const auto& [record, content] : m_files) {
            if (ntfs3g::ReadData(volume.Path(), record) != content)
                return testing::AssertionFailure() << "the data of record " << record << " differs";
        }
        return testing::AssertionSuccess();
    }

    const NtfsDisk m_ntfs{kGeometry, kVolumeBytes};
    std::vector<std::pair<uint64_t, Bytes>> m_files;
};

class FormatScene final : public NtfsScene {
public:
    int Run(RecordingProgress& host) override {
        NtfsFormatParam param{};
        param.startSector = Start();
        param.sectors = Sectors();
        param.hiddenSectors = static_cast<uint32_t>(Start());
        std::memcpy(param.label, u"Fresh", 5 * sizeof(char16_t));
        param.sectorsPerCluster = kGeometry.clusterSize / kGeometry.sectorSize;
        param.heads = 255;
        param.sectorsPerTrack = 63;
        return static_cast<int>(GetNtfsStd()->Format(&param, &host));
    }
    // A fresh volume takes a file and gives it back.
    testing::AssertionResult Done(const Image& disk) const override {
        const Image volume = disk.Extract(kMiB, kVolumeBytes);
        if (auto accepted = Accepted(volume); !accepted) return accepted;
        const Bytes content = RandomBytes(50000, 9);
        const uint64_t record = ntfs3g::WriteFile(volume.Path(), "new", content);
        if (ntfs3g::ReadData(volume.Path(), record) != content)
            return testing::AssertionFailure() << "new file";
        return Accepted(volume);
    }
    // What was there is to be replaced: a stopped format owes nothing to it.
    testing::AssertionResult SourceIntact(const Image&) const override { return testing::AssertionSuccess(); }
};

class LabelScene final : public NtfsScene {
public:
    bool Polls() const override { return false; }
    int Run(RecordingProgress&) override { return GetNtfsStd()->SetLabel(0, Start(), TEXT("Renamed")); }
};

// The dirty flag lives in $Volume's information beside the version, which the write must keep.
class DirtyScene final : public NtfsScene {
public:
    bool Polls() const override { return false; }
    int Run(RecordingProgress&) override { return GetNtfsStd()->SetDirtyFlag(0, Start(), 1); }
};

const SceneRow kNtfsRows[] = {
    {"NtfsFormat", [] { return std::make_unique<FormatScene>(); }},
    {"NtfsLabel", [] { return std::make_unique<LabelScene>(); }},
    {"NtfsDirtyFlag", [] { return std::make_unique<DirtyScene>(); }},
};

INSTANTIATE_TEST_SUITE_P(Ntfs, SweepTest, testing::ValuesIn(kNtfsRows), RowName);

}  // namespace
}  // namespace lostpart::test
