#include "Manifest.h"

#include <cstdlib>

#include "EnvRegistry.h"

#ifdef KT4_TEST_HOOKS
#include "VELTestHooks.h"
#endif

namespace envadm {

namespace {

bool CreationFrom(const Json& j, Creation& c) {
  if (!j.is_object()) return false;
  auto text = [&](const char* name, std::string& out) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* name, bool& out) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  std::string scope;
  if (!text("environment", c.envName) || !text("scope", scope) ||
      !text("installPaths", c.installPaths) || !text("storageDir", c.storageDir) ||
      !text("os", c.os) || !text("productLine", c.productLine) || !flag("server", c.server) ||
      !flag("desktop", c.desktop) || !flag("menu", c.menu) || !flag("tools", c.tools) ||
      !flag("refresh", c.refresh))
    return false;
  if (scope != "user" && scope != "global") return false;
  c.scope = ScopeOf(scope == "global");
  return true;
}

}  // namespace

Json CreationJson(const Creation& c) {
  return Json{{"environment", c.envName},
              {"scope", c.scope.name},
              {"installPaths", c.installPaths},
              {"storageDir", c.storageDir},
              {"os", c.os},
              {"productLine", c.productLine},
              {"server", c.server},
              {"desktop", c.desktop},
              {"menu", c.menu},
              {"tools", c.tools},
              {"refresh", c.refresh}};
}

std::string AbsolutePaths(const std::string& list) {
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(';', start);
    out += AbsolutePath(list.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return out;
    out.push_back(';');
    start = end + 1;
  }
}

Creation CreationAskedFor(const Request& request) {
  Creation c;
  c.envName = request.Value(VELAdmOpt::EnvName);
  // Kept in the manifest and the shortcuts' arguments, which are used from other folders: a
  // relative path is made absolute against the folder envadm runs in.
  c.installPaths = AbsolutePaths(request.Value(VELAdmOpt::EnvPath));
  c.storageDir = AbsolutePath(request.Value(VELAdmOpt::EnvDir));
  c.os = VELAdmMainEnv().GetOS();
  c.productLine = request.Value(VELAdmOpt::EnvLP);
  c.scope = request.GetScope();
  c.server = request.Flag(VELAdmOpt::Server);
  c.keepExisting = !request.YesNo(VELAdmOpt::New, true);
  c.desktop = request.YesNo(VELAdmOpt::Desktop, true);
  c.menu = request.YesNo(VELAdmOpt::StartM, true);
  c.tools = request.Flag(VELAdmOpt::Tools);
  c.refresh = request.Flag(VELAdmOpt::Refresh);
  return c;
}

std::string CreationText(const Creation& creation) {
  return CreationJson(creation).dump(-1, ' ', false, Json::error_handler_t::replace);
}

int RunRegistryPart(const Creation& c, int messages) {
  VELUnicodeString envName(c.envName.c_str());
  VELUnicodeString installPaths(c.installPaths.c_str());  // the creation adds the OS folder to it
  VELUnicodeString storageDir(c.storageDir.c_str());
  VELUnicodeString option(c.scope.installOption);
  VELUnicodeString os(c.os.c_str());
  VELUnicodeString unused;
  VELUnicodeString newOption(c.keepExisting ? "no" : "yes");
  VELUnicodeString installType(c.server ? "server" : "interractif");
  const int result = VELInitEnv(envName, installPaths, storageDir, option, os, unused, newOption,
                                installType, messages);
  if (result != 0) return result;
  // A descriptor without entries stores nothing: without a key the environment would be one
  // that nothing lists or removes, with shortcuts and a manifest of its own.
  VELRegistry key(c.scope.root, EnvironmentKey(c.envName).c_str());
  if (key.IsOpen()) return 0;
  if (key.Failed()) return 1;
  Note("the registry descriptor of %s gives no variable: an environment without variables is "
       "not created",
       c.envName.c_str());
  return 1;
}

int RunShortcuts(const Creation& c, int messages) {
  VELUnicodeString envName(c.envName.c_str());
  VELUnicodeString storageDir(c.storageDir.c_str());
  VELUnicodeString option(c.scope.installOption);
  VELUnicodeString os(c.os.c_str());
  const VELUnicodeString productLine(c.productLine.c_str());
  VELUnicodeString envPath(c.installPaths.c_str());
  VELUnicodeString kenexType;
  int result = VELInitEnvUser(envName, envPath, storageDir, option, os, kenexType, productLine,
                              messages, c.desktop ? 1 : 0, c.menu ? 1 : 0, c.refresh ? 1 : 0);
  if (result == 0 && c.tools) {
    // The tool shortcuts are made for all users, without the environment shortcut again.
    VELUnicodeString toolsOption("tools");
    result = VELInitEnvUser(envName, envPath, storageDir, toolsOption, os, kenexType, productLine,
                            messages, 0, 0, c.refresh ? 1 : 0);
  }
  return result;
}

int RunCreation(const Creation& c, VELChangeRecord& record, int messages) {
  record.Start();
  int result = RunRegistryPart(c, messages);
  if (result == 0) result = RunShortcuts(c, messages);
  record.Stop();
  return result;
}

void ApplyFailureSeam(VELChangeRecord& record) {
#ifdef KT4_TEST_HOOKS
  VELString value;
  if (VELGetEnvironmentVariable("VELFailChange", value))
    VELTestFailChange(record, std::atoi(value.ConvertToChar()));
#else
  (void)record;
#endif
}

ManifestState LoadManifest(const Scope& scope, const std::string& envName, Manifest& manifest,
                           std::string& why, bool changes) {
  switch (manifest.store.Read(changes ? 1 : 0)) {
    case VELManifest::None:
      return ManifestState::None;
    case VELManifest::Failed:
      why = manifest.store.Why();
      return ManifestState::Failed;
    case VELManifest::Refused:
      why = manifest.store.Why();
      return ManifestState::Refused;
    default:
      break;
  }
  const Json request = Json::parse(manifest.store.Creation(), nullptr, false);
  // (The core compared the environment's name, in the registry's way.)
  if (!CreationFrom(request, manifest.creation) || manifest.creation.scope.global != scope.global) {
    why = "the manifest " + std::string(scope.rootName) + "\\" + VELManifest::KeyOf(envName) +
          " is refused: it tells not what the environment was created with";
    return ManifestState::Refused;
  }
  return ManifestState::Found;
}

std::vector<VELChange> EffectiveChanges(const VELChangeRecord& record) {
  std::vector<VELChange> out;
  for (const VELChange& c : record.Changes()) {
    if (c.failed) continue;
    if (c.kind == VEL_CHANGE_SET_VALUE && c.replaced && VELChangeStored(c, c.old)) continue;
    if (c.kind == VEL_CHANGE_WRITE_FILE && c.replaced && !c.digest.empty() &&
        VELChangeDigest(c.old) == c.digest)
      continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace envadm
