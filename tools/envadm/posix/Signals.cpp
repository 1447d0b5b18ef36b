// POSIX: a write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, which ends the process
// without a word. Ignored, the write fails with EFBIG instead, so a store or a file that cannot
// grow gives its failure and its message like a full disk.
#include <signal.h>

#include "EnvAdm.h"

namespace envadm {

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace envadm
