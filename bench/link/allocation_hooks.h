// Heap allocations made by the calling thread: operator new (the library's
// own code) and malloc/calloc/realloc (libusb's C allocations as well).
#pragma once

#include <cstdint>

namespace tarn::bench {

struct AllocationCount {
  uint64_t news = 0;
  uint64_t mallocs = 0;
};

AllocationCount AllocationsOnThisThread();

}  // namespace tarn::bench
