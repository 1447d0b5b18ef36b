// Memory handed to callers; in a test build, with failures that tests can inject.
#include "VELMemory.h"

#include <cstdlib>

#ifdef KT4_TEST_HOOKS
#include <atomic>

#include "VELTestHooks.h"

namespace {
// Allocations left until the injected failure; 0 when none is injected.
std::atomic<int> g_failIn{0};
}  // namespace

void VELInjectAllocationFailure(int n) { g_failIn.store(n > 0 ? n : 0); }
#endif

void* VELAllocate(size_t size) {
#ifdef KT4_TEST_HOOKS
  int left = g_failIn.load();
  // Count down only while an injection is pending, so the counter never goes below zero.
  while (left > 0 && !g_failIn.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) return nullptr;
#endif
  return std::malloc(size);
}
