// Counts operator new calls made by the calling thread while an
// AllocationCounter lives: for tests that keep a hot path allocation-free.
// Linking this in replaces the global operator new and delete.
#pragma once

namespace tarn::testing {

class AllocationCounter {
 public:
  AllocationCounter();  // starts counting on this thread
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  long count() const;
};

}  // namespace tarn::testing
