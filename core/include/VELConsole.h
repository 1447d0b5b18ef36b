// Text for the standard output and the standard error of the process. Windows: a console gets
// the text as UTF-16 through WriteConsoleW, so that every character shows as itself whatever the
// console's code page; a file or a pipe gets the UTF-8 bytes. POSIX: the bytes as they are.
#ifndef VEL_CONSOLE_H
#define VEL_CONSOLE_H

#include <cstddef>

#include "VELCoreExport.h"

enum VELStream { VEL_STDOUT = 1, VEL_STDERR = 2 };

// Writes size bytes of UTF-8 text to the stream, after what the C runtime holds for it. 0 when
// all of it was written, -1 otherwise. A terminal (a console) gets the text with its control
// characters but the tab and the line end written as "\xHH" (U+0080 to U+009F as "\u00HH"), so
// that a text from a file cannot send the terminal escape sequences; a file or a pipe gets the
// bytes as they are.
KT4GROUP_API int VELConsoleWrite(VELStream stream, const char* text, size_t size);
// The zero-terminated text and a line feed, in one write.
KT4GROUP_API int VELConsoleLine(VELStream stream, const char* text);
// Writes what the stream holds (the C runtime's buffer, and on Windows the text held for a
// console): before the process reads or waits on anything, and wherever a text must be seen at
// once. 0 when all of it was written, -1 otherwise.
KT4GROUP_API int VELConsoleFlush(VELStream stream);
// Non-zero: from now on, text for a console is held and written in large pieces (Windows; each
// write to a console is a round trip to its host), until VELConsoleFlush, a write to the other
// stream, the end of the process, or VELConsoleHold(0), which writes what is held. A file or a
// pipe is buffered by the C runtime in any case.
KT4GROUP_API void VELConsoleHold(int hold);

// Non-zero: from now on, text written for the standard output goes to the standard error, until
// VELConsoleDivert(0). A tool whose standard output holds one document (JSON) diverts the
// messages of the library there, and turns the diversion off for the document's own write.
KT4GROUP_API void VELConsoleDivert(int divert);

#endif
