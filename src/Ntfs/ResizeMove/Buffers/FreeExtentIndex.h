// The free extents of the new volume, indexed by their length, so that n clusters can be placed in
// the fewest extents of fitting length, near the pieces already taken. An allocation only proposes
// pieces; committing them takes them out of the index and marks them used in the volume's bit array.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Ntfs/Records/DataRun.h"
#include "Ntfs/ResizeMove/Buffers/BitArray.h"
#include "lostpart/progress.h"

namespace lostpart::NTFSRESIZEMOVE {

struct FreeExtent {
    uint32_t start;
    uint32_t length;

    bool operator==(const FreeExtent&) const = default;
};

// Clusters proposed by an allocation: the start of a free extent of extentLength clusters and the
// length taken from it.
struct FreeExtentPiece {
    uint32_t start;
    uint32_t length;
    uint32_t extentLength;
};

using FreeExtentPieces = std::vector<FreeExtentPiece>;

// Fragmented runs of one file that get new places together, before kept run `keptIndex`.
struct FreeExtentGroup {
    uint32_t keptIndex;
    uint32_t oldStart;  // the old LCN that the new place should stay near; 0 for none
    uint32_t clusters;
    std::vector<DataRun> oldRuns;
};

class CFreeExtentIndex {
public:
    // Called for each group once its place is found and before it is committed; a status other than
    // kStatusSuccess stops the relocation with it.
    using GroupPlaced = std::function<EngineStatus(const FreeExtentGroup&, const FreeExtentPieces&)>;

    // kStatusInvalidParameter for an empty extent, one that passes the last cluster, or one held already.
    EngineStatus Insert(uint32_t start, uint32_t length);

    // Pieces in ascending start that cover `count` clusters, aiming for at most maxPieces and taking
    // those near `hint` first. beyondLongest tells that count / maxPieces exceeds the longest free
    // extent, when more pieces may be needed. Fails with kStatusNotEnoughSpace,
    // kStatusNoFittingFreePieces or kStatusTooFragmented, and changes nothing.
    EngineStatus Allocate(uint32_t count, uint32_t hint, uint32_t maxPieces, FreeExtentPieces& pieces,
                          bool& beyondLongest) const;

    // Allocate from hint 0; a maxPieces of 0 becomes a default for the count, written back.
    EngineStatus AllocateDefault(uint32_t count, uint32_t& maxPieces, FreeExtentPieces& pieces,
                                 bool& beyondLongest) const;

    // Takes the pieces out of the index, puts back what remains of their extents, and sets their bits.
    // kStatusMetadataStepFailed for a piece that the index does not hold; the pieces before it stay
    // committed.
    EngineStatus Commit(const FreeExtentPieces& pieces, CBitArray& bits);

    // Gives each group new places in fewer pieces than it has old runs, and builds the file's runs
    // afresh: the kept runs, moved by -delta, with the groups' pieces between them. Each group is
    // committed into the bit array once `placed` accepts it.
    EngineStatus RelocateGroups(int64_t delta, const std::vector<FreeExtentGroup>& groups,
                                std::vector<DataRun>& kept, std::vector<DataRun>& runs, CBitArray& bits,
                                const GroupPlaced& placed);

    void Free() { m_buckets.clear(); }

    // What the index holds, in ascending start.
    std::vector<FreeExtent> Extents() const;

private:
    // The starts of the free extents of one length, ascending.
    using Buckets = std::map<uint32_t, std::vector<uint32_t>>;
    using Bucket = Buckets::const_iterator;

    struct Choice {
        Bucket bucket;
        uint64_t pieces;
    };

    std::optional<Choice> BestFit(uint32_t count, uint32_t maxPieces, Bucket from) const;
    bool TakeDownward(uint32_t count, Choice choice, uint32_t hint, FreeExtentPieces& pieces) const;
    bool TakeFromSmallest(uint32_t count, uint32_t hint, FreeExtentPieces& pieces) const;

    Buckets m_buckets;
};

// The pieces as runs from VCN 0 on.
bool PiecesToRuns(const FreeExtentPieces& pieces, std::vector<DataRun>& runs);

// The same, with the first piece of at least `minimum` clusters exchanged with the first piece; false
// when no piece is that long.
bool PiecesToRunsLongFirst(const FreeExtentPieces& pieces, std::vector<DataRun>& runs, uint32_t minimum);

}  // namespace lostpart::NTFSRESIZEMOVE
