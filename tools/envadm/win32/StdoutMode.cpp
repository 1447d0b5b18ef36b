// Windows: the C runtime's standard output is in text mode, which turns every byte 0x0A into
// 0x0D 0x0A; binary mode passes the bytes of a UTF-16 file unchanged.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "EnvAdm.h"
#include "VELConsole.h"

namespace envadm {

void SetBinaryStdout() {
  // What is held for the stream goes before the bytes, in its mode.
  VELConsoleFlush(VEL_STDOUT);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace envadm
