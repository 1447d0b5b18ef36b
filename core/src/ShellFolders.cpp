// Which shell folder a path lies below, and its levels there: the one lookup through which
// every change below the shell folders passes (Platform.h, FindShellPath), on both platforms. The
// folders are asked of the system once a shortcut batch, as a creation looks up thousands of
// paths; what the platform compares and separates is the backend's (ShellBackend.h).
#include <string>
#include <utility>
#include <vector>

#include "Platform.h"
#include "ShellBackend.h"

namespace vel::platform {

namespace {
struct Known {
  bool known = false;
  std::vector<ShellPath> folders;
};
thread_local Known t_known;
}  // namespace

const std::vector<ShellPath>& KnownShellFolders(std::vector<ShellPath>& scratch) {
  if (!shell::InBatch()) {
    scratch = shell::SystemShellFolders();
    return scratch;
  }
  if (!t_known.known) {
    t_known.folders = shell::SystemShellFolders();
    t_known.known = true;
  }
  return t_known.folders;
}

void ForgetShellFolders() {
  t_known.known = false;
  t_known.folders.clear();
}

bool FindShellPath(const std::string& given, ShellPath& below) {
  if (given.empty()) return false;
  const std::string path = shell::NativeForm(given);
  std::vector<ShellPath> scratch;
  const ShellPath* best = nullptr;
  size_t start = 0;
  for (const ShellPath& folder : KnownShellFolders(scratch)) {
    // The deepest folder holding the path names its scope.
    const size_t levels = shell::LevelsStart(path, folder.folder);
    if (levels > start) {
      best = &folder;
      start = levels;
    }
  }
  if (!best) return false;
  const char separator = shell::Separator();
  std::vector<std::string> names;
  size_t i = start;
  while (i <= path.size()) {
    size_t j = path.find(separator, i);
    if (j == std::string::npos) j = path.size();
    std::string name = path.substr(i, j - i);
    if (name == "..") {
      // Above the shell folder: not below it.
      if (names.empty()) return false;
      names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(std::move(name));
    }
    i = j + 1;
  }
  if (names.empty()) return false;
  below.folder = best->folder;
  below.machine = best->machine;
  below.names = std::move(names);
  return true;
}

}  // namespace vel::platform
