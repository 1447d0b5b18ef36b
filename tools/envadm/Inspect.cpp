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
    manifest.store.Record().ForEach(0, [&](const VELChange& c) {
      VELLinkFields fields;
      if (c.kind == VEL_CHANGE_WRITE_FILE && c.isLink &&
          VELReadLinkFields(c.path.c_str(), fields) == 0)
        shortcuts.emplace_back(c.path, fields);
    });
  }
  // The values are printed as they come; the first tells whether the key can be read.
  EnvironmentValues values(scope.root, envName);
  bool any = values.Next();
  if (values.Failed()) return StoreFailure(scope.name);
  if (request.Json()) {
    Json doc = Document("show");
    doc["environment"] = envName;
    doc["scope"] = scope.name;
    doc["status"] = 0;
    doc["manifest"] = state == ManifestState::Found;
    // What it was made with, so that a caller can tell whether it is what it asks for now.
    if (state == ManifestState::Found) doc["creation"] = CreationJson(manifest.creation);
    Json valueList = Json::array();
    for (; any; any = values.Next())
      valueList.push_back(Json{{"name", values.Name()}, {"data", values.Data()}});
    if (values.Failed()) return StoreFailure(scope.name);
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
  Line("Variables:");
  if (!any) Line("  none");
  std::string line;
  for (; any; any = values.Next()) {
    line.assign("  ").append(values.Name()).append("=").append(values.Data());
    Line(line);
  }
  // Only a value too long for the enumeration, read again by its name, can fail here.
  if (values.Failed()) return StoreFailure(scope.name);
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

  // A name the file cannot hold refuses the whole export before anything is written; the values
  // are then written as they come, the same ones again (Restart), some kilobytes at a time.
  EnvironmentValues values(scope.root, envName);
  while (values.Next()) {
    if (RegFileRefuses(values.Name())) {
      Note("the value name \"%s\" cannot be written to a registry file", values.Name().c_str());
      return 1;
    }
  }
  if (values.Failed()) return StoreFailure(scope.name);
  values.Restart();
  if (request.Json()) {
    // The file's text, for a caller that writes it where it wants (as UTF-16, for reg import).
    std::string bytes;
    AppendRegFileHead(bytes, scope.rootName, EnvironmentKey(envName));
    while (values.Next()) AppendRegFileValue(bytes, values.Name(), values.Data());
    if (values.Failed()) return StoreFailure(scope.name);
    AppendRegFileEnd(bytes);
    Json doc = Document("export");
    doc["environment"] = envName;
    doc["scope"] = scope.name;
    doc["status"] = 0;
    doc["registryFile"] = RegFileUtf8(bytes);
    PrintJson(doc);
    return 0;
  }
  SetBinaryStdout();
  constexpr size_t kPiece = 1 << 16;
  std::string bytes;
  bytes.reserve(kPiece + 4096);
  auto write = [&bytes] {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    bytes.clear();
    return written;
  };
  bool written = true;
  AppendRegFileHead(bytes, scope.rootName, EnvironmentKey(envName));
  while (written && values.Next()) {
    AppendRegFileValue(bytes, values.Name(), values.Data());
    if (bytes.size() >= kPiece) written = write();
  }
  if (values.Failed()) return StoreFailure(scope.name);
  AppendRegFileEnd(bytes);
  if (!written || !write() || std::fflush(stdout)) {
    Note("the standard output cannot be written");
    return 1;
  }
  return 0;
}

}  // namespace envadm
