// The NTFS resize-move: a new start and a new size in one operation, over the volume itself.
#include "NtfsScene.h"

namespace lostpart::test {
namespace {

class ResizeMoveScene final : public NtfsScene {
public:
    ResizeMoveScene(int64_t shiftBytes, uint64_t newBytes) : m_shift(shiftBytes), m_newBytes(newBytes) {}
    int Run(RecordingProgress& host) override {
        NtfsResizeParam param = ResizeParam(m_newBytes);
        param.newStartSector = ResultAt() / kNtfsSector;
        param.hiddenSectors = param.newStartSector;
        return GetNtfsStd()->ResizeMove(&param, &host);
    }

private:
    uint64_t ResultAt() const override {
        return static_cast<uint64_t>(static_cast<int64_t>(kNtfsAt) + m_shift);
    }
    uint64_t ResultBytes() const override { return m_newBytes; }

    int64_t m_shift;
    uint64_t m_newBytes;
};

const SceneRow kResizeMoveRows[] = {
    {"NtfsResizeMoveLater", [] { return std::make_unique<ResizeMoveScene>(2 * kMiB, 14 * kMiB); }},
    {"NtfsResizeMoveEarlier", [] { return std::make_unique<ResizeMoveScene>(-512 * 1024, 20 * kMiB); }},
};

INSTANTIATE_TEST_SUITE_P(NtfsResizeMove, SweepTest, testing::ValuesIn(kResizeMoveRows), RowName);

}  // namespace
}  // namespace lostpart::test
