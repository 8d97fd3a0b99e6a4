#include "Engine/RunSet.h"

#include <algorithm>

namespace lostpart {
namespace {

// Searches of many shapes would make every removal slow; past this many, they start afresh.
constexpr size_t kMaxRememberedSearches = 64;

}  // namespace

void MergeClusRuns(std::vector<ClusRun>& runs) {
    size_t kept = 0;
    for (const ClusRun& run : runs) {
        ClusRun& last = runs[kept == 0 ? 0 : kept - 1];
        if (kept != 0 && last.first + last.count == run.first && run.count <= UINT32_MAX - last.count) {
            last.count += run.count;
        } else {
            runs[kept++] = run;
        }
    }
    runs.resize(kept);
}

void RunSet::Add(uint64_t first, uint64_t count) {
    if (first >= m_bound) return;
    count = std::min(count, m_bound - first);
    if (count == 0) return;
    // Below its origin an aligned start moves up by one step more than above it, so a run added there
    // can bring a walk back to a start that an earlier one stepped over.
    for (auto& [key, resume] : m_resume) {
        if (key.alignment > 1 && first < key.origin + key.alignment) resume = 0;
    }
    uint64_t end = first + count;

    auto next = m_runs.upper_bound(first);
    if (next != m_runs.begin()) {
        auto before = std::prev(next);
        if (before->second >= first) {
            first = before->first;
            end = std::max(end, before->second);
            Erase(before);
        }
    }
    while (next != m_runs.end() && next->first <= end) {
        end = std::max(end, next->second);
        Erase(next);
    }
    Insert(first, end);
}

void RunSet::Remove(uint64_t first, uint64_t count) {
    if (first >= m_bound) return;
    count = std::min(count, m_bound - first);
    if (count == 0) return;
    const uint64_t end = first + count;

    auto run = m_runs.upper_bound(first);
    if (run != m_runs.begin() && std::prev(run)->second > first) --run;
    while (run != m_runs.end() && run->first < end) {
        const uint64_t runFirst = run->first;
        const uint64_t runEnd = run->second;
        Erase(run);
        if (runFirst < first) Insert(runFirst, first);
        if (runEnd > end) Insert(end, runEnd);
    }
    SearchesMaySeeFreeAt(first);
}

void RunSet::Clear() {
    m_runs.clear();
    m_total = 0;
    m_resume.clear();
}

bool RunSet::Contains(uint64_t cluster) const {
    const auto run = FirstEndingAfter(cluster);
    return run != m_runs.end() && run->first <= cluster;
}

bool RunSet::ContainsRange(uint64_t first, uint64_t count) const {
    const auto run = FirstEndingAfter(first);
    return run != m_runs.end() && run->first <= first && run->second - first >= count;
}

bool RunSet::Overlaps(uint64_t first, uint64_t count) const {
    const auto run = FirstEndingAfter(first);
    return count != 0 && run != m_runs.end() && (run->first <= first || run->first - first < count);
}

std::vector<ClusRun> RunSet::Runs() const {
    std::vector<ClusRun> runs;
    runs.reserve(m_runs.size());
    for (const auto& [runFirst, end] : m_runs) {
        uint64_t first = runFirst;
        for (; end - first > UINT32_MAX; first += UINT32_MAX) runs.push_back({first, UINT32_MAX});
        runs.push_back({first, static_cast<uint32_t>(end - first)});
    }
    return runs;
}

uint64_t RunSet::Align(uint64_t position, const SearchKey& key) const {
    if (key.alignment <= 1) return position;
    // A remainder of the sign of the difference: below the origin a start moves up by one more step.
    const auto difference = static_cast<int64_t>(position - key.origin);
    const auto alignment = static_cast<int64_t>(key.alignment);
    const int64_t remainder = difference % alignment;
    return remainder == 0 ? position : position - remainder + alignment;
}

std::map<uint64_t, uint64_t>::const_iterator RunSet::FirstEndingAfter(uint64_t position) const {
    auto run = m_runs.upper_bound(position);
    if (run != m_runs.begin() && std::prev(run)->second > position) --run;
    return run;
}

std::optional<uint64_t> RunSet::FindFree(uint64_t count, uint64_t alignment, uint64_t origin) {
    if (count == 0) return {};
    const SearchKey key{count, alignment, origin};
    const auto resume = m_resume.find(key);
    uint64_t cur = resume == m_resume.end() ? 0 : resume->second;

    std::optional<uint64_t> found;
    for (auto run = FirstEndingAfter(cur); run != m_runs.end(); ++run) {
        if (run->first >= cur && run->first - cur >= count) {
            found = cur;
            break;
        }
        cur = Align(run->second, key);
    }
    if (!found && cur < m_bound && m_bound - cur >= count) found = cur;

    // Only where alignment moves starts upwards does a resumed search see what a fresh one would.
    if (cur >= origin || alignment <= 1) {
        if (m_resume.size() >= kMaxRememberedSearches && resume == m_resume.end()) m_resume.clear();
        m_resume[key] = cur;
    }
    return found;
}

std::vector<ClusRun> RunSet::FreePieces(uint64_t count) const {
    std::vector<ClusRun> pieces;
    uint64_t got = 0;
    const auto take = [&](uint64_t first, uint64_t end) {
        while (first < end && got < count) {
            const auto length =
                static_cast<uint32_t>(std::min({end - first, count - got, uint64_t{UINT32_MAX}}));
            pieces.push_back({first, length});
            got += length;
            first += length;
        }
    };
    uint64_t cur = 0;
    for (auto run = m_runs.begin(); run != m_runs.end() && got < count; ++run) {
        take(cur, std::min(run->first, m_bound));
        cur = run->second;
    }
    if (cur < m_bound) take(cur, m_bound);
    return pieces;
}

void RunSet::Insert(uint64_t first, uint64_t end) {
    m_runs.emplace(first, end);
    m_total += end - first;
}

void RunSet::Erase(std::map<uint64_t, uint64_t>::iterator& run) {
    m_total -= run->second - run->first;
    run = m_runs.erase(run);
}

void RunSet::SearchesMaySeeFreeAt(uint64_t position) {
    // A search reaches `position` from the end of the run before it, or from the start.
    const auto after = FirstEndingAfter(position);
    const bool atStart = after == m_runs.begin();
    const uint64_t previousEnd = atStart ? 0 : std::prev(after)->second;
    for (auto& [key, resume] : m_resume) {
        const uint64_t from = !atStart && previousEnd >= key.origin ? Align(previousEnd, key) : 0;
        resume = std::min(resume, from);
    }
}

}  // namespace lostpart
