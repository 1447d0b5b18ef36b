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

std::string UserRoot() {
  std::string root = Get("VELUserRoot");
  if (!root.empty()) return root;
  std::string xdg = Get("XDG_DATA_HOME");
  if (!xdg.empty()) return Join(xdg, "kt4initenv");
  std::string home = Get("HOME");
  if (home.empty()) home = ".";
  return Join(Join(Join(home, ".local"), "share"), "kt4initenv");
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
std::string FindDataDirectory() {
  std::string module = platform::ModuleDirectory();
  // The core lives in <prefix>/lib (or <prefix>/bin for the DLL); its data in
  // <prefix>/share/kt4initenv.
  // <prefix>/lib/<multiarch>/ on some systems: walk up until a share/kt4initenv is found.
  std::string prefix = module;
  for (int up = 0; up < 3; ++up) {
    auto cut = prefix.find_last_of("/\\");
    if (cut == std::string::npos) break;
    prefix = prefix.substr(0, cut);
    std::string candidate = Join(Join(prefix, "share"), "kt4initenv");
    if (platform::IsDirectory(candidate)) return candidate;
  }
  auto cut = module.find_last_of("/\\");
  std::string parent = cut == std::string::npos ? std::string(".") : module.substr(0, cut);
  return Join(Join(parent, "share"), "kt4initenv");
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
