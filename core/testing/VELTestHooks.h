// The core's test hooks. They exist only in a test build (the CMake option KT4_TEST_HOOKS, which
// the test presets turn on); a build that ships has none of them, nor the settings the tests use
// to take rights away or make a change fail (VELTestAdministrator, VELTestFailRegistryWrite, and
// envadm's VELFailChange). This header is not installed.
#ifndef VEL_TEST_HOOKS_H
#define VEL_TEST_HOOKS_H

#ifndef KT4_TEST_HOOKS
#error "VELTestHooks.h belongs to test builds only (-DKT4_TEST_HOOKS=ON)"
#endif

#include "VELCoreExport.h"

class VELChangeRecord;

// The n-th next VELAllocate of the process fails (1: the next one); 0 turns the injection off.
KT4GROUP_API void VELInjectAllocationFailure(int n);

// A platform id > 0 is reported by VELGetVersionExW instead of the real one, -1 makes the query
// fail, 0 goes back to the real query.
KT4GROUP_API void VELOverrideVersionPlatform(int platformId);

// The n-th change attempted under the record (from 1) fails as the system would fail it, without
// being made; 0 turns it off.
KT4GROUP_API void VELTestFailChange(VELChangeRecord& record, int n);

#ifdef _WIN32
// The registry calls this process has made so far (Windows backend).
extern "C" KT4GROUP_API unsigned long long VELTestRegistryCalls();
// A function called in a batch's reading of a key by several threads, after the threads read
// their parts and before the read is checked (nullptr: none).
extern "C" KT4GROUP_API void VELTestRegistryAfterParallelRead(void (*hook)());
#endif

#endif
