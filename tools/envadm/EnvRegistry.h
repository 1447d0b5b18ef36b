// Reading the registry part of environments: the environments of a scope, and the values of one.
#ifndef ENVADM_ENV_REGISTRY_H
#define ENVADM_ENV_REGISTRY_H

#include <string>
#include <vector>

#include <KT4INITENV.h>

#include "EnvAdm.h"

namespace envadm {

struct RegistryValue {
  std::string name;
  std::string data;
};

// "Software\MORVANE\VELVariables\<env>".
std::string EnvironmentKey(const std::string& envName);

// A read of the registry either answers or fails: a store that cannot be read (damaged, locked
// past the wait, no right to read it) is never taken for one without environments.
enum class StoreRead { kAnswered, kFailed };

// Whether the environment's key exists in the scope; kFailed when the store could not be read.
StoreRead EnvironmentExists(VELRootKey root, const std::string& envName, bool& exists);
// The environment's values, in the order they were first stored (the environment entry first).
StoreRead ReadEnvironment(VELRootKey root, const std::string& envName,
                          std::vector<RegistryValue>& values);
// The names of the environments of the scope, in the order the registry gives them.
StoreRead ListEnvironments(VELRootKey root, std::vector<std::string>& names);
// Tells, on the standard error, that the scope's store could not be read and why (the store and
// the reason), and gives the exit status for it.
int StoreFailure(const char* scopeName);

// Whether the environment is there in the scope: 0 when it is; else the exit status, with the
// reason told on the standard error (the store could not be read, or there is no such
// environment: then *absent is set).
int RequireEnvironment(const Scope& scope, const std::string& envName, bool* absent = nullptr);

// The "Variables:" block that plan and show print: one NAME=VALUE a line.
void PrintValues(const std::vector<RegistryValue>& values);

}  // namespace envadm

#endif
