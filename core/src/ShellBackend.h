// The shell folders' lookup (ShellFolders.cpp), written once over what each backend's walk below
// the shell folders (posix/ShellTree.cpp, win32/ShellTree.cpp) gives it: the four folders as the
// system names them, a path's native form, and where below a folder a path's levels start, as
// the platform compares file names.
#ifndef VEL_CORE_SHELL_BACKEND_H
#define VEL_CORE_SHELL_BACKEND_H

#include <cstddef>
#include <string>
#include <vector>

#include "Platform.h"

namespace vel::platform {

// The shell folders as the lookup knows them: those of the running shortcut batch, asked once a
// batch, or asked now outside one (scratch then holds them).
const std::vector<ShellPath>& KnownShellFolders(std::vector<ShellPath>& scratch);
// Forgets the batch's shell folders: the backend's end of a shortcut batch.
void ForgetShellFolders();

}  // namespace vel::platform

namespace vel::platform::shell {

// Whether a shortcut batch of the thread runs.
bool InBatch();
// The four shell folders as the system names them now, existing or not, each with its scope.
std::vector<ShellPath> SystemShellFolders();
// The path's native form, as the folders' paths are given (POSIX: absolute and lexically normal;
// Windows: doubled separators read as one).
std::string NativeForm(const std::string& path);
// Where the levels of path below folder start (the index after the separator that follows the
// folder), 0 when path does not lie below it (the folder itself does not count).
size_t LevelsStart(const std::string& path, const std::string& folder);
// The platform's separator of levels.
char Separator();

}  // namespace vel::platform::shell

#endif
