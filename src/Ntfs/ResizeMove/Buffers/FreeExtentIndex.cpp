/*
 * Keeps free extents in buckets by length, each bucket a list of ascending starts, and picks
 * pieces of them to cover a cluster count. Allocate only chooses: it takes from the shortest
 * buckets upward when the average piece is shorter than any extent, else BestFit names a bucket
 * and TakeDownward goes from there to shorter ones. Commit then removes the chosen extents, puts
 * back what was not used and sets the bits, so the index must not change between the two.
 * RelocateGroups runs both for one group after another and weaves the new pieces into the runs
 * that stay.
 */
#include "Ntfs/ResizeMove/Buffers/FreeExtentIndex.h"

#include <algorithm>
#include <new>

#include "Base/Arithmetic.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

// As many lengths as 4096 blocks of 2048 buckets hold. The free extents of one volume never come near:
// lengths that differ need disjoint extents, and 2^32 clusters hold fewer than 92,682 of those.
constexpr size_t kMostLengths = size_t{4096} * 2048;

// An extent may end exactly here, as its last cluster number still fits 32 bits.
constexpr uint64_t kClusterLimit = uint64_t{1} << 32;

// Pieces collected until they cover the count.
class Taking {
public:
    // `pieces` must come in empty, since its size serves as the number of pieces taken; Allocate
    // clears it.
    Taking(uint32_t count, uint32_t hint, FreeExtentPieces& pieces)
        : m_remaining(count), m_hint(hint), m_pieces(pieces) {}

    bool Done() const { return m_remaining == 0; }
    uint32_t Remaining() const { return m_remaining; }
    size_t Taken() const { return m_pieces.size(); }

    // Every extent of a bucket in ascending start, the one that completes the count only in part.
    void TakeAll(uint32_t length, const std::vector<uint32_t>& starts) {
        for (const uint32_t start : starts) {
            if (Done()) return;
            Take(start, length);
        }
    }

    // The `wanted` extents of a bucket that lie closest to the pieces taken so far, or to the hint
    // before the first; true when they complete the count.
    bool TakeClosest(uint32_t length, const std::vector<uint32_t>& starts, uint64_t wanted) {
        // The average start of the pieces taken, rounded up: 100 and 201 give 151. It stays fixed
        // for the whole call, while m_startSum moves on with each piece.
        const uint64_t target = m_pieces.empty() ? m_hint : CeilDiv(m_startSum, m_pieces.size());
        auto right = std::lower_bound(starts.begin(), starts.end(), target);
        auto left = right;
        // What lies between `left` and `right` is taken, and each step widens it on the nearer
        // side, the left one on a tie. For target 50 and starts 10, 40, 60 and 90, the order is
        // 40, 60, 10, 90.
        for (uint64_t taken = 0; taken < wanted && !Done(); ++taken) {
            if (left == starts.begin() && right == starts.end()) break;
            const bool takeLeft =
                right == starts.end() || (left != starts.begin() && target - *(left - 1) <= *right - target);
            Take(takeLeft ? *--left : *right++, length);
        }
        return Done();
    }

private:
    void Take(uint32_t start, uint32_t extentLength) {
        const uint32_t length = std::min(extentLength, m_remaining);
        // The extent's full length stays with the piece, because Commit finds the bucket by it.
        m_pieces.push_back({start, length, extentLength});
        m_startSum += start;
        m_remaining -= length;
    }

    uint32_t m_remaining;
    uint32_t m_hint;
    FreeExtentPieces& m_pieces;
    uint64_t m_startSum = 0;
};

}  // namespace

// A start already in the bucket of this length is refused. Other overlaps are not looked for, so
// the caller must pass disjoint extents.
EngineStatus CFreeExtentIndex::Insert(uint32_t start, uint32_t length) {
    if (length == 0 || uint64_t{start} + length > kClusterLimit) return kStatusInvalidParameter;
    const bool newLength = !m_buckets.contains(length);
    if (newLength && m_buckets.size() >= kMostLengths) return kStatusTooFragmented;
    try {
        std::vector<uint32_t>& starts = m_buckets[length];
        const auto at = std::lower_bound(starts.begin(), starts.end(), start);
        if (at != starts.end() && *at == start) return kStatusInvalidParameter;
        starts.insert(at, start);
    } catch (const std::bad_alloc&) {
        // The bucket may have been made just before the memory ran out; an empty one must not stay
        // behind.
        if (newLength) m_buckets.erase(length);
        return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

// From the bucket that fits the average piece towards longer ones: the first whose extents, together
// with those of the next shorter buckets, cover the count in few enough pieces. The longest bucket is
// chosen in any case, and then the pieces may be more.
std::optional<CFreeExtentIndex::Choice> CFreeExtentIndex::BestFit(uint32_t count, uint32_t maxPieces,
                                                                  Bucket from) const {
    for (Bucket bucket = from; bucket != m_buckets.end(); ++bucket) {
        const bool longest = std::next(bucket) == m_buckets.end();
        uint64_t covered = 0;
        uint64_t extents = 0;
        for (Bucket shorter = bucket;; --shorter) {
            // Too many pieces already, and shorter buckets only add more; a longer starting bucket
            // may do with fewer.
            if (extents > maxPieces && !longest) break;
            const uint64_t length = shorter->first;
            const uint64_t held = shorter->second.size();
            if (covered + length * held >= count) {
                // The surplus spares whole extents of this bucket. For 120 clusters from two
                // extents of 30 and five of 20, 160 are covered; the surplus of 40 spares 2, which
                // leaves 2 + 5 - 2 = 5 pieces.
                const uint64_t pieces = extents + held - (covered + length * held - count) / length;
                if (pieces <= maxPieces || longest) return Choice{bucket, pieces};
                break;
            }
            covered += length * held;
            extents += held;
            if (shorter == m_buckets.begin()) break;
        }
        // All free extents together are too few: the taking fails.
        if (longest) return Choice{bucket, extents};
    }
    // Reached only when `from` is the end, since the longest bucket gives a choice in any case.
    return {};
}

bool CFreeExtentIndex::TakeDownward(uint32_t count, Choice choice, uint32_t hint,
                                    FreeExtentPieces& pieces) const {
    Taking taking(count, hint, pieces);
    for (Bucket bucket = choice.bucket;; --bucket) {
        // What the choice still permits after the longer buckets. In BestFit's example of 5
        // pieces, both extents of 30 are taken whole, then 3 of the five extents of 20 may follow,
        // the closest ones.
        const uint64_t allowed = choice.pieces - std::min<uint64_t>(choice.pieces, taking.Taken());
        if (bucket->second.size() > allowed)
            return taking.TakeClosest(bucket->first, bucket->second, allowed);
        taking.TakeAll(bucket->first, bucket->second);
        if (taking.Done()) return true;
        if (bucket == m_buckets.begin()) return false;
    }
}

bool CFreeExtentIndex::TakeFromSmallest(uint32_t count, uint32_t hint, FreeExtentPieces& pieces) const {
    Taking taking(count, hint, pieces);
    for (const auto& [length, starts] : m_buckets) {
        // The extents of this length that would cover the rest: 100 clusters at length 30 need 4.
        // A bucket with more than that offers a choice of place; otherwise it is used up and the
        // next longer one follows.
        const uint64_t wanted = CeilDiv(taking.Remaining(), length);
        if (wanted < starts.size()) return taking.TakeClosest(length, starts, wanted);
        taking.TakeAll(length, starts);
        if (taking.Done()) return true;
    }
    // True only for a count of 0 in an empty index; after a full walk, the free extents together
    // were too few.
    return taking.Done();
}

// Success does not promise maxPieces: when the search reaches the longest bucket, more pieces may
// come back, and a caller with a strict limit compares the size itself. On failure `pieces` is
// empty.
EngineStatus CFreeExtentIndex::Allocate(uint32_t count, uint32_t hint, uint32_t maxPieces,
                                        FreeExtentPieces& pieces, bool& beyondLongest) const {
    pieces.clear();
    beyondLongest = false;
    if (maxPieces == 0) return kStatusInvalidParameter;
    const uint32_t average = count / maxPieces;
    EngineStatus status = kStatusSuccess;
    try {
        // An average below the shortest length means that maxPieces extents of any length suffice.
        // For 100 clusters in 3 pieces the average is 33, and with a shortest extent of 34 three
        // cover 102. So the short extents can be used up and the long ones spared.
        if (m_buckets.empty() || average < m_buckets.begin()->first) {
            if (!TakeFromSmallest(count, hint, pieces)) status = kStatusNotEnoughSpace;
        } else {
            beyondLongest = average > m_buckets.rbegin()->first;
            const Bucket from = beyondLongest ? std::prev(m_buckets.end()) : m_buckets.lower_bound(average);
            const auto choice = BestFit(count, maxPieces, from);
            if (!choice) {
                status = kStatusNoFittingFreePieces;
            } else if (!TakeDownward(count, *choice, hint, pieces)) {
                status = kStatusTooFragmented;
            }
        }
    } catch (const std::bad_alloc&) {
        status = kStatusOutOfMemory;
    }
    if (status != kStatusSuccess) {
        pieces.clear();
        return status;
    }
    // They were taken by length and closeness; callers number the clusters of the file in this
    // order, which should ascend on the volume.
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return kStatusSuccess;
}

EngineStatus CFreeExtentIndex::AllocateDefault(uint32_t count, uint32_t& maxPieces, FreeExtentPieces& pieces,
                                               bool& beyondLongest) const {
    // A limit of 0 asks for the default, which is handed back to the caller: 1 piece for 500
    // clusters, 2 for 2048, 4 from 4096 on.
    if (maxPieces == 0) maxPieces = count >= 4096 ? 4 : count >= 1024 ? count >> 10 : 1;
    return Allocate(count, 0, maxPieces, pieces, beyondLongest);
}

// Works piece by piece: when one fails, those before it stay taken, with their bits set.
EngineStatus CFreeExtentIndex::Commit(const FreeExtentPieces& pieces, CBitArray& bits) {
    for (const FreeExtentPiece& piece : pieces) {
        // By length and start: what an earlier piece put back cannot hide a later one.
        const auto bucket = m_buckets.find(piece.extentLength);
        if (bucket == m_buckets.end() || piece.length == 0 || piece.length > piece.extentLength) {
            return kStatusMetadataStepFailed;
        }
        std::vector<uint32_t>& starts = bucket->second;
        const auto at = std::lower_bound(starts.begin(), starts.end(), piece.start);
        if (at == starts.end() || *at != piece.start) return kStatusMetadataStepFailed;

        // The rest of the extent goes back first: should that fail, the extent is still whole.
        if (piece.length < piece.extentLength) {
            const EngineStatus status = Insert(piece.start + piece.length, piece.extentLength - piece.length);
            if (status != kStatusSuccess) return status;
        }
        // The rest is shorter than the extent, so Insert worked on another bucket and `at` still
        // points to this start.
        starts.erase(at);
        // Allocate and BestFit read the shortest and longest free lengths off the ends of the map,
        // which an empty bucket would falsify.
        if (starts.empty()) m_buckets.erase(bucket);
        bits.SetBits(piece.start, piece.length);
    }
    return kStatusSuccess;
}

// Groups come in the order of their keptIndex, the number of kept runs that precede them. `kept`
// is changed in place, and on failure the groups already done stay committed while `runs` is left
// incomplete.
EngineStatus CFreeExtentIndex::RelocateGroups(int64_t delta, const std::vector<FreeExtentGroup>& groups,
                                              std::vector<DataRun>& kept, std::vector<DataRun>& runs,
                                              CBitArray& bits, const GroupPlaced& placed) {
    runs.clear();
    size_t nextKept = 0;
    // Kept runs keep their clusters, which the new volume numbers from its own start.
    const auto appendKept = [&](size_t end) {
        // nextKept carries over between calls, so each kept run is shifted and appended once, even
        // when two calls name the same end.
        for (; nextKept < std::min(end, kept.size()); ++nextKept) {
            DataRun& run = kept[nextKept];
            if (!run.IsSparse()) run.lcn -= delta;
            runs.push_back(run);
        }
    };
    try {
        for (size_t index = 0; index < groups.size(); ++index) {
            const FreeExtentGroup& group = groups[index];
            // Fewer pieces than old runs, or the move gains nothing: 5 old runs allow 4, 12 allow 10.
            const uint64_t oldRuns = group.oldRuns.size();
            const auto maxPieces =
                static_cast<uint32_t>(oldRuns >= 2 ? oldRuns - CeilDiv(oldRuns, 6) : oldRuns);
            // The old place in the new volume's numbering: with a delta of 1000, old start 5000
            // gives hint 4000, while 600 would fall before the volume and gives 0.
            const int64_t near = int64_t{group.oldStart} - delta;
            const uint32_t hint = group.oldStart != 0 && near >= 0 && near < int64_t{UINT32_MAX}
                                      ? static_cast<uint32_t>(near)
                                      : 0;

            FreeExtentPieces pieces;
            bool beyondLongest = false;
            EngineStatus status = Allocate(group.clusters, hint, maxPieces, pieces, beyondLongest);
            if (status != kStatusSuccess) return status;
            // Allocate may exceed the limit when it had to use the longest bucket.
            if (pieces.size() > maxPieces) return kStatusTooFragmented;

            appendKept(group.keptIndex);
            // The new pieces continue the file where the run before them ends.
            uint64_t vcn = runs.empty() ? 0 : runs.back().vcn + runs.back().count;
            for (const FreeExtentPiece& piece : pieces) {
                runs.push_back({piece.start, vcn, piece.length});
                vcn += piece.length;
            }
            appendKept(index + 1 < groups.size() ? groups[index + 1].keptIndex : kept.size());

            // Called before Commit, so a refusal leaves this group's extents free and their bits
            // unchanged.
            if (placed && (status = placed(group, pieces)) != kStatusSuccess) return status;
            if ((status = Commit(pieces, bits)) != kStatusSuccess) return status;
        }
        // Matters only without groups; otherwise the last one has already appended the remaining
        // kept runs.
        appendKept(kept.size());
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    }
    return kStatusSuccess;
}

std::vector<FreeExtent> CFreeExtentIndex::Extents() const {
    std::vector<FreeExtent> extents;
    for (const auto& [length, starts] : m_buckets) {
        for (const uint32_t start : starts) extents.push_back({start, length});
    }
    // The buckets yield the extents by length, so they need sorting by position.
    std::sort(extents.begin(), extents.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return extents;
}

// Numbers the pieces from 0 in the order given: lengths 8 and 4 get vcn 0 and 8.
bool PiecesToRuns(const FreeExtentPieces& pieces, std::vector<DataRun>& runs) {
    try {
        runs.clear();
        uint64_t vcn = 0;
        for (const FreeExtentPiece& piece : pieces) {
            runs.push_back({piece.start, vcn, piece.length});
            vcn += piece.length;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Swaps the first piece of at least `minimum` clusters with the front one and leaves the others in
// place: with a minimum of 16, lengths 4, 8, 20 become 20, 8, 4. When none is long enough, which
// includes an empty list, it gives false and `runs` is untouched.
bool PiecesToRunsLongFirst(const FreeExtentPieces& pieces, std::vector<DataRun>& runs, uint32_t minimum) {
    const auto longEnough = std::find_if(pieces.begin(), pieces.end(),
                                         [&](const auto& piece) { return piece.length >= minimum; });
    if (longEnough == pieces.end()) return false;
    try {
        FreeExtentPieces ordered = pieces;
        std::swap(ordered.front(), ordered[static_cast<size_t>(longEnough - pieces.begin())]);
        return PiecesToRuns(ordered, runs);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace lostpart::NTFSRESIZEMOVE
