// The operations that write FAT volumes: format, label, dirty flag, and the mover.
#include "Base/Text.h"
#include "FatScene.h"
#include "lostpart/fat.h"

namespace lostpart::test {
namespace {

class FormatScene final : public FatScene {
public:
    FormatScene() : FatScene(kFat32) {}
    int Run(RecordingProgress& host) override {
        FatFormatParam param{};
        param.startSector = Start();
        param.totalSectors = Sectors();
        param.hiddenSectors = static_cast<uint32_t>(Start());
        CopyText(param.label, TEXT("FRESH"));
        param.fatType = kFatType32;
        param.sectorsPerCluster = 1;
        param.heads = 255;
        param.sectorsPerTrack = 63;
        return GetFatStd()->Format(&param, &host);
    }
    testing::AssertionResult Done(const Image& disk, std::optional<Extent>) const override {
        return SoundAt(disk, kStartBytes, false);
    }
    // What was there is to be replaced: a stopped format owes nothing to it.
    testing::AssertionResult SourceIntact(const Image&) const override { return testing::AssertionSuccess(); }
};

class LabelScene final : public FatScene {
public:
    LabelScene() : FatScene(kFat16) {}
    bool Polls() const override { return false; }
    int Run(RecordingProgress&) override { return GetFatStd()->SetLabel(0, Start(), TEXT("RENAMED")); }
};

class DirtyScene final : public FatScene {
public:
    DirtyScene() : FatScene(kFat16) {}
    bool Polls() const override { return false; }
    int Run(RecordingProgress&) override { return GetFatStd()->SetDirtyFlag(0, Start(), 1); }
};

// The mover, over itself towards the start or to a place apart behind the volume.
class MoveScene final : public FatScene {
public:
    explicit MoveScene(bool apart) : FatScene(kFat32), m_apart(apart) {}
    int Run(RecordingProgress& host) override {
        FatCpyParam param{};
        param.source = INVALID_HANDLE_VALUE;
        param.sourceStart = Start();
        param.sectors = Sectors();
        param.targetStart = ResultAt() / m_shape.sectorSize;
        param.setHiddenSectors = 1;
        param.cancelable = 1;
        return GetFatStd()->Copy(&param, &host, 0);
    }
    std::optional<Extent> ReadOnlySource() const override {
        if (!m_apart) return std::nullopt;
        return Extent{kStartBytes, m_shape.size};
    }
    bool CancelMayChangeSource() const override { return !m_apart; }

private:
    // Less than the FATs' length apart, so that the target's FATs lie over the source's.
    uint64_t ResultAt() const override {
        return m_apart ? kStartBytes + m_shape.size : kStartBytes - 8 * uint64_t{m_shape.sectorSize};
    }

    bool m_apart;
};

const SceneRow kFatRows[] = {
    {"FatFormat", [] { return std::make_unique<FormatScene>(); }},
    {"FatLabel", [] { return std::make_unique<LabelScene>(); }},
    {"FatDirtyFlag", [] { return std::make_unique<DirtyScene>(); }},
    {"FatMoveOverItself", [] { return std::make_unique<MoveScene>(false); }},
    {"FatCopyApart", [] { return std::make_unique<MoveScene>(true); }},
};

INSTANTIATE_TEST_SUITE_P(Fat, SweepTest, testing::ValuesIn(kFatRows), RowName);

}  // namespace
}  // namespace lostpart::test
