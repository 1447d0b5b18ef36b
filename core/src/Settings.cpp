#include "Settings.h"

#include "Platform.h"

namespace vel::settings {

namespace {
std::string Get(const char* name) {
  std::string value;
  return platform::GetEnv(name, value) ? value : std::string();
}
}  // namespace

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  char sep = platform::Separator();
  if (a.back() == sep || a.back() == '/' || a.back() == '\\') return a + b;
  return a + sep + b;
}

bool IsAbsolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
}

std::string UserRoot() {
  std::string root = Get("VELUserRoot");
  if (!root.empty()) return root;
  // The defaults are absolute or nothing: a relative XDG_DATA_HOME is ignored, as the XDG base
  // directories have it, and no HOME gives no root rather than one below the current folder.
  const std::string xdg = Get("XDG_DATA_HOME");
  if (IsAbsolute(xdg)) return Join(xdg, "kt4initenv");
  const std::string home = Get("HOME");
  if (IsAbsolute(home)) return Join(home, ".local/share/kt4initenv");
  return std::string();
}

const char* NoUserRoot() {
  return "no folder for the user's state: VELUserRoot is not set, and neither XDG_DATA_HOME nor "
         "HOME names an absolute folder";
}

std::string MachineRoot() {
  std::string root = Get("VELMachineRoot");
  return root.empty() ? std::string("/var/lib/kt4initenv") : root;
}

int RegistryBusyTimeout() {
  // Milliseconds; anything that is not a whole number from 0 to a day takes the default.
  const std::string text = Get("VELRegistryBusyTimeout");
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return 60000;
  const int ms = std::stoi(text);
  return ms <= 86400000 ? ms : 60000;
}

std::string LogDirectory() {
  std::string dir = Get("VELLogPath");
  return dir.empty() ? platform::DefaultLogDirectory() : dir;
}

namespace {
// Splits path at its last separator into the folder above ("/" for a folder of the root; empty
// without a separator) and the last name.
void SplitLast(const std::string& path, std::string& parent, std::string& name) {
  auto cut = path.find_last_of("/\\");
  if (cut == std::string::npos) {
    parent.clear();
    name = path;
    return;
  }
  parent = path.substr(0, cut == 0 ? 1 : cut);
  name = path.substr(cut + 1);
}

// The core lives in <prefix>/lib (<prefix>/bin for the DLL, <prefix>/lib64 elsewhere) with its
// data in <prefix>/share/kt4initenv. Debian's packages put libraries one level deeper, in the
// multiarch folder <prefix>/lib/x86_64-linux-gnu, with the data still in <prefix>/share: so a
// folder right below one named "lib" is looked at from <prefix> too. Nothing further up is
// taken: a copy without its data must not read the data of another installation above it.
std::string FindDataDirectory() {
  const std::string module = platform::ModuleDirectory();
  std::string prefix, libName;
  SplitLast(module, prefix, libName);
  if (prefix.empty()) prefix = module;  // the module's folder was not found: "."
  const std::string beside = Join(Join(prefix, "share"), "kt4initenv");
  if (platform::IsDirectory(beside)) return beside;
  std::string above, name;
  SplitLast(prefix, above, name);
  if (name == "lib" && !above.empty()) {
    const std::string multiarch = Join(Join(above, "share"), "kt4initenv");
    if (platform::IsDirectory(multiarch)) return multiarch;
  }
  // Not installed: the place the data belongs, so that what is missing is named there.
  return beside;
}
}  // namespace

std::string DataDirectory() {
  // The library does not move while it is loaded.
  static const std::string dir = FindDataDirectory();
  return dir;
}

std::string ProductLinesFile() {
  std::string file = Get("VELProductLines");
  return file.empty() ? Join(DataDirectory(), "productlines.json") : file;
}

}  // namespace vel::settings
