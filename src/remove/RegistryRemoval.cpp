// Removal of the values of an environment's registry key: VELDelReg below HKEY_CURRENT_USER,
// VELADMDelReg below HKEY_LOCAL_MACHINE.
//
// The values still to come in the enumeration are removed last read first. The names are
// collected before anything is removed, so a key of any size costs one list, not one nested call
// (with its buffers) per value. Each value is named to the core by the key path, a backslash and
// its name: the core names values that way, and removes nothing for a bare name.
#include <string>
#include <vector>

#include "KT4INITENV.h"

namespace {

// The room the enumeration gives a value's name and its data (the data is not used).
constexpr int kBufferSize = 2048;

template <typename RemoveValue>
int RemoveFollowingValues(VELRegistry& key, RemoveValue removeValue) {
  std::vector<std::string> names;
  char name[kBufferSize];
  char data[kBufferSize];
  // A failing enumeration counts as the end of the values.
  while (key.Enum(name, kBufferSize, data, kBufferSize, 0)) names.emplace_back(name);
  if (names.empty()) return 1;

  std::string entry = key.GetKeyPath().Text();
  entry.push_back('\\');
  const size_t prefix = entry.size();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    entry.resize(prefix);
    entry += *it;
    // A value that cannot be removed stays; the key removal that follows decides.
    removeValue(entry.c_str());
  }
  return 1;
}

}  // namespace

int VELDelReg(VELRegistry& key, VELUnicodeString& /*name*/) {
  return RemoveFollowingValues(key, [](const char* entry) { MVDelEnv(entry); });
}

int VELADMDelReg(VELRegistry& key, VELUnicodeString& /*name*/) {
  return RemoveFollowingValues(key, [](const char* entry) { MVADMDelEnv(entry, nullptr); });
}
