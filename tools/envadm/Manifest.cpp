#include "Manifest.h"

#include <cstdlib>

namespace envadm {

namespace {

constexpr const char* kManifestsKey = "Software\\MORVANE\\VELManifests";
// A chunk of the document: well below what a registry value should hold.
constexpr size_t kChunkSize = 32768;

const char* Get(const Scope& scope, const std::string& name) {
  return scope.global ? MVADMGetEnv(name.c_str(), nullptr) : MVGetEnv(name.c_str());
}
bool Put(const Scope& scope, const std::string& name, const std::string& data) {
  return (scope.global ? MVADMPutEnv(name.c_str(), data.c_str(), nullptr)
                       : MVPutEnv(name.c_str(), data.c_str())) != nullptr;
}
void Delete(const Scope& scope, const std::string& name) {
  if (scope.global) {
    MVADMDelEnv(name.c_str(), nullptr);
  } else {
    MVDelEnv(name.c_str());
  }
}
void Clear(const Scope& scope, const std::string& key) {
  if (scope.global) {
    MVADMClrEnv(key.c_str(), nullptr);
  } else {
    MVClrEnv(key.c_str());
  }
}

// Removes every value of the key (the chunks of an earlier manifest).
void DeleteValues(const Scope& scope, const std::string& key) {
  std::vector<std::string> names;
  {
    VELRegistry registry(scope.root, key.c_str());
    char name[512], data[16];
    while (registry.Enum(name, sizeof name, data, sizeof data, 0)) names.emplace_back(name);
  }
  for (const std::string& name : names) Delete(scope, key + "\\" + name);
}

std::string RegistryError() {
  VELString message;
  const int code = VELRegistryLastError(&message);
  if (message.IsEmpty()) return "the registry store refused it";
  return message.Text() + (code ? " (" + std::to_string(code) + ")" : std::string());
}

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

Creation CreationAskedFor(const Request& request) {
  Creation c;
  c.envName = request.Value(VELAdmOpt::EnvName);
  c.installPaths = request.Value(VELAdmOpt::EnvPath);
  c.storageDir = request.Value(VELAdmOpt::EnvDir);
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

int RunCreation(const Creation& c, VELChangeRecord& record, int messages) {
  VELUnicodeString envName(c.envName.c_str());
  VELUnicodeString installPaths(c.installPaths.c_str());  // the creation adds the OS folder to it
  VELUnicodeString storageDir(c.storageDir.c_str());
  VELUnicodeString option(c.scope.installOption);
  VELUnicodeString os(c.os.c_str());
  VELUnicodeString unused;
  VELUnicodeString newOption(c.keepExisting ? "no" : "yes");
  VELUnicodeString installType(c.server ? "server" : "interractif");
  const VELUnicodeString productLine(c.productLine.c_str());

  record.Start();
  int result = VELInitEnv(envName, installPaths, storageDir, option, os, unused, newOption,
                          installType, messages);
  if (result == 0) {
    VELUnicodeString envPath(c.installPaths.c_str());
    VELUnicodeString kenexType;
    result = VELInitEnvUser(envName, envPath, storageDir, option, os, kenexType, productLine,
                            messages, c.desktop ? 1 : 0, c.menu ? 1 : 0, c.refresh ? 1 : 0);
    if (result == 0 && c.tools) {
      // The tool shortcuts are made for all users, without the environment shortcut again.
      VELUnicodeString toolsOption("tools");
      result = VELInitEnvUser(envName, envPath, storageDir, toolsOption, os, kenexType, productLine,
                              messages, 0, 0, c.refresh ? 1 : 0);
    }
  }
  record.Stop();
  return result;
}

void ApplyFailureSeam(VELChangeRecord& record) {
  VELString value;
  if (VELGetEnvironmentVariable("VELFailChange", value))
    record.FailChange(std::atoi(value.ConvertToChar()));
}

std::string ManifestKey(const std::string& envName) {
  return std::string(kManifestsKey) + "\\" + envName;
}

ManifestState LoadManifest(const Scope& scope, const std::string& envName, Manifest& manifest,
                           std::string& why) {
  const std::string key = ManifestKey(envName);
  const char* chunks = Get(scope, key + "\\Chunks");
  if (!chunks) {
    if (!VELRegistry(scope.root, key.c_str()).IsOpen()) return ManifestState::None;
    why = "the manifest " + std::string(scope.rootName) + "\\" + key + " has no chunks";
    return ManifestState::Unreadable;
  }
  const long count = std::strtol(chunks, nullptr, 10);
  std::string text;
  for (long i = 1; i <= count; ++i) {
    const char* chunk = Get(scope, key + "\\Chunk" + std::to_string(i));
    if (!chunk) {
      why = "the manifest " + std::string(scope.rootName) + "\\" + key + " lacks its chunk " +
            std::to_string(i);
      return ManifestState::Unreadable;
    }
    text += chunk;
  }
  const Json doc = Json::parse(text, nullptr, false);
  auto changes = doc.is_object() ? doc.find("changes") : doc.end();
  auto creation = doc.is_object() ? doc.find("creation") : doc.end();
  auto format = doc.is_object() ? doc.find("format") : doc.end();
  manifest.record = std::make_unique<VELChangeRecord>();
  if (!doc.is_object() || format == doc.end() || !format->is_number_integer() ||
      creation == doc.end() || !CreationFrom(*creation, manifest.creation) ||
      changes == doc.end() ||
      VELChangeRecord::FromJson(changes->dump(-1, ' ', false, Json::error_handler_t::replace),
                                *manifest.record) != 0) {
    why = "the manifest " + std::string(scope.rootName) + "\\" + key + " is damaged";
    return ManifestState::Unreadable;
  }
  return ManifestState::Found;
}

bool StoreManifest(const Manifest& manifest, std::string& why) {
  const Scope& scope = manifest.creation.scope;
  const std::string key = ManifestKey(manifest.creation.envName);
  Json doc{{"format", 1}, {"creation", CreationJson(manifest.creation)}};
  doc["changes"] = ChangesJson(*manifest.record);
  const std::string text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);

  DeleteValues(scope, key);
  size_t start = 0;
  int count = 0;
  while (start < text.size()) {
    size_t end = start + kChunkSize < text.size() ? start + kChunkSize : text.size();
    // A chunk ends between two characters of UTF-8, never inside one.
    while (end < text.size() && end > start &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    ++count;
    if (!Put(scope, key + "\\Chunk" + std::to_string(count), text.substr(start, end - start))) {
      why = RegistryError();
      return false;
    }
    start = end;
  }
  if (!Put(scope, key + "\\Chunks", std::to_string(count))) {
    why = RegistryError();
    return false;
  }
  return true;
}

void DeleteManifest(const Scope& scope, const std::string& envName) {
  const std::string key = ManifestKey(envName);
  DeleteValues(scope, key);
  Clear(scope, key);
  // Stays while it holds the manifests of other environments.
  Clear(scope, kManifestsKey);
}

void Extend(Manifest& manifest, const VELChangeRecord& run) {
  for (const VELChange& c : run.Changes()) {
    if (!c.failed) manifest.record->Add(c);
  }
  manifest.record->Compact();
}

std::vector<VELChange> EffectiveChanges(const VELChangeRecord& record) {
  std::vector<VELChange> out;
  for (const VELChange& c : record.Changes()) {
    if (c.failed) continue;
    if (c.kind == VEL_CHANGE_SET_VALUE && c.replaced && c.old == c.data) continue;
    if (c.kind == VEL_CHANGE_WRITE_FILE && c.replaced && !c.digest.empty() &&
        VELChangeDigest(c.old) == c.digest)
      continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace envadm
