// Files and directories. Paths are UTF-8; on POSIX a backslash in a path is a directory
// separator, and the paths the core hands back are native (with "/").
#ifndef VEL_FILE_H
#define VEL_FILE_H

#include <cstdio>

#include "VELCoreExport.h"
#include "VELString.h"
#include "VELTypes.h"
#include "VELUnicodeString.h"

// 0 when the file is accessible in the mode (0: exists, 2: writable, 4: readable, 6: both),
// -1 otherwise.
KT4GROUP_API int VELFileAccess(const char* path, int mode);
KT4GROUP_API int VELFileAccess(const VELUnicodeString* path, int mode, int unused);
// 0 when the file was deleted. A symbolic link is deleted as a link.
KT4GROUP_API int VELDeleteFile(const VELUnicodeString* path);
// Full path of file (a name or a relative path) in the first directory of the ";"-separated
// concatenation that holds it, or null. On POSIX, when no exact match exists, the names are
// matched without regard to case, as Windows does. The result stays valid until the next call
// of VELFindPath on the same thread.
KT4GROUP_API const char* VELFindPath(const char* file, const char* concatenation);

struct VELDirectory {
  void* handle = nullptr;
};
// 0 when the directory could be opened. A symbolic link is never opened as a directory.
KT4GROUP_API int VELOpenDirectory(const char* path, VELDirectory* directory);
KT4GROUP_API int VELCloseDirectory(VELDirectory* directory);

// The runtime's _mkdir: 0 when created, else -1 with errno set (EEXIST when it exists).
KT4GROUP_API int VELMkdir(const char* path);
// RemoveDirectoryW: non-zero when the (empty) directory was removed; a symbolic link is removed
// as a link.
KT4GROUP_API int VELRemoveDirectoryW(const VELUnicodeChar* path);
// ExpandEnvironmentStringsW: replaces %NAME% by the value of NAME; gives the number of
// characters needed with the terminating zero (0 on failure).
KT4GROUP_API unsigned VELExpandEnvironmentStringsW(const VELUnicodeChar* source,
                                                   VELUnicodeChar* destination, unsigned size);
// fopen on a UTF-8 path (the W form on Windows).
KT4GROUP_API FILE* VELFOpen(const char* path, const char* mode);
// The process environment in UTF-8: 1 and the value when the variable is set, else 0.
KT4GROUP_API int VELGetEnvironmentVariable(const char* name, VELString& value);
// Sets (value non-null) or removes (null) a variable of the process environment; 0 on success.
KT4GROUP_API int VELSetEnvironmentVariable(const char* name, const char* value);

// The running environment (settings VELEnvName and VELEnvDir); empty texts when not set.
KT4GROUP_API const char* VELGetEnvName();
KT4GROUP_API const char* VELGetEnvDir();

#endif
