// The narrow text of the library's plain entry points: the char strings a caller passes that
// uses none of the core's text types (VELReadVELEnv, VELReadVELEnvExp, VELChVELEnv), and the
// value they hand back. It is the platform's narrow text: on Windows the process's ANSI code page
// (CP_ACP), as every narrow Windows function takes it and as a program's argv holds it (UTF-8
// in a program whose manifest sets activeCodePage UTF-8, as the programs of this build do); on
// POSIX UTF-8. The core's own narrow texts (VELUnicodeString, paths, the registry, the record, the
// manifest) are UTF-8 on both.
#ifndef VEL_NARROW_TEXT_H
#define VEL_NARROW_TEXT_H

#include <string>
#include <string_view>

#include "VELCoreExport.h"

// The UTF-8 form of a caller's narrow text (null: empty). 1 when the text is valid in the
// narrow code page, 0 when it is not: utf8 then holds U+FFFD for what could not be read on
// Windows, and the bytes as given on POSIX (where they are meant to be UTF-8 already).
KT4GROUP_API int VELNarrowToUtf8(const char* text, std::string& utf8);

// The narrow form of UTF-8 text, for a caller of the plain entry points. 1 when the narrow code
// page holds every character of it, 0 when it lacks one (narrow then holds "?" in its place).
KT4GROUP_API int VELUtf8ToNarrow(std::string_view utf8, std::string& narrow);

// The narrow code page, in words for messages: "UTF-8", or "code page 1252".
KT4GROUP_API std::string VELNarrowCodePage();

#endif
