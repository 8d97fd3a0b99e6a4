// The choice among the seven ways to relocate a volume, from what the analysis counted: nothing to
// move, everything to copy, or only what lies outside the new volume.
#include <algorithm>

#include "Ntfs/ResizeMove/NtfsResizeMove.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// Spare clusters at or below this take a copy of the whole volume; the same margin keeps the $MFT in
// place in the partial moves.
constexpr int64_t kSpareClusters = 4097;
constexpr int64_t kCopyAllPercent = 90;
constexpr uint32_t kRewriteMftPercent = 50;
// Records that the partial moves rewrite besides those of the files to move.
constexpr uint32_t kExtraRecords = 6;

}  // namespace

bool CNtfsResizeMove::ChooseMoveType() {
    const int64_t logClusters = GetRecordClusterCount(kRecordLogFile);
    const int64_t mirrorClusters = GetRecordClusterCount(kRecordMftMirr);
    if (logClusters < 0 || mirrorClusters < 0 || oldMft.RecordCount() <= 0) return false;

    const auto mft = static_cast<int64_t>(oldMft.Clusters());
    const int64_t bitmapClusters = (int64_t{newBitmap.Bytes()} + bytesPerCluster - 1) / bytesPerCluster;
    const int64_t move =
        int64_t{mftClustersToMove} + (bitmapClustersToMove != 0 ? bitmapClusters : 0) + clustersToMove;
    if (move == 0) {
        moveType = delta != 0 ? rmtOnlyHeadMove : rmtNoMove;
        return true;
    }

    uint32_t longestStart = 0;
    const int64_t longest = newBitmap.FindLongestClearRun(longestStart);
    const auto estimate =
        static_cast<uint32_t>((int64_t{filesToMoveCount} + kExtraRecords) * mft / oldMft.RecordCount());
    const int64_t need =
        logClusters + mftClustersToMove + mirrorClusters + estimate + bitmapClusters + clustersToMove;
    if (usedClusters > 0 && (static_cast<uint32_t>(need * 100 / usedClusters) >= kCopyAllPercent ||
                             usedClusters - need < kSpareClusters)) {
        runShift = int64_t{longestStart} - lowestUsed;
        const int64_t span = highestUsed - lowestUsed + 1;
        if (longest >= span) {
            uint32_t start = 0;
            const uint32_t from =
                lowestUsed < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(lowestUsed, UINT32_MAX));
            if (newBitmap.FindNextClearRun(from, start) >= span && start == lowestUsed) {
                runShift = 0;
                moveType = rmtCloneWhole;
            } else {
                moveType = rmtCopyAll;
            }
            return true;
        }
        if (longest >= usedClusters) {
            moveType = rmtCopyAndRecombine;
            return true;
        }
    }

    const auto moved = static_cast<uint32_t>(std::min<int64_t>(mftClustersToMove + int64_t{estimate}, mft));
    const uint32_t percent = delta != 0 || mft == 0 ? 100 : static_cast<uint32_t>(int64_t{moved} * 100 / mft);
    const int64_t clear = newBitmap.CountClearBits();
    if (move > clear) return false;
    if (percent < kRewriteMftPercent && mft - moved >= kSpareClusters) {
        moveType = rmtCopyPartially;
        return true;
    }
    moveType = clustersToMove + mft + logClusters + mirrorClusters + bitmapClusters <= clear
                   ? rmtCopyPartiallyWithAllChange
                   : rmtCopyPartially;
    return true;
}

}  // namespace lostpart::NTFSRESIZEMOVE
