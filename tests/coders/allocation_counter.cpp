#include "coders/allocation_counter.h"

#include <cstdlib>
#include <new>

// The replacement lives alone in this file: where g++ can inline it beside
// the standard allocator it takes the free() below for a mismatch with
// operator new and warns at -O3.

namespace {

thread_local uint64_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace quillo::test {

uint64_t AllocationCount() {
  return allocations;
}

}  // namespace quillo::test
