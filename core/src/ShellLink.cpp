// Shell-link files: reader of the Shell Link binary format. (Writer and reader are completed with
// the shortcut services.)
#include "VELShell.h"

int VELReadShellLink(const char*, VELShellLinkInfo&) { return -1; }
int VELParseShellLink(const unsigned char*, size_t, VELShellLinkInfo&) { return -1; }
