#include "Manifest.h"

#include <cstdlib>

#ifdef KT4_TEST_HOOKS
#include "VELTestHooks.h"
#endif

namespace envadm {

namespace {

constexpr const char* kManifestsKey = "Software\\MORVANE\\VELManifests";
// A chunk of the document: well below what a registry value should hold.
constexpr size_t kChunkSize = 32768;
// The format written: 2, the record's compact text (format 1, its JSON array, is still read).
constexpr const char* kFormat = "2";

// The value, or null when it is not there; a store that cannot be read sets failed.
const char* Get(const Scope& scope, const std::string& name, bool& failed) {
  const char* value = nullptr;
  if (VELRegistryRead(scope.root, name.c_str(), &value) == VEL_REGISTRY_FAILED) failed = true;
  return value;
}
const char* Get(const Scope& scope, const std::string& name) {
  bool failed = false;
  return Get(scope, name, failed);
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

// Removes every value of the key.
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
#ifdef KT4_TEST_HOOKS
  VELString value;
  if (VELGetEnvironmentVariable("VELFailChange", value))
    VELTestFailChange(record, std::atoi(value.ConvertToChar()));
#else
  (void)record;
#endif
}

std::string ManifestKey(const std::string& envName) {
  return std::string(kManifestsKey) + "\\" + envName;
}

ManifestState LoadManifest(const Scope& scope, const std::string& envName, Manifest& manifest,
                           std::string& why, bool changes) {
  const std::string key = ManifestKey(envName);
  const std::string named = "the manifest " + std::string(scope.rootName) + "\\" + key;
  bool failed = false;
  const char* format = Get(scope, key + "\\Format", failed);
  if (failed) {
    why = named + " cannot be read: " + RegistryError();
    return ManifestState::Unreadable;
  }
  if (!format) {
    VELRegistry manifestKey(scope.root, key.c_str());
    const bool there = manifestKey.IsOpen() != 0;
    if (manifestKey.Failed()) {
      why = named + " cannot be read: " + RegistryError();
      return ManifestState::Unreadable;
    }
    if (!there) return ManifestState::None;
    why = named + " has no format";
    return ManifestState::Unreadable;
  }
  const std::string formatText(format);
  if (formatText != "1" && formatText != "2") {
    why = named + " is of a format this envadm does not know (" + formatText + ")";
    return ManifestState::Unreadable;
  }
  manifest.format = formatText == "1" ? 1 : 2;
  const char* creation = Get(scope, key + "\\Creation", failed);
  const Json request = creation ? Json::parse(creation, nullptr, false) : Json();
  if (failed) {
    why = named + " cannot be read: " + RegistryError();
    return ManifestState::Unreadable;
  }
  if (!creation || !CreationFrom(request, manifest.creation)) {
    why = named + " is damaged: it tells not what the environment was created with";
    return ManifestState::Unreadable;
  }
  if (!changes) return ManifestState::Found;
  return LoadManifestChanges(scope, envName, manifest, why) ? ManifestState::Found
                                                            : ManifestState::Unreadable;
}

bool LoadManifestChanges(const Scope& scope, const std::string& envName, Manifest& manifest,
                         std::string& why, const VELChangeRecord* supersededBy) {
  const std::string key = ManifestKey(envName);
  const std::string named = "the manifest " + std::string(scope.rootName) + "\\" + key;
  bool failed = false;
  const char* chunks = Get(scope, key + "\\Chunks", failed);
  const long count = chunks ? std::strtol(chunks, nullptr, 10) : 0;
  std::string text;
  // Room for the chunks at once, within reason (a damaged count is found out by the reads).
  text.reserve(static_cast<size_t>(count > 0 && count <= 256 ? count : 1) * kChunkSize);
  for (long i = 1; i <= count; ++i) {
    const char* chunk = failed ? nullptr : Get(scope, key + "\\Chunk" + std::to_string(i), failed);
    if (failed) {
      why = named + " cannot be read: " + RegistryError();
      return false;
    }
    if (!chunk) {
      why = named + " lacks its chunk " + std::to_string(i);
      return false;
    }
    text += chunk;
  }
  manifest.record = std::make_unique<VELChangeRecord>();
  // Format 1 kept the changes as the record's JSON array, format 2 as its compact text.
  const int read =
      manifest.format == 1 ? VELChangeRecord::FromJson(text, *manifest.record)
      : supersededBy       ? VELChangeRecord::FromKeptText(text, *manifest.record, *supersededBy)
                           : VELChangeRecord::FromKeptText(text, *manifest.record);
  if (read != 0) {
    why = named + " is damaged: its changes cannot be read";
    return false;
  }
  // The JSON of format 1 is read whole, then superseded.
  if (supersededBy && manifest.format == 1) manifest.record->Supersede(*supersededBy);
  manifest.changesRead = true;
  return true;
}

namespace {

// Writes a text into the chunks of a manifest as it comes, a chunk at a time.
class ChunkWriter {
 public:
  ChunkWriter(const Scope& scope, const std::string& key) : scope_(scope), key_(key) {}

  void Write(std::string_view text) {
    buffer_.append(text);
    while (ok_ && buffer_.size() >= kChunkSize) Flush(kChunkSize);
  }
  // Writes what is left; false (with the reason) when a chunk could not be written.
  bool Finish(std::string& why) {
    while (ok_ && !buffer_.empty()) Flush(buffer_.size());
    if (!ok_) why = why_;
    return ok_;
  }
  int Count() const { return count_; }

 private:
  void Flush(size_t size) {
    // A chunk ends between two characters of UTF-8, never inside one.
    size_t end = size;
    while (end < buffer_.size() && end > 0 &&
           (static_cast<unsigned char>(buffer_[end]) & 0xC0) == 0x80)
      --end;
    if (end == 0) end = size;
    ++count_;
    if (!Put(scope_, key_ + "\\Chunk" + std::to_string(count_), buffer_.substr(0, end))) {
      ok_ = false;
      why_ = RegistryError();
      return;
    }
    buffer_.erase(0, end);
  }

  const Scope& scope_;
  std::string key_;
  std::string buffer_;
  int count_ = 0;
  bool ok_ = true;
  std::string why_;
};

}  // namespace

bool StoreManifest(const Creation& creation, const std::vector<const VELChangeRecord*>& records,
                   std::string& why) {
  const Scope& scope = creation.scope;
  const std::string key = ManifestKey(creation.envName);
  const char* before = Get(scope, key + "\\Chunks");
  const long old = before ? std::strtol(before, nullptr, 10) : 0;

  // The changes of all records, in the compact text of a kept record, written chunk by chunk as
  // they come.
  ChunkWriter writer(scope, key);
  for (const VELChangeRecord* record : records) {
    record->ForEachKeptLine(
        [](void* to, const char* line, size_t size) {
          static_cast<ChunkWriter*>(to)->Write(std::string_view(line, size));
        },
        &writer);
  }
  if (!writer.Finish(why)) return false;
  const int count = writer.Count();
  const std::string request =
      CreationJson(creation).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!Put(scope, key + "\\Chunks", std::to_string(count)) ||
      !Put(scope, key + "\\Creation", request) || !Put(scope, key + "\\Format", kFormat)) {
    why = RegistryError();
    return false;
  }
  // The chunks of the manifest that was there, beyond the new one's.
  for (long i = count + 1; i <= old; ++i) Delete(scope, key + "\\Chunk" + std::to_string(i));
  return true;
}

void DeleteManifest(const Scope& scope, const std::string& envName) {
  const std::string key = ManifestKey(envName);
  // The chunks by their names, so that their data is never read; then whatever else is there.
  const char* chunks = Get(scope, key + "\\Chunks");
  const long count = chunks ? std::strtol(chunks, nullptr, 10) : 0;
  for (long i = 1; i <= count; ++i) Delete(scope, key + "\\Chunk" + std::to_string(i));
  DeleteValues(scope, key);
  Clear(scope, key);
  // Stays while it holds the manifests of other environments.
  Clear(scope, kManifestsKey);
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
