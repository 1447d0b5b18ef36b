// Removal of the values of an environment's registry key: VELDelReg below HKEY_CURRENT_USER,
// VELADMDelReg below HKEY_LOCAL_MACHINE.
//
// The values still to come in the enumeration are removed last read first, each named to the
// core by the key path, a backslash and its name, as MVDelEnv and MVADMDelEnv name values. The
// core removes them in one go (VELRegistry::DeleteRemaining): on POSIX one statement for the
// whole run of values instead of a lookup and a removal per value, and no copy of what they hold
// unless a record of changes keeps it.
#include "KT4INITENV.h"

int VELDelReg(VELRegistry& key, VELUnicodeString& /*name*/) {
  // A value that cannot be removed stays; the key removal that follows decides.
  key.DeleteRemaining(VEL_HKEY_CURRENT_USER);
  return 1;
}

int VELADMDelReg(VELRegistry& key, VELUnicodeString& /*name*/) {
  key.DeleteRemaining(VEL_HKEY_LOCAL_MACHINE);
  return 1;
}
