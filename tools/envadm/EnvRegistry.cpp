/*
 * Answers which environments a scope holds, whether one is there and what values it has, and turns
 * a failed read into a message and an exit status. After a key is opened or an enumeration stops,
 * Failed() is asked, because a missing key and an unreadable store otherwise look alike.
 * RequireEnvironment joins the existence check with StoreFailure for the verbs.
 */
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

EnvironmentValues::EnvironmentValues(VELRootKey root, const std::string& envName)
    : root_(root),
      keyPath_(EnvironmentKey(envName)),
      key_(root, keyPath_.c_str()),
      nameRoom_(kNameSize),
      dataRoom_(kDataSize) {}

bool EnvironmentValues::Next() {
  // A failure is final for the object: Restart does not clear failed_.
  if (failed_) return false;
  if (!key_.Enum(nameRoom_.data(), kNameSize, dataRoom_.data(), kDataSize, 0)) {
    failed_ = key_.Failed() != 0;
    return false;
  }
  name_.assign(nameRoom_.data());
  data_.assign(dataRoom_.data());
  // The terminator takes one byte, so a text of 65535 characters fills the 65536 and may have been
  // cut; one of 65534 is taken as it is.
  if (data_.size() + 1 >= static_cast<size_t>(kDataSize)) {
    const std::string full = keyPath_ + "\\" + name_;
    const char* whole = nullptr;
    if (VELRegistryRead(root_, full.c_str(), &whole) == VEL_REGISTRY_FAILED) {
      failed_ = true;
      return false;
    }
    // With no text from the second read, the enumerated one stays.
    if (whole) data_ = whole;
  }
  return true;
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
  // Cleared first, so a store that cannot be read is not reported as an absent environment.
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

}  // namespace envadm
