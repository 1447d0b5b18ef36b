// Windows: a file that cannot grow fails the write; there is no signal to ignore.
#include "EnvAdm.h"

namespace envadm {

void IgnoreFileSizeSignal() {}

}  // namespace envadm
