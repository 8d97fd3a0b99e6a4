// The NTFS resize-move: a new start and a new size in one operation, over the volume itself, once for
// each way of moving that it can choose.
#include <cctype>
#include <string>

#include "NtfsScene.h"
#include "sim/Machine.h"

namespace lostpart::test {
namespace {

// ResultAt and ResultBytes tell the base where the volume must end up, so its Done looks at the
// new place while SourceIntact still looks at the old one.
class ResizeMoveScene final : public NtfsScene {
public:
    ResizeMoveScene(int64_t shiftBytes, uint64_t newBytes, const char* type)
        : m_shift(shiftBytes), m_newBytes(newBytes), m_type(type) {}
    int Run(RecordingProgress& host) override {
        NtfsResizeParam param = ResizeParam(m_newBytes);
        param.newStartSector = ResultAt() / kNtfsSector;
        param.hiddenSectors = param.newStartSector;
        // The debug output may already hold text from before this call, so its length now marks
        // where this run's part begins.
        const size_t logged = sim::Machine::Get().DebugOutput().size();
        const int result = GetNtfsStd()->ResizeMove(&param, &host);
        m_log = sim::Machine::Get().DebugOutput().substr(logged);
        return result;
    }
    // A clean run takes the way of moving that the row is for.
    testing::AssertionResult Done(const Image& disk, std::optional<Extent> unreadable) const override {
        const std::string named = std::string("): ") + m_type;
        const size_t at = m_log.find(named);
        // rmtCopyPartially also begins rmtCopyPartiallyWithAllChange, so a name counts only with
        // whitespace right after it.
        const bool taken = at != std::string::npos && at + named.size() < m_log.size() &&
                           std::isspace(static_cast<unsigned char>(m_log[at + named.size()]));
        // After a failed read the way of moving is not compared, only the resulting volume.
        if (!unreadable && !taken)
            return testing::AssertionFailure() << "the move was not " << m_type << ":\n" << m_log;
        return NtfsScene::Done(disk, unreadable);
    }

private:
    // The sum is signed because a shift may be negative: -1024 sectors are -524288 bytes, which
    // puts the result at byte 524288, sector 1024.
    uint64_t ResultAt() const override {
        return static_cast<uint64_t>(static_cast<int64_t>(kNtfsAt) + m_shift);
    }
    uint64_t ResultBytes() const override { return m_newBytes; }

    int64_t m_shift;
    uint64_t m_newBytes;
    const char* m_type;
    std::string m_log;
};

struct MoveRow {
    const char* name;
    int64_t shiftSectors;
    uint64_t newSectors;
    const char* type;  // as the log names it
};

// The old volume takes sectors 2048 up to 34816. CloneWhole starts at 2048 + 32768 = 34816, just
// past it, so the two never overlap; Later starts at 6144 and, with 28672 sectors, keeps the old
// end.
constexpr MoveRow kMoves[] = {
    {"NtfsResizeMoveLater", 4096, 28672, "rmtCopyAndRecombine"},
    {"NtfsResizeMoveEarlier", -1024, 40960, "rmtOnlyHeadMove"},
    {"NtfsResizeMoveNoMove", 0, 49152, "rmtNoMove"},
    {"NtfsResizeMoveCloneWhole", 32768, 32768, "rmtCloneWhole"},
    {"NtfsResizeMoveCopyAll", 2048, 49152, "rmtCopyAll"},
    {"NtfsResizeMoveAllChange", -1024, 11264, "rmtCopyPartiallyWithAllChange"},
    {"NtfsResizeMovePartially", -1024, 10240, "rmtCopyPartially"},
};

std::vector<SceneRow> Rows() {
    std::vector<SceneRow> rows;
    for (const MoveRow& move : kMoves) {
        rows.push_back({move.name, [move] {
                            // The shift stays signed in this product, as int64_t is wider than the
                            // unsigned 32-bit sector size.
                            return std::make_unique<ResizeMoveScene>(
                                move.shiftSectors * kNtfsSector, move.newSectors * kNtfsSector, move.type);
                        }});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(NtfsResizeMove, SweepTest, testing::ValuesIn(Rows()), RowName);

}  // namespace
}  // namespace lostpart::test
