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
// ReplaceFile without the flushes: still a temporary file renamed over the original, so a reader
// sees the old file or the new one, never a part, but not made durable before it returns. For
// files that, like the shell links Windows saves, need not survive a crash of the machine.
bool ReplaceFileUnflushed(const std::string& path, std::string_view content, int* error);

}  // namespace vel::posix

#endif
