// Kept in a file of its own: the replaced operators must not be inlined next to
// their callers.
#include "tests/imaging/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarn::imaging::testing {
long AllocationCount() { return g_allocations.load(); }
}  // namespace tarn::imaging::testing
