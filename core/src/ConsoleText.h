// What the two backends of the console share: where a text for the standard output goes (the
// standard error while a tool's document holds the standard output), and the form of a text for
// a terminal, whose control characters would act on the terminal instead of showing.
#ifndef VEL_CORE_CONSOLE_TEXT_H
#define VEL_CORE_CONSOLE_TEXT_H

#include <string>
#include <string_view>

#include "VELConsole.h"

namespace vel::console {

// The stream a text written for the stream goes to.
VELStream Target(VELStream stream);
// The text with every control character but the tab, the line feed and the carriage return of
// a line end written as "\xHH" (U+0080 to U+009F as "\u00HH"): what a file's text shows as on a
// terminal, where an escape sequence of it would move, recolour or retitle. Texts without such
// characters are given back as they are.
std::string ForTerminal(std::string_view text);
// Whether ForTerminal would change the text: only such a text needs the question whether the
// stream is a terminal (on POSIX a system call a write).
bool HasControls(std::string_view text);
// In a test build, the setting VELTestTerminal=1 makes every stream count as a terminal for
// ForTerminal (the tests' streams are pipes).
bool TestTerminal();

}  // namespace vel::console

#endif
