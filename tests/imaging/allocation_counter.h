// Counts every operator new of the test binary, to show that a hot path
// allocates nothing.
#pragma once

namespace tarn::imaging::testing {
long AllocationCount();
}  // namespace tarn::imaging::testing
