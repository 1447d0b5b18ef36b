// The library's version, set by the build from the project's version, so that a tool shows the
// version of the library it really loaded and the packages carry the same one in their names.
#include "KT4INITENV.h"

#ifndef KT4INITENV_VERSION
#error "the build sets KT4INITENV_VERSION"
#endif

extern "C" const char* VELGetLibraryVersion(void) { return KT4INITENV_VERSION; }
