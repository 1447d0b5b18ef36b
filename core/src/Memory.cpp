#include "VELMemory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<int> g_failIn{0};
}

void* VELAllocate(size_t size) {
  int n = g_failIn.load();
  if (n > 0) {
    if (g_failIn.fetch_sub(1) == 1) return nullptr;
  }
  return std::malloc(size);
}

void VELInjectAllocationFailure(int n) { g_failIn.store(n > 0 ? n : 0); }
