// POSIX: the standard output passes bytes unchanged already.
#include "EnvAdm.h"

namespace envadm {

void SetBinaryStdout() {}

}  // namespace envadm
