// create, plan and remove: an environment's registry part and its shortcuts, made and taken away
// together.
#include <string>
#include <vector>

#include "EnvAdm.h"
#include "EnvRegistry.h"
#include "Shortcuts.h"
#include "Variables.h"

namespace envadm {

namespace {

ShortcutRequest ShortcutsAskedFor(const Request& request) {
  ShortcutRequest asked;
  asked.envName = request.Value(VELAdmOpt::EnvName).c_str();
  asked.installPaths = request.Value(VELAdmOpt::EnvPath).c_str();
  asked.storageDir = request.Value(VELAdmOpt::EnvDir).c_str();
  asked.os = VELAdmMainEnv().GetOS();
  asked.productLine = request.Value(VELAdmOpt::EnvLP).c_str();
  asked.scope = request.GetScope();
  asked.desktop = request.YesNo(VELAdmOpt::Desktop, true);
  asked.menu = request.YesNo(VELAdmOpt::StartM, true);
  asked.tools = request.Flag(VELAdmOpt::Tools);
  asked.refresh = request.Flag(VELAdmOpt::Refresh);
  return asked;
}

bool KeepExisting(const Request& request) { return !request.YesNo(VELAdmOpt::New, true); }

// What a failed run made: the shortcut files that were not there before it, the start-menu
// folders it created (each only while empty), and the registry part unless the environment
// existed before.
class TakeBack {
 public:
  TakeBack(const ShortcutPlan& plan, const std::string& envName, const Scope& scope)
      : plan_(plan), envName_(envName), scope_(scope) {
    // An environment whose presence cannot be read counts as there: it is never taken away.
    bool exists = true;
    registryExisted_ = !VELIsValidName(VELUnicodeString(envName.c_str())) ||
                       EnvironmentExists(scope.root, envName, exists) == StoreRead::kFailed ||
                       exists;
    for (const PlannedShortcut& shortcut : plan.shortcuts)
      fileExisted_.push_back(FileExists(shortcut.path));
  }

  void Run() const {
    for (size_t i = 0; i < plan_.shortcuts.size(); ++i) {
      const VELUnicodeString path(plan_.shortcuts[i].path.c_str());
      if (!fileExisted_[i] && FileExists(plan_.shortcuts[i].path)) VELDeleteFile(&path);
    }
    for (auto folder = plan_.folders.rbegin(); folder != plan_.folders.rend(); ++folder)
      VELRemoveDirectoryW(VELUnicodeString(folder->c_str()).ConvertToUCChar());
    if (!registryExisted_) {
      VELUnicodeString name(envName_.c_str()), option(scope_.installOption), unused;
      VELDelEnv(name, option, unused, 0);
    }
  }

 private:
  const ShortcutPlan& plan_;
  std::string envName_;
  Scope scope_;
  bool registryExisted_ = true;
  std::vector<bool> fileExisted_;
};

}  // namespace

int Create(const Request& request) {
  const Scope scope = request.GetScope();
  const ShortcutRequest asked = ShortcutsAskedFor(request);
  const std::string envText = asked.envName.ToUtf8();
  // What this run could make, and what is there before it.
  const ShortcutPlan plan = PlanShortcuts(asked);
  const TakeBack takeBack(plan, envText, scope);

  VELUnicodeString envName = asked.envName;
  VELUnicodeString installPaths = asked.installPaths;  // the creation adds the OS folder to it
  VELUnicodeString storageDir = asked.storageDir;
  VELUnicodeString option(scope.installOption);
  VELUnicodeString os = asked.os;
  VELUnicodeString unused;
  VELUnicodeString newOption(KeepExisting(request) ? "no" : "yes");
  VELUnicodeString installType(request.Flag(VELAdmOpt::Server) ? "server" : "interractif");
  int result = VELInitEnv(envName, installPaths, storageDir, option, os, unused, newOption,
                          installType, 1);
  if (result == 10) {
    Line("The environment " + envText + " exists already; -new no keeps it as it is.");
    return result;
  }
  if (result != 0) {
    if (scope.global && !VELAdmMainEnv().IsSystemAdmin())
      Note("an environment for all users (-a global) can only be created by an administrator");
    return result;
  }

  VELUnicodeString envPath = asked.installPaths;
  VELUnicodeString kenexType;
  result = VELInitEnvUser(envName, envPath, storageDir, option, os, kenexType, asked.productLine, 1,
                          asked.desktop ? 1 : 0, asked.menu ? 1 : 0, asked.refresh ? 1 : 0);
  if (result == 0 && asked.tools) {
    // The tool shortcuts are made for all users, without the environment shortcut again.
    VELUnicodeString toolsOption("tools");
    result = VELInitEnvUser(envName, envPath, storageDir, toolsOption, os, kenexType,
                            asked.productLine, 1, 0, 0, asked.refresh ? 1 : 0);
  }
  if (result != 0) {
    takeBack.Run();
    Note("the shortcuts of %s could not be made; what this run made is removed again%s",
         envText.c_str(), plan.notes.empty() ? "" : ":");
    for (const std::string& note : plan.notes) Note("  %s", note.c_str());
    return result;
  }
  Line("Environment " + envText + " created (" + scope.name + " scope).");
  return 0;
}

int Plan(const Request& request) {
  const Scope scope = request.GetScope();
  const ShortcutRequest asked = ShortcutsAskedFor(request);
  const std::string envText = asked.envName.ToUtf8();

  VariableRequest variables;
  variables.envName = asked.envName;
  variables.installPaths = asked.installPaths;
  variables.os = asked.os;
  variables.server = request.Flag(VELAdmOpt::Server);
  variables.keepExisting = KeepExisting(request);
  const VariablePlan stored = PlanVariables(variables);
  if (stored.result == 10) {
    Line("The environment " + envText +
         " exists already; -new no keeps it: create would change nothing.");
    return stored.result;
  }
  if (stored.result != 0) return stored.result;

  const ShortcutPlan shortcuts = PlanShortcuts(asked);
  Line("Plan for environment " + envText + " (" + scope.name + " scope); nothing is changed.");
  Line("Descriptor file: " + stored.descriptorFile);
  Line(std::string("Registry key: ") + scope.rootName + "\\" + EnvironmentKey(envText));
  PrintValues(stored.values);
  Line("Shortcuts:");
  if (shortcuts.shortcuts.empty()) Line("  none");
  for (const PlannedShortcut& shortcut : shortcuts.shortcuts) {
    PrintShortcut(shortcut.path, {shortcut.target, shortcut.arguments, shortcut.icon});
    if (shortcut.kept) Line("    (exists; -refresh leaves it as it is)");
  }
  if (!shortcuts.folders.empty()) {
    Line("Folders created:");
    for (const std::string& folder : shortcuts.folders) Line("  " + folder);
  }
  if (!shortcuts.notes.empty()) {
    Line("Notes:");
    for (const std::string& note : shortcuts.notes) Line("  " + note);
  }
  if (shortcuts.result != 0)
    Line("create would fail: the shortcuts cannot be made, and it would remove what it made.");
  return shortcuts.result;
}

int Remove(const Request& request) {
  const Scope scope = request.GetScope();
  const std::string envText = request.Value(VELAdmOpt::EnvName);
  VELUnicodeString envName(envText.c_str()), option(scope.installOption), unused;
  // The removal looks for the start-menu folder of the product line it is given; without -cs,
  // that is the one the environment name carries, where create put the shortcut.
  VELUnicodeString productLine(request.Value(VELAdmOpt::EnvLP).c_str());
  if (!request.Given(VELAdmOpt::EnvLP)) productLine = AnalyseEnvName(envName, productLine).productLine;
  int result = VELDelEnv(envName, option, unused, 1);
  // An environment whose registry part is not there (or stays) keeps its shortcuts too.
  if (result != 0) return result;
  result = VELDelEnvUser(envName, option, unused, productLine, 1);
  const bool tools = request.Flag(VELAdmOpt::Tools);
  if (result == 0 && tools) {
    VELUnicodeString toolsOption("tools");
    result = VELDelEnvUser(envName, toolsOption, unused, productLine, 1);
  }
  if (result != 0) return result;
  // The library looks for the tool shortcuts below the product line's label as it is, while
  // create puts them below the label with blanks for "_": what it leaves there goes now.
  if (VELIsValidName(envName)) RemoveShortcutsAt(PlacesOf(envName, productLine, scope), tools);
  Line("Environment " + envText + " removed (" + scope.name + " scope).");
  return 0;
}

}  // namespace envadm
