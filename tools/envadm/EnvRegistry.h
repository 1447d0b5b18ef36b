// Reading the registry part of environments: the environments of a scope, and the values of one.
#ifndef ENVADM_ENV_REGISTRY_H
#define ENVADM_ENV_REGISTRY_H

#include <string>
#include <vector>

#include <KT4INITENV.h>

namespace envadm {

struct RegistryValue {
  std::string name;
  std::string data;
};

// "Software\MORVANE\VELVariables\<env>".
std::string EnvironmentKey(const std::string& envName);
// Whether the environment's key exists in the scope.
bool EnvironmentExists(VELRootKey root, const std::string& envName);
// The environment's values, in the order they were first stored (the environment entry first).
std::vector<RegistryValue> ReadEnvironment(VELRootKey root, const std::string& envName);
// The names of the environments of the scope, in the order the registry gives them.
std::vector<std::string> ListEnvironments(VELRootKey root);

// The "Variables:" block that plan and show print: one NAME=VALUE a line.
void PrintValues(const std::vector<RegistryValue>& values);

}  // namespace envadm

#endif
