// The NTFS relocation engines: copy, resize in place, copy with resize, and quick move.
#include "NtfsScene.h"

namespace lostpart::test {
namespace {

constexpr uint16_t kClusterSectors = kNtfsCluster / kNtfsSector;

// The copier, to a place apart behind the volume or a MiB further on, over
// itself.
class CopyScene final : public NtfsScene {
public:
    explicit CopyScene(bool apart) : m_apart(apart) {}
    int Run(RecordingProgress& host) override {
        NtfsCpyParam param{};
        param.sourceStart = Start();
        param.sectors = Sectors();
        param.targetStart = ResultAt() / kNtfsSector;
        param.sectorsPerCluster = kClusterSectors;
        param.clusters = (Sectors() - 1) / kClusterSectors;  // mkntfs keeps the last sector for the backup
        param.setHiddenSectors = 1;
        param.cancelable = 1;
        param.source = INVALID_HANDLE_VALUE;
        return GetNtfsStd()->Copy(&param, &host, 0);
    }
    std::optional<Extent> ReadOnlySource() const override {
        if (!m_apart) return std::nullopt;
        return Extent{kNtfsAt, m_volumeBytes};
    }
    bool CancelMayChangeSource() const override { return !m_apart; }

private:
    uint64_t ResultAt() const override { return kNtfsAt + (m_apart ? m_volumeBytes : kMiB); }
    // The copier leaves the backup boot sector in the volume's last sector to its caller.
    void FinishAsTheCaller(const Image& volume) const override {
        volume.Write(volume.Size() - kNtfsSector, volume.Read(0, kNtfsSector));
    }

    bool m_apart;
};

// In place to a new size, or to a place apart behind the volume.
class ResizeScene final : public NtfsScene {
public:
    ResizeScene(uint64_t newBytes, bool copy) : m_newBytes(newBytes), m_copy(copy) {}
    int Run(RecordingProgress& host) override {
        NtfsResizeParam param = ResizeParam(m_newBytes);
        param.copy = m_copy ? 1 : 0;
        param.targetStart = ResultAt() / kNtfsSector;
        return GetNtfsStd()->Resize(&param, &host, 0, 0);
    }
    std::optional<Extent> ReadOnlySource() const override {
        if (!m_copy) return std::nullopt;
        return Extent{kNtfsAt, m_volumeBytes};
    }

private:
    uint64_t ResultAt() const override { return m_copy ? kNtfsAt + m_volumeBytes : kNtfsAt; }
    uint64_t ResultBytes() const override { return m_newBytes; }

    uint64_t m_newBytes;
    bool m_copy;
};

// The start moves by whole clusters while the clusters stay where they lie on the disk, but for those
// that leave the volume's new extent or lie under its new boot area.
class QuickMoveScene final : public NtfsScene {
public:
    explicit QuickMoveScene(int64_t shiftBytes) : m_shift(shiftBytes) {}
    int Run(RecordingProgress& host) override {
        NtfsQuickMoveParam param{};
        param.startSector = Start();
        param.newStartSector = ResultAt() / kNtfsSector;
        param.volumeSectors = Sectors() - 1;  // mkntfs keeps the last sector for the backup
        param.partitionSectors = Sectors();
        param.sectorsPerCluster = kClusterSectors;
        param.setHiddenSectors = 1;
        return GetNtfsStd()->QuickMove(&param, &host, 0, 0);
    }

private:
    uint64_t ResultAt() const override {
        return static_cast<uint64_t>(static_cast<int64_t>(kNtfsAt) + m_shift);
    }

    int64_t m_shift;
};

const SceneRow kNtfsRelocRows[] = {
    {"NtfsCopyApart", [] { return std::make_unique<CopyScene>(true); }},
    {"NtfsMoveOverItself", [] { return std::make_unique<CopyScene>(false); }},
    {"NtfsResizeShrink", [] { return std::make_unique<ResizeScene>(12 * kMiB, false); }},
    {"NtfsResizeGrow", [] { return std::make_unique<ResizeScene>(24 * kMiB, false); }},
    {"NtfsCopyResize", [] { return std::make_unique<ResizeScene>(13 * kMiB, true); }},
    // Later, the first clusters leave; earlier, the last ones.
    {"NtfsQuickMoveLater", [] { return std::make_unique<QuickMoveScene>(kMiB); }},
    {"NtfsQuickMoveEarlier", [] { return std::make_unique<QuickMoveScene>(-512 * 1024); }},
};

INSTANTIATE_TEST_SUITE_P(NtfsReloc, SweepTest, testing::ValuesIn(kNtfsRelocRows), RowName);

}  // namespace
}  // namespace lostpart::test
