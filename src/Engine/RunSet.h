// A set of clusters kept as runs: ascending, disjoint, and with touching runs merged. It finds free
// stretches for the engines that move data, and no update or search walks the runs that it need not.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace lostpart {

// A run of clusters, as the engines' run lists hold them.
struct ClusRun {
    uint64_t first;
    uint32_t count;
};

// Merges each run with the next where that one begins at its end, keeping the list's order.
void MergeClusRuns(std::vector<ClusRun>& runs);

class RunSet {
public:
    // Clusters at or above the bound lie outside the set: they are never added or handed out.
    explicit RunSet(uint64_t bound = UINT64_MAX) : m_bound(bound) {}

    uint64_t Bound() const { return m_bound; }
    void SetBound(uint64_t bound) { m_bound = bound; }

    void Add(uint64_t first, uint64_t count);
    void Remove(uint64_t first, uint64_t count);
    void Clear();

    bool Contains(uint64_t cluster) const;
    // Whether one run holds all of the range, and whether any run holds part of it.
    bool ContainsRange(uint64_t first, uint64_t count) const;
    bool Overlaps(uint64_t first, uint64_t count) const;
    uint64_t Total() const { return m_total; }
    size_t RunCount() const { return m_runs.size(); }
    // The runs in ascending order, each at most UINT32_MAX long.
    std::vector<ClusRun> Runs() const;

    // The first start s of `count` free clusters below the bound, walking from the start of the set: s
    // is 0, or the end of a run moved up to the next s with (s - origin) % alignment == 0, the remainder
    // taking the sign of s - origin. Nothing is marked.
    std::optional<uint64_t> FindFree(uint64_t count, uint64_t alignment = 1, uint64_t origin = 0);

    // The free stretches from the start, in order, until they hold `count` clusters; the last one is cut
    // to what is still needed. Fewer when the set has no more.
    std::vector<ClusRun> FreePieces(uint64_t count) const;

private:
    struct SearchKey {
        uint64_t count;
        uint64_t alignment;
        uint64_t origin;
        bool operator<(const SearchKey& other) const {
            return std::tie(count, alignment, origin) < std::tie(other.count, other.alignment, other.origin);
        }
    };

    uint64_t Align(uint64_t position, const SearchKey& key) const;
    std::map<uint64_t, uint64_t>::const_iterator FirstEndingAfter(uint64_t position) const;
    void Insert(uint64_t first, uint64_t end);
    void Erase(std::map<uint64_t, uint64_t>::iterator& run);
    void SearchesMaySeeFreeAt(uint64_t position);

    std::map<uint64_t, uint64_t> m_runs;  // first → end
    uint64_t m_total = 0;
    uint64_t m_bound;
    // Where a search of each shape may begin: no stretch of that shape is free before it. Removing
    // clusters moves these back, and so does adding them where an aligned walk may step back.
    std::map<SearchKey, uint64_t> m_resume;
};

}  // namespace lostpart
