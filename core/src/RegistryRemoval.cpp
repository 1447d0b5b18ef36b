// The removal of a key's values one value at a time (RegistryRemoval.h).
#include "RegistryRemoval.h"

#include <string>
#include <vector>

namespace vel::registry {

int DeleteOneByOne(VELRegistry& key, VELRootKey from) {
  // The room the enumeration gives a value's name and its data (the data is not used).
  constexpr int kBufferSize = 2048;
  std::vector<std::string> names;
  char name[kBufferSize];
  char data[kBufferSize];
  // A failing enumeration counts as the end of the values. The names are all read before
  // anything is removed: the enumeration must not see the key change under it.
  while (key.Enum(name, kBufferSize, data, kBufferSize, 0)) names.emplace_back(name);

  std::string entry = key.GetKeyPath().Text();
  entry.push_back('\\');
  const size_t prefix = entry.size();
  int removed = 0;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    entry.resize(prefix);
    entry += *it;
    removed += from == VEL_HKEY_LOCAL_MACHINE ? MVADMDelEnv(entry.c_str(), nullptr)
                                              : MVDelEnv(entry.c_str());
  }
  return removed;
}

}  // namespace vel::registry
