#include "EnvRegistry.h"

#include <cstring>

#include "EnvAdm.h"

namespace envadm {

namespace {

// Names are at most a few hundred characters; values are path lists, which can be long. A value
// that fills its buffer is read again whole by its name.
constexpr int kNameSize = 2048;
constexpr int kDataSize = 1 << 16;

}  // namespace

std::string EnvironmentKey(const std::string& envName) {
  return std::string(kVariablesKey) + "\\" + envName;
}

StoreRead EnvironmentExists(VELRootKey root, const std::string& envName, bool& exists) {
  VELRegistry key(root, EnvironmentKey(envName).c_str());
  exists = key.IsOpen() != 0;
  return key.Failed() ? StoreRead::kFailed : StoreRead::kAnswered;
}

StoreRead ReadEnvironment(VELRootKey root, const std::string& envName,
                          std::vector<RegistryValue>& values) {
  values.clear();
  const std::string keyPath = EnvironmentKey(envName);
  VELRegistry key(root, keyPath.c_str());
  if (!key.IsOpen()) return key.Failed() ? StoreRead::kFailed : StoreRead::kAnswered;
  std::vector<char> name(kNameSize), data(kDataSize);
  while (key.Enum(name.data(), kNameSize, data.data(), kDataSize, 0)) {
    RegistryValue value{name.data(), data.data()};
    if (value.data.size() + 1 >= static_cast<size_t>(kDataSize)) {
      const std::string full = keyPath + "\\" + value.name;
      const char* whole = nullptr;
      if (VELRegistryRead(root, full.c_str(), &whole) == VEL_REGISTRY_FAILED)
        return StoreRead::kFailed;
      if (whole) value.data = whole;
    }
    values.push_back(std::move(value));
  }
  return key.Failed() ? StoreRead::kFailed : StoreRead::kAnswered;
}

StoreRead ListEnvironments(VELRootKey root, std::vector<std::string>& names) {
  names.clear();
  VELRegistry key(root, kVariablesKey);
  std::vector<char> name(kNameSize);
  while (key.EnumKey(name.data(), kNameSize)) names.emplace_back(name.data());
  return key.Failed() ? StoreRead::kFailed : StoreRead::kAnswered;
}

int StoreFailure(const char* scopeName) {
  VELString reason;
  VELRegistryLastError(&reason);
  Note("the registry of the %s scope cannot be read: %s", scopeName,
       reason.IsEmpty() ? "no reason given" : reason.ConvertToChar());
  return VELSysEnvManager::Failure;
}

int RequireEnvironment(const Scope& scope, const std::string& envName, bool* absent) {
  if (absent) *absent = false;
  bool exists = false;
  if (EnvironmentExists(scope.root, envName, exists) == StoreRead::kFailed)
    return StoreFailure(scope.name);
  if (exists) return 0;
  if (absent) *absent = true;
  const int code = Refuse(VELSysEnvManager::EnvironmentNotFound);
  Note("there is no environment %s in the %s scope", envName.c_str(), scope.name);
  return code;
}

void PrintValues(const std::vector<RegistryValue>& values) {
  Line("Variables:");
  if (values.empty()) Line("  none");
  for (const RegistryValue& value : values) Line("  " + value.name + "=" + value.data);
}

}  // namespace envadm
