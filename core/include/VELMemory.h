// Allocation of memory handed to callers, with failures injectable by tests.
#ifndef VEL_MEMORY_H
#define VEL_MEMORY_H

#include <cstddef>

#include "VELCoreExport.h"

// The runtime library's malloc (the caller releases the block with free); null when it fails.
KT4GROUP_API void* VELAllocate(size_t size);
// For tests of allocation failures: the n-th next VELAllocate of the process fails (1: the next
// one); 0 turns the injection off.
KT4GROUP_API void VELInjectAllocationFailure(int n);

#endif
