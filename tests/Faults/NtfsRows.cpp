// The operations that write NTFS volumes: format, label and the dirty flag.
#include <cstring>

#include "NtfsScene.h"

namespace lostpart::test {
namespace {

class FormatScene final : public NtfsScene {
public:
    int Run(RecordingProgress& host) override {
        NtfsFormatParam param{};
        param.startSector = Start();
        param.sectors = Sectors();
        param.hiddenSectors = static_cast<uint32_t>(Start());
        std::memcpy(param.label, u"Fresh", 5 * sizeof(char16_t));
        param.sectorsPerCluster = kNtfsCluster / kNtfsSector;
        param.heads = 255;
        param.sectorsPerTrack = 63;
        return static_cast<int>(GetNtfsStd()->Format(&param, &host));
    }
    // A fresh volume takes a file and gives it back.
    testing::AssertionResult Done(const Image& disk, std::optional<Extent>) const override {
        const Image volume = disk.Extract(kNtfsAt, m_volumeBytes);
        if (auto accepted = NtfsAccepted(volume); !accepted) return accepted;
        const Bytes content = RandomBytes(50000, 9);
        const uint64_t record = ntfs3g::WriteFile(volume.Path(), "new", content);
        if (ntfs3g::ReadData(volume.Path(), record) != content)
            return testing::AssertionFailure() << "new file";
        return NtfsAccepted(volume);
    }
    // What was there is to be replaced: a stopped format owes nothing to it.
    testing::AssertionResult SourceIntact(const Image&) const override { return testing::AssertionSuccess(); }
};

class LabelScene final : public NtfsScene {
public:
    bool Polls() const override { return false; }
    int Run(RecordingProgress&) override { return GetNtfsStd()->SetLabel(0, Start(), TEXT("Renamed")); }
    // The label is the new one, as ntfs-3g reads it.
    testing::AssertionResult Done(const Image& disk, std::optional<Extent> unreadable) const override {
        const Image volume = disk.Extract(kNtfsAt, m_volumeBytes);
        const std::string label = MustRun({"ntfslabel", "--force", volume.Path()});
        if (label != "Renamed\n") return testing::AssertionFailure() << "the label: " << label;
        return NtfsScene::Done(disk, unreadable);
    }
};

// The dirty flag lives in $Volume's information beside the version, which the write must keep.
class DirtyScene final : public NtfsScene {
public:
    bool Polls() const override { return false; }
    int Run(RecordingProgress&) override { return GetNtfsStd()->SetDirtyFlag(0, Start(), 1); }
    // ntfsresize, unless forced, refuses a volume whose flag is set.
    testing::AssertionResult Done(const Image& disk, std::optional<Extent> unreadable) const override {
        const Image volume = disk.Extract(kNtfsAt, m_volumeBytes);
        const CommandResult check = RunCommand({"ntfsresize", "--info", "--no-action", volume.Path()});
        if (check.output.find("Volume is scheduled for check") == std::string::npos)
            return testing::AssertionFailure() << "the flag is not set: " << check.output;
        return NtfsScene::Done(disk, unreadable);
    }
};

const SceneRow kNtfsRows[] = {
    {"NtfsFormat", [] { return std::make_unique<FormatScene>(); }},
    {"NtfsLabel", [] { return std::make_unique<LabelScene>(); }},
    {"NtfsDirtyFlag", [] { return std::make_unique<DirtyScene>(); }},
};

INSTANTIATE_TEST_SUITE_P(Ntfs, SweepTest, testing::ValuesIn(kNtfsRows), RowName);

}  // namespace
}  // namespace lostpart::test
