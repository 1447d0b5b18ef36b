// The removal of a key's values one value at a time, through the exported value removal of the
// scope: what VELRegistry::DeleteRemaining does where the backend has no removal of many values
// at once (Windows), or where the values go from another scope than the key's own.
#ifndef VEL_CORE_REGISTRY_REMOVAL_H
#define VEL_CORE_REGISTRY_REMOVAL_H

#include "VELRegistry.h"

namespace vel::registry {

// Reads the names the enumeration of key has not delivered yet, then removes each from the scope
// of from, the last one first. The number of values removed.
int DeleteOneByOne(VELRegistry& key, VELRootKey from);

}  // namespace vel::registry

#endif
