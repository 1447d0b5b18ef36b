// The one check of names that become parts of paths or registry keys: environment names,
// variable names and shortcut names built from them.
#ifndef VEL_NAME_CHECK_H
#define VEL_NAME_CHECK_H

#include "VELCoreExport.h"
#include "VELUnicodeString.h"

// 1 when the name may be used, 0 when it is refused: the empty name; a name made of dots only;
// "\" or "/"; one of <>:"|?*; a control character; a trailing dot or blank; a reserved device name
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension, in any case); more than
// 255 characters.
KT4GROUP_API int VELIsValidName(const VELUnicodeString& name);

#endif
