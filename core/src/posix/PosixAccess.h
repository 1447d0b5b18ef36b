// Helpers of the POSIX backend shared by its files.
#ifndef VEL_CORE_POSIX_ACCESS_H
#define VEL_CORE_POSIX_ACCESS_H

#include <string>
#include <string_view>

namespace vel::posix {

std::string Absolute(const std::string& path);
std::string Normal(const std::string& path);
// Whether the path lies in the machine-wide state below VELMachineRoot.
bool BelowMachineRoot(const std::string& path);
// Whether this process may not write there: only an administrator writes the machine-wide state.
bool WriteDenied(const std::string& path);
// The path of a shell folder (a VEL_CSIDL_* value) below VELUserRoot or VELMachineRoot, in its
// normal form, and whether it is one of the all-users folders; false for another id.
bool ShellFolderOf(int id, std::string& folder, bool& machine);
// Within a shortcut batch, the shell folders a lookup found already are not looked at again.
bool BatchFoundShellFolder(const std::string& folder);
void RememberShellFolder(const std::string& folder);

}  // namespace vel::posix

#endif
