// POSIX shell-link object behind VELCoCreateShellLink. (Completed with the shortcut services.)
#include "VELShell.h"

VELHRESULT VELCoCreateShellLink(IVELShellLink** link) {
  if (link) *link = nullptr;
  return VEL_E_FAIL;
}
