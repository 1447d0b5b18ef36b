// Text for the standard output and the standard error of the process. Windows: a console gets
// the text as UTF-16 through WriteConsoleW, so that every character shows as itself whatever the
// console's code page; a file or a pipe gets the UTF-8 bytes. POSIX: the bytes as they are.
#ifndef VEL_CONSOLE_H
#define VEL_CONSOLE_H

#include <cstddef>

#include "VELCoreExport.h"

enum VELStream { VEL_STDOUT = 1, VEL_STDERR = 2 };

// Writes size bytes of UTF-8 text to the stream, after what the C runtime holds for it. 0 when
// all of it was written, -1 otherwise.
KT4GROUP_API int VELConsoleWrite(VELStream stream, const char* text, size_t size);
// The zero-terminated text and a line feed.
KT4GROUP_API int VELConsoleLine(VELStream stream, const char* text);

#endif
