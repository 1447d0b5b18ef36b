// list, show and export: environments read back from the registry and their shortcut files.
#include <cstdio>
#include <string>
#include <vector>

#include "EnvAdm.h"
#include "EnvRegistry.h"
#include "Manifest.h"
#include "RegFile.h"
#include "Report.h"

namespace envadm {

namespace {

// The environment that show and export read: named, with a name the name check takes (a name
// with a separator would address another key), and present in the scope.
int CheckEnvironment(const std::string& envName, const Scope& scope) {
  if (envName.empty() || !VELIsValidName(VELUnicodeString(envName.c_str())))
    return Refuse(VELSysEnvManager::InvalidEnvNameOption);
  return RequireEnvironment(scope, envName);
}

}  // namespace

int List(const Request& request) {
  const Scope scope = request.GetScope();
  std::vector<std::string> names;
  if (ListEnvironments(scope.root, names) == StoreRead::kFailed) return StoreFailure(scope.name);
  if (!request.Json()) {
    for (const std::string& name : names) Line(name);
    return 0;
  }
  Json doc = Document("list");
  doc["scope"] = scope.name;
  doc["status"] = 0;
  Json environments = Json::array();
  for (const std::string& name : names) {
    VELRegistry key(scope.root, VELManifest::KeyOf(name).c_str());
    const bool manifest = key.IsOpen() != 0;
    if (key.Failed()) return StoreFailure(scope.name);
    environments.push_back(Json{{"name", name}, {"manifest", manifest}});
  }
  doc["environments"] = std::move(environments);
  PrintJson(doc);
  return 0;
}

int Show(const Request& request) {
  const Scope scope = request.GetScope();
  const std::string envName = request.Value(VELAdmOpt::EnvName);
  if (const int refused = CheckEnvironment(envName, scope)) return refused;
  Manifest manifest(scope, envName);
  std::string why;
  const ManifestState state = LoadManifest(scope, envName, manifest, why);
  if (state == ManifestState::Refused || state == ManifestState::Failed) {
    Note("%s", why.c_str());
    return 1;
  }

  // The shortcuts are those the manifest lists that are there, read back.
  std::vector<std::pair<std::string, VELLinkFields>> shortcuts;
  if (state == ManifestState::Found) {
    for (const VELChange& c : manifest.store.Record().Changes()) {
      VELLinkFields fields;
      if (c.kind == VEL_CHANGE_WRITE_FILE && c.isLink &&
          VELReadLinkFields(c.path.c_str(), fields) == 0)
        shortcuts.emplace_back(c.path, fields);
    }
  }
  std::vector<RegistryValue> values;
  if (ReadEnvironment(scope.root, envName, values) == StoreRead::kFailed)
    return StoreFailure(scope.name);
  if (request.Json()) {
    Json doc = Document("show");
    doc["environment"] = envName;
    doc["scope"] = scope.name;
    doc["status"] = 0;
    doc["manifest"] = state == ManifestState::Found;
    // What it was made with, so that a caller can tell whether it is what it asks for now.
    if (state == ManifestState::Found) doc["creation"] = CreationJson(manifest.creation);
    Json valueList = Json::array();
    for (const RegistryValue& value : values)
      valueList.push_back(Json{{"name", value.name}, {"data", value.data}});
    doc["values"] = std::move(valueList);
    Json links = Json::array();
    for (const auto& [path, fields] : shortcuts) {
      Json link = LinkJson(fields);
      link["path"] = path;
      links.push_back(std::move(link));
    }
    doc["shortcuts"] = std::move(links);
    PrintJson(doc);
    return 0;
  }
  Line("Environment " + envName + " (" + scope.name + " scope)");
  PrintValues(values);
  Line("Shortcuts:");
  if (state == ManifestState::None) {
    Line("  not known: the environment has no manifest (it was created before envadm kept one)");
  } else if (shortcuts.empty()) {
    Line("  none");
  }
  for (const auto& [path, fields] : shortcuts) PrintShortcut(path, fields);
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
  if (request.Json()) {
    // The file's text, for a caller that writes it where it wants (as UTF-16, for reg import).
    Json doc = Document("export");
    doc["environment"] = envName;
    doc["scope"] = scope.name;
    doc["status"] = 0;
    doc["registryFile"] = VELUtf16ToUtf8(text);
    PrintJson(doc);
    return 0;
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
