// list, show and export: environments read back from the registry and their shortcut files.
#include <cstdio>
#include <string>
#include <vector>

#include "EnvAdm.h"
#include "EnvRegistry.h"
#include "RegFile.h"
#include "Shortcuts.h"

namespace envadm {

namespace {

// The environment that show and export read: named, with a name the name check takes (a name
// with a separator would address another key), and present in the scope.
int CheckEnvironment(const std::string& envName, const Scope& scope) {
  if (envName.empty() || !VELIsValidName(VELUnicodeString(envName.c_str())))
    return Refuse(VELSysEnvManager::InvalidEnvNameOption);
  bool exists = false;
  if (EnvironmentExists(scope.root, envName, exists) == StoreRead::kFailed)
    return StoreFailure(scope.name);
  if (!exists) {
    const int code = Refuse(VELSysEnvManager::EnvironmentNotFound);
    Note("there is no environment %s in the %s scope", envName.c_str(), scope.name);
    return code;
  }
  return 0;
}

}  // namespace

int List(const Request& request) {
  const Scope scope = request.GetScope();
  std::vector<std::string> names;
  if (ListEnvironments(scope.root, names) == StoreRead::kFailed) return StoreFailure(scope.name);
  for (const std::string& name : names) Line(name);
  return 0;
}

int Show(const Request& request) {
  const Scope scope = request.GetScope();
  const std::string envName = request.Value(VELAdmOpt::EnvName);
  if (const int refused = CheckEnvironment(envName, scope)) return refused;

  std::vector<RegistryValue> values;
  if (ReadEnvironment(scope.root, envName, values) == StoreRead::kFailed)
    return StoreFailure(scope.name);
  Line("Environment " + envName + " (" + scope.name + " scope)");
  PrintValues(values);
  Line("Shortcuts:");
  int shown = 0;
  const VELUnicodeString productLine(request.Value(VELAdmOpt::EnvLP).c_str());
  const ShortcutPlaces places = PlacesOf(VELUnicodeString(envName.c_str()), productLine, scope);
  std::vector<std::string> all = places.environment;
  all.insert(all.end(), places.tools.begin(), places.tools.end());
  for (const std::string& place : all) {
    ShortcutContent content;
    if (!FileExists(place) || !ReadShortcut(place, content)) continue;
    PrintShortcut(place, content);
    ++shown;
  }
  if (shown == 0) Line("  none");
  return 0;
}

int Export(const Request& request) {
  const Scope scope = request.GetScope();
  const std::string envName = request.Value(VELAdmOpt::EnvName);
  if (const int refused = CheckEnvironment(envName, scope)) return refused;

  std::vector<RegistryValue> values;
  if (ReadEnvironment(scope.root, envName, values) == StoreRead::kFailed)
    return StoreFailure(scope.name);
  std::string refusedName;
  const std::u16string text =
      RegFileText(scope.rootName, EnvironmentKey(envName), values, refusedName);
  if (text.empty()) {
    Note("the value name \"%s\" cannot be written to a registry file", refusedName.c_str());
    return 1;
  }
  const std::string bytes = RegFileBytes(text);
  SetBinaryStdout();
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout)) {
    Note("the standard output cannot be written");
    return 1;
  }
  return 0;
}

}  // namespace envadm
