#pragma once

#include <cstdint>

namespace quillo::test {

// How many times this thread has called the plain operator new, so a test can
// see that a step allocates nothing per byte.
uint64_t AllocationCount();

}  // namespace quillo::test
