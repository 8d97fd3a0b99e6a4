// The operations that write FAT volumes: format, label, dirty flag, and the mover.
#include "Base/Text.h"
#include "Fat/FatChecker.h"
#include "Fat/FatVolume.h"
#include "Sweep.h"
#include "lostpart/fat.h"

namespace lostpart::test {
namespace {

struct FatFile {
    const char* name;
    size_t size;
    uint64_t seed;
};

// More than one cluster, less than one, and an empty file.
const FatFile kFiles[] = {{"ALPHA.BIN", 70000, 1}, {"BETA.TXT", 3000, 2}, {"EMPTY.DAT", 0, 3}};

// The volume is sound by fsck.fat and gives back every file as mtools put it in.
testing::AssertionResult SoundWithFiles(const Image& volume, bool withFiles = true) {
    if (auto check = FsckAccepts(volume); !check) return check;
    if (!withFiles) return TakesFiles(volume, 2, 5000);
    const TempFolder folder;
    for (const FatFile& file : kFiles) {
        const CommandResult out =
            RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i", volume.Path(),
                        std::string("::") + file.name, folder.Path(file.name)});
        if (out.exitCode != 0) return testing::AssertionFailure() << file.name << ": " << out.output;
        const Image content(file.size);
        if (file.size) content.Write(0, RandomBytes(file.size, file.seed));
        if (RunCommand({"cmp", content.Path(), folder.Path(file.name)}).exitCode != 0)
            return testing::AssertionFailure() << file.name << " differs";
    }
    return testing::AssertionSuccess();
}

constexpr uint64_t kStartBytes = FatVolume::kStartBytes;

// A disk with a volume at 1 MiB and room for another behind it; all but the volume holds a pattern.
class FatScene : public Scene {
public:
    explicit FatScene(const FatVolumeShape& shape)
        : m_shape(shape), m_disk(kStartBytes + 2 * shape.size + kStartBytes) {
        const FatVolume volume(shape);
        for (const FatFile& file : kFiles) volume.Put(file.name, file.size, file.seed);
        m_disk.FillWithPattern();
        m_disk.Insert(kStartBytes, volume.File());
    }

    const Image& Disk() const override { return m_disk; }
    uint32_t SectorSize() const override { return m_shape.sectorSize; }
    std::vector<Extent> Writable() const override { return {{kStartBytes, m_shape.size}}; }
    testing::AssertionResult Done(const Image& disk) const override { return SoundAt(disk, kStartBytes); }
    testing::AssertionResult SourceIntact(const Image& disk) const override {
        return SoundAt(disk, kStartBytes);
    }

protected:
    uint64_t Start() const { return kStartBytes / m_shape.sectorSize; }
    uint64_t Sectors() const { return m_shape.size / m_shape.sectorSize; }
    testing::AssertionResult SoundAt(const Image& disk, uint64_t at, bool withFiles = true) const {
        return SoundWithFiles(disk.Extract(at, m_shape.size), withFiles);
    }

    FatVolumeShape m_shape;
    Image m_disk;
};

const FatVolumeShape kFat16{"Fat16", 16, 512, 8 * kMiB, 2};
const FatVolumeShape kFat32{"Fat32", 32, 512, 40 * kMiB, 1};  // the smallest that the formatter makes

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
    testing::AssertionResult Done(const Image& disk) const override {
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
    explicit MoveScene(bool apart) : FatScene(kFat16), m_apart(apart) {}
    int Run(RecordingProgress& host) override {
        FatCpyParam param{};
        param.source = INVALID_HANDLE_VALUE;
        param.sourceStart = Start();
        param.sectors = Sectors();
        param.targetStart = Target() / m_shape.sectorSize;
        param.setHiddenSectors = 1;
        param.cancelable = 1;
        return GetFatStd()->Copy(&param, &host, 0);
    }
    std::vector<Extent> Writable() const override {
        return {{kStartBytes, m_shape.size}, {Target(), m_shape.size}};
    }
    std::optional<Extent> ReadOnlySource() const override {
        if (!m_apart) return std::nullopt;
        return Extent{kStartBytes, m_shape.size};
    }
    bool CancelMayChangeSource() const override { return !m_apart; }
    testing::AssertionResult Done(const Image& disk) const override { return SoundAt(disk, Target()); }

private:
    // Less than the FATs' length apart, so that the target's FATs lie over the source's.
    uint64_t Target() const {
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
