// The FAT32 relocation engines: resize in place, copy with resize, and quick move.
#include "FatScene.h"
#include "lostpart/fat.h"

namespace lostpart::test {
namespace {

inline const FatVolumeShape kFat32Large{"Fat32Large", 32, 512, 48 * kMiB, 1};

// In place to a new size, or to a place apart behind the volume.
class ResizeScene final : public FatScene {
public:
    ResizeScene(const FatVolumeShape& shape, uint64_t fillerBytes, uint64_t newBytes, bool copy)
        : FatScene(shape, fillerBytes), m_newBytes(newBytes), m_copy(copy) {}
    int Run(RecordingProgress& host) override {
        FatResizeParam param{};
        param.startSector = Start();
        param.oldTotalSectors = Sectors();
        param.newTotalSectors = m_newBytes / m_shape.sectorSize;
        param.oldSectorsPerCluster = param.newSectorsPerCluster =
            static_cast<uint16_t>(m_shape.sectorsPerCluster);
        param.targetStart = ResultAt() / m_shape.sectorSize;
        param.copy = m_copy ? 1 : 0;
        return GetFatStd()->Resize(&param, &host, 0);
    }
    std::optional<Extent> ReadOnlySource() const override {
        if (!m_copy) return std::nullopt;
        return Extent{kStartBytes, m_shape.size};
    }

private:
    uint64_t ResultAt() const override { return m_copy ? kStartBytes + m_shape.size : kStartBytes; }
    uint64_t ResultBytes() const override { return m_newBytes; }

    uint64_t m_newBytes;
    bool m_copy;
};

// The volume's start moves by a MiB towards the end, over itself.
class QuickMoveScene final : public FatScene {
public:
    QuickMoveScene() : FatScene(kFat32) {}
    int Run(RecordingProgress& host) override {
        FatQuickMoveParam param{};
        param.oldStart = Start();
        param.newStart = ResultAt() / m_shape.sectorSize;
        param.totalSectors = Sectors();
        param.sectorsPerCluster = static_cast<uint16_t>(m_shape.sectorsPerCluster);
        param.setHiddenSectors = 1;
        return GetFatStd()->QuickMove(&param, &host, 0);
    }

private:
    uint64_t ResultAt() const override { return kStartBytes + kMiB; }
};

const SceneRow kFatRelocRows[] = {
    {"FatResizeGrow", [] { return std::make_unique<ResizeScene>(kFat32, 0, 48 * kMiB, false); }},
    // The files lie behind the new end, so that the shrink moves them.
    {"FatResizeShrink",
     [] { return std::make_unique<ResizeScene>(kFat32Large, 42 * kMiB, 40 * kMiB, false); }},
    {"FatCopyResize", [] { return std::make_unique<ResizeScene>(kFat32Large, 42 * kMiB, 44 * kMiB, true); }},
    {"FatQuickMove", [] { return std::make_unique<QuickMoveScene>(); }},
};

INSTANTIATE_TEST_SUITE_P(FatReloc, SweepTest, testing::ValuesIn(kFatRelocRows), RowName);

}  // namespace
}  // namespace lostpart::test
