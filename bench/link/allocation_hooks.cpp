#include "bench/link/allocation_hooks.h"

#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
}

namespace {
thread_local uint64_t t_news = 0;
thread_local uint64_t t_mallocs = 0;
}  // namespace

namespace tarn::bench {
AllocationCount AllocationsOnThisThread() { return {t_news, t_mallocs}; }
}  // namespace tarn::bench

// glibc lets a program replace its allocator entry points; these forward to
// the real ones and count.
extern "C" void* malloc(size_t size) {
  ++t_mallocs;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
  ++t_mallocs;
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
  ++t_mallocs;
  return __libc_realloc(p, size);
}

void* operator new(size_t size) {
  ++t_news;
  if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++t_news;
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
