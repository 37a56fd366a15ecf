// Counts operator new on the calling thread (the replacement lives in its
// own unit so that the compiler does not inline it into its callers).
#pragma once

#include <cstdint>

uint64_t AllocationsOnThisThread();
