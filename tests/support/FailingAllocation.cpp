#include "support/FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// Of the thread that made the FailingAllocation: the threads of simulated programs allocate too, and
// the failure is meant for the code under test.
thread_local uint64_t g_countdown = 0;
thread_local bool g_failed = false;

// Whether this allocation is the one to fail.
bool FailsNow() {
    if (g_countdown == 0 || --g_countdown != 0) return false;
    g_failed = true;
    return true;
}

void* Allocate(std::size_t size) {
    if (FailsNow()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace lostpart::test {

FailingAllocation::FailingAllocation(uint64_t nth) {
    g_countdown = nth;
    g_failed = false;
}

FailingAllocation::~FailingAllocation() { g_countdown = 0; }

bool FailingAllocation::Happened() const { return g_failed; }

}  // namespace lostpart::test

void* operator new(std::size_t size) {
    if (void* block = Allocate(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
