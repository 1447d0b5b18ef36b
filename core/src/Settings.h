// The core's settings: everything that is not an argument comes from the process environment.
#ifndef VEL_CORE_SETTINGS_H
#define VEL_CORE_SETTINGS_H

#include <string>

namespace vel::settings {

// POSIX per-user state: VELUserRoot, else $XDG_DATA_HOME/kt4initenv, else ~/.local/share/kt4initenv
// (XDG_DATA_HOME and HOME taken only when absolute). Empty when none of them gives a folder: the
// user's store and shell folders then fail, with NoUserRoot() as the reason.
std::string UserRoot();
const char* NoUserRoot();
// Whether the path starts at a root ("/", "\\", "C:\\"), not at the current folder.
bool IsAbsolute(const std::string& path);
// POSIX machine-wide state: VELMachineRoot, else /var/lib/kt4initenv.
std::string MachineRoot();
// POSIX: how long a registry store that another process has locked is waited for, in
// milliseconds: VELRegistryBusyTimeout, else 60000.
int RegistryBusyTimeout();
// Folder of the log files: VELLogPath, else the platform's default (empty when there is none).
std::string LogDirectory();
// Folder of the data installed with the library: "share/kt4initenv" beside the core's folder.
std::string DataDirectory();
// The product-line file: VELProductLines, else the one installed with the library.
std::string ProductLinesFile();
// Joins two path parts with the platform's separator.
std::string Join(const std::string& a, const std::string& b);

}  // namespace vel::settings

#endif
