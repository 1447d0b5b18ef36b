// Windows: the registry removes one value a call (RegDeleteValueW), so the values that an
// enumeration has not delivered yet go one by one, through the exported value removal of the
// scope (which a batch notes rather than removes, until its commit).
#include "../RegistryRemoval.h"

int VELRegistry::DeleteRemaining(VELRootKey from) {
  return vel::registry::DeleteOneByOne(*this, from);
}
