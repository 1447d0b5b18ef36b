// Reading the registry part of environments: the environments of a scope, and the values of one.
#ifndef ENVADM_ENV_REGISTRY_H
#define ENVADM_ENV_REGISTRY_H

#include <string>
#include <vector>

#include <KT4INITENV.h>

#include "EnvAdm.h"

namespace envadm {

// "Software\MORVANE\VELVariables\<env>".
std::string EnvironmentKey(const std::string& envName);

// A read of the registry either answers or fails: a store that cannot be read (damaged, locked
// past the wait, no right to read it) is never taken for one without environments.
enum class StoreRead { kAnswered, kFailed };

// Whether the environment's key exists in the scope; kFailed when the store could not be read.
StoreRead EnvironmentExists(VELRootKey root, const std::string& envName, bool& exists);
// The environment's values one at a time, in the order they were first stored (the environment
// entry first), each whole: show and export write each value as it comes and keep none. The
// registry's enumeration reads the key when it starts; Restart goes through the same values
// again.
class EnvironmentValues {
 public:
  EnvironmentValues(VELRootKey root, const std::string& envName);
  // The next value into Name() and Data(); false when none is left, or when the store could not
  // be read (Failed).
  bool Next();
  const std::string& Name() const { return name_; }
  const std::string& Data() const { return data_; }
  bool Failed() const { return failed_; }
  void Restart() { key_.Restart(); }

 private:
  VELRootKey root_;
  std::string keyPath_;
  VELRegistry key_;
  std::vector<char> nameRoom_, dataRoom_;
  std::string name_, data_;
  bool failed_ = false;
};

// The names of the environments of the scope, in the order the registry gives them.
StoreRead ListEnvironments(VELRootKey root, std::vector<std::string>& names);
// Tells, on the standard error, that the scope's store could not be read and why (the store and
// the reason), and gives the exit status for it.
int StoreFailure(const char* scopeName);

// Whether the environment is there in the scope: 0 when it is; else the exit status, with the
// reason told on the standard error (the store could not be read, or there is no such
// environment: then *absent is set).
int RequireEnvironment(const Scope& scope, const std::string& envName, bool* absent = nullptr);

}  // namespace envadm

#endif
