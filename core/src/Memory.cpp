// Memory handed to callers, with failures that tests can inject.
#include "VELMemory.h"

#include <atomic>
#include <cstdlib>

namespace {
// Allocations left until the injected failure; 0 when none is injected.
std::atomic<int> g_failIn{0};
}  // namespace

void* VELAllocate(size_t size) {
  int left = g_failIn.load();
  // Count down only while an injection is pending, so the counter never goes below zero.
  while (left > 0 && !g_failIn.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) return nullptr;
  return std::malloc(size);
}

void VELInjectAllocationFailure(int n) { g_failIn.store(n > 0 ? n : 0); }
