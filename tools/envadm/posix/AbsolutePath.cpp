// POSIX: a path given relative to the current folder, made absolute. "\" is a separator of the
// core's paths too, so a path that starts with one starts at the root.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "EnvAdm.h"

namespace envadm {

std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return path;
  std::error_code ec;
  const std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec) return path;
  std::string made = (current / path).lexically_normal().string();
  if (made.size() > 1 && made.back() == '/') made.pop_back();
  return made;
}

}  // namespace envadm
