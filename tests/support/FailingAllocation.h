// Running out of memory on purpose: the test programs replace the global allocation functions, and a
// FailingAllocation makes one of the allocations that follow fail.
#pragma once

#include <cstdint>

namespace lostpart::test {

class FailingAllocation {
public:
    // The allocation `nth` from now (counted from 1) on this thread fails, as a throwing or a null
    // result.
    explicit FailingAllocation(uint64_t nth);
    FailingAllocation(const FailingAllocation&) = delete;
    ~FailingAllocation();

    // Whether the failure has come yet.
    bool Happened() const;
};

// Runs `operation` with the first, second, third... allocation failing, until one run has none to
// fail. `check` sees the outcome of every failed run; gives the number of runs that failed.
template <typename Operation, typename Check>
uint64_t FailEachAllocation(Operation operation, Check check) {
    for (uint64_t nth = 1;; ++nth) {
        bool happened = false;
        bool result = false;
        {
            const FailingAllocation failing(nth);
            result = operation();
            happened = failing.Happened();
        }
        if (!happened) return nth - 1;
        check(result);
    }
}

}  // namespace lostpart::test
