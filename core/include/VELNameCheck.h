// The one check of names that become parts of paths or registry keys: environment names and
// shortcut names built from them; and the check of variable names, which are registry value
// names.
#ifndef VEL_NAME_CHECK_H
#define VEL_NAME_CHECK_H

#include "VELCoreExport.h"
#include "VELUnicodeString.h"

// 1 when the name may be used, 0 when it is refused: the empty name; a name made of dots only;
// "\" or "/"; one of <>:"|?*; a control character; a trailing dot or blank; a reserved device name
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension, in any case); more than
// 255 characters; a name that was not valid UTF-8 (it holds U+FFFD, what such bytes become) or
// holds a lone surrogate, as two different names would be stored as one.
KT4GROUP_API int VELIsValidName(const VELUnicodeString& name);
// Why the check refuses the name ("it holds a path separator (\ or /)"), for a message that
// says what is wrong with it; null when the name may be used.
KT4GROUP_API const char* VELNameRefusal(const VELUnicodeString& name);

// The check of a variable's name, a registry value name below the environment's key (not a
// file name): 1 when it may be used, 0 when it is refused: the empty name, a backslash (it would
// reach another key), a control character, more than 16,383 UTF-16 units (the registry's limit
// of a value name), and, as above, U+FFFD or a lone surrogate.
KT4GROUP_API int VELIsValidValueName(const VELUnicodeString& name);

#endif
