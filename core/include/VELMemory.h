// Allocation of memory handed to callers.
#ifndef VEL_MEMORY_H
#define VEL_MEMORY_H

#include <cstddef>

#include "VELCoreExport.h"

// The runtime library's malloc (the caller releases the block with free); null when it fails.
KT4GROUP_API void* VELAllocate(size_t size);

#endif
