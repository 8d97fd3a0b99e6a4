// The operations that write FAT volumes: format, label, dirty flag, and the mover.
#include "Base/Text.h"
#include "FatScene.h"
#include "lostpart/fat.h"

namespace lostpart::test {
namespace {

// Formats over a volume that already holds files, at the same place and size. The shape therefore
// sets both what was there before and the cluster size asked of the formatter.
class FormatScene final : public FatScene {
public:
    FormatScene(const FatVolumeShape& shape, FatType type) : FatScene(shape), m_type(type) {}
    int Run(RecordingProgress& host) override {
        FatFormatParam param{};
        param.startSector = Start();
        param.totalSectors = Sectors();
        // The hidden sectors are those ahead of the volume, so their number equals its start
        // sector on this disk.
        param.hiddenSectors = static_cast<uint32_t>(Start());
        CopyText(param.label, TEXT("FRESH"));
        param.fatType = m_type;
        param.sectorsPerCluster = static_cast<uint16_t>(m_shape.sectorsPerCluster);
        param.heads = 255;
        param.sectorsPerTrack = 63;
        return GetFatStd()->Format(&param, &host);
    }
    // A fresh format has none of the scene's files, so the check is that fsck.fat accepts the
    // volume and that new files can be put in.
    testing::AssertionResult Done(const Image& disk, std::optional<Extent>) const override {
        return SoundAt(disk, kStartBytes, false);
    }
    // What was there is to be replaced: a stopped format owes nothing to it.
    testing::AssertionResult SourceIntact(const Image&) const override { return testing::AssertionSuccess(); }

private:
    FatType m_type;
};

// Changes the label of a volume with files; the inherited check then makes sure that the files are
// still whole.
class LabelScene final : public FatScene {
public:
    explicit LabelScene(const FatVolumeShape& shape) : FatScene(shape) {}
    // SetLabel is given no progress host, so there is nothing through which it could ask about a
    // cancel.
    bool Polls() const override { return false; }
    int Run(RecordingProgress&) override { return GetFatStd()->SetLabel(0, Start(), TEXT("RENAMED")); }
    // The label is the new one, as mtools reads it from the root directory.
    testing::AssertionResult Done(const Image& disk, std::optional<Extent> unreadable) const override {
        const Image volume = disk.Extract(kStartBytes, m_shape.size);
        // The variable makes mtools skip its own checks of the boot sector, so that the label
        // alone decides here.
        const std::string label =
            MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mlabel", "-s", "-i", volume.Path(), "::"});
        if (label.find("Volume label is RENAMED") == std::string::npos)
            return testing::AssertionFailure() << "the label: " << label;
        // The label by itself is not enough: the base class still has fsck.fat check the volume
        // and compares the files.
        return FatScene::Done(disk, unreadable);
    }
};

// Sets the dirty flag and expects the rest of the volume to stay as it was.
class DirtyScene final : public FatScene {
public:
    explicit DirtyScene(const FatVolumeShape& shape) : FatScene(shape) {}
    bool Polls() const override { return false; }
    int Run(RecordingProgress&) override { return GetFatStd()->SetDirtyFlag(0, Start(), 1); }
    // fsck.fat sees the flag, and finds nothing else amiss.
    testing::AssertionResult Done(const Image& disk, std::optional<Extent> unreadable) const override {
        const Image volume = disk.Extract(kStartBytes, m_shape.size);
        // The exit code is left aside, since a set flag is itself something for fsck.fat to
        // report; the text decides. With -n the flag is not cleared.
        const CommandResult check = RunCommand({"fsck.fat", "-n", volume.Path()});
        if (check.output.find("Dirty bit is set") == std::string::npos)
            return testing::AssertionFailure() << "the flag is not set: " << check.output;
        return FatScene::Done(disk, unreadable);
    }
};

// The mover, over itself towards the start or to a place apart behind the volume.
class MoveScene final : public FatScene {
public:
    MoveScene(const FatVolumeShape& shape, bool apart) : FatScene(shape), m_apart(apart) {}
    int Run(RecordingProgress& host) override {
        FatCpyParam param{};
        param.source = INVALID_HANDLE_VALUE;
        param.sourceStart = Start();
        param.sectors = Sectors();
        // Source and target lie on the same disk, and ResultAt also tells the inherited check
        // where to look for the moved volume.
        param.targetStart = ResultAt() / m_shape.sectorSize;
        param.setHiddenSectors = 1;
        param.cancelable = 1;
        return GetFatStd()->Copy(&param, &host, 0);
    }
    // A copy to a place apart must leave its source untouched, while a move over itself has to
    // write there.
    std::optional<Extent> ReadOnlySource() const override {
        if (!m_apart) return std::nullopt;
        return Extent{kStartBytes, m_shape.size};
    }
    // Once the target overlaps the source, a move stopped halfway may already have overwritten
    // part of it.
    bool CancelMayChangeSource() const override { return !m_apart; }

private:
    // Less than the FATs' length apart, so that the target's FATs lie over the source's.
    uint64_t ResultAt() const override {
        // Eight sectors towards the start: from sector 2048 to 2040 with 512-byte sectors, from
        // 256 to 248 with 4096-byte ones.
        return m_apart ? kStartBytes + m_shape.size : kStartBytes - 8 * uint64_t{m_shape.sectorSize};
    }

    bool m_apart;
};

const FatVolumeShape kFat12{"Fat12", 12, 512, 4 * kMiB};
// The cluster size is given here because FormatScene passes it on to the formatter. Clusters of 2
// KiB make fewer than 2048 of them in 4 MiB, within FAT12's limit of 4084.
const FatVolumeShape kFat12Formatted{"Fat12Formatted", 12, 512, 4 * kMiB, 4};
// 20 MiB in clusters of 2 KiB gives about 10000 of them, which lies in the range of FAT16, from
// 4085 to 65524.
const FatVolumeShape kFat16Formatted{"Fat16Formatted", 16, 512, 20 * kMiB,
                                     4};  // the formatter's least is 16 MiB
const FatVolumeShape kFat16Sectors4096{"Fat16Sectors4096", 16, 4096, 64 * kMiB};

// A row pairs a test name with a function that builds the scene, so volumes are made when a row's
// function is called and not when the table is set up.
const SceneRow kFatRows[] = {
    {"FatFormatFat16", [] { return std::make_unique<FormatScene>(kFat16Formatted, kFatType16); }},
    {"FatFormatFat12", [] { return std::make_unique<FormatScene>(kFat12Formatted, kFatType12); }},
    {"FatLabelFat12", [] { return std::make_unique<LabelScene>(kFat12); }},
    {"FatLabelFat32", [] { return std::make_unique<LabelScene>(kFat32); }},
    {"FatMoveSectors4096", [] { return std::make_unique<MoveScene>(kFat16Sectors4096, false); }},
    {"FatFormat", [] { return std::make_unique<FormatScene>(kFat32, kFatType32); }},
    {"FatLabel", [] { return std::make_unique<LabelScene>(kFat16); }},
    {"FatDirtyFlag", [] { return std::make_unique<DirtyScene>(kFat32); }},
    {"FatMoveOverItself", [] { return std::make_unique<MoveScene>(kFat32, false); }},
    {"FatCopyApart", [] { return std::make_unique<MoveScene>(kFat32, true); }},
};

// The sweep itself comes from SweepTest; a new operation needs a scene and a row above.
INSTANTIATE_TEST_SUITE_P(Fat, SweepTest, testing::ValuesIn(kFatRows), RowName);

}  // namespace
}  // namespace lostpart::test
