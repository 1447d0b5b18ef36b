// Command lines as the C runtime of Windows splits them, and the quoting that survives that split.
#ifndef VEL_COMMAND_LINE_H
#define VEL_COMMAND_LINE_H

#include "VELCoreExport.h"
#include "VELListValVELUnicodeString.h"
#include "VELUnicodeString.h"

// Splits a command line into arguments by the C runtime's rules: blanks and tabs separate;
// double quotes group; 2n backslashes before a double quote give n backslashes and the quote
// groups, 2n+1 give n backslashes and a literal quote; other backslashes are literal; "" inside a
// group is a literal quote. With firstIsProgram, the first argument is the program name, which
// ends at the next blank unless quoted and knows no escapes.
KT4GROUP_API void VELSplitCommandLine(const VELUnicodeString& line, VELListValVELUnicodeString& args,
                                      int firstIsProgram);
// The argument written so that VELSplitCommandLine gives it back unchanged: between double quotes
// when it is empty, holds a blank or a tab or a quote, or when force is set; backslashes before a
// quote position are doubled and quotes escaped.
KT4GROUP_API VELUnicodeString VELQuoteArgument(const VELUnicodeString& argument, int force);

#endif
