// The places an environment leaves its traces in, as the tests read them back through the core:
// the values and sub-keys of a registry key, and the shell folders with paths below them.
#ifndef KT4TEST_PLACES_H
#define KT4TEST_PLACES_H

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace kt4test {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline const char* const kVariablesKey = "Software\\MORVANE\\VELVariables";

inline std::string EnvKey(const std::string& env) { return std::string(kVariablesKey) + "\\" + env; }

// The values of a key in the order the core enumerates them.
inline Entries KeyValues(VELRootKey root, const std::string& key) {
  Entries out;
  VELRegistry registry(root, key.c_str());
  std::vector<char> name(4096), data(1 << 20);
  while (registry.Enum(name.data(), static_cast<int>(name.size()), data.data(),
                       static_cast<int>(data.size()), 0)) {
    out.emplace_back(name.data(), data.data());
  }
  return out;
}

inline std::vector<std::string> SubKeys(VELRootKey root, const std::string& key) {
  std::vector<std::string> out;
  VELRegistry registry(root, key.c_str());
  char name[1024];
  while (registry.EnumKey(name, sizeof name)) out.emplace_back(name);
  return out;
}

// The shell folder's path, empty when it cannot be had.
inline std::string Folder(int id) {
  VELUnicodeString path;
  int error = 0;
  if (VELSHGetFolderPathW(nullptr, id, nullptr, 0, path, error) != 0) return std::string();
  return path.ConvertToChar();
}
inline std::string Programs(bool allUsers) {
  return Folder(allUsers ? VEL_CSIDL_COMMON_PROGRAMS : VEL_CSIDL_PROGRAMS);
}
inline std::string Desktop(bool allUsers) {
  return Folder(allUsers ? VEL_CSIDL_COMMON_DESKTOPDIRECTORY : VEL_CSIDL_DESKTOPDIRECTORY);
}
inline std::string Path(std::string base, std::initializer_list<std::string> parts) {
  for (const auto& p : parts) base = Join(base, p);
  return base;
}

}  // namespace kt4test

#endif
