// The intent of a run: what a creation is about to make to files and folders, or what a removal
// is about to delete, written in the store before the first of it is done, so that a run that
// dies leaves something the next one finds (VELManifest.h). The registry part of a run needs no
// intent: its batch is all or nothing on its own.
//
// The intent's values below "Software\MORVANE\VELIntents\<env>": "Verb" ("create" or "remove"),
// written last, and the changes, one JSON object a line, cut into "Chunk1", ... counted by
// "Chunks". A line: {"op", "path"} for a folder; a file written also "replaced" and, for a file
// it replaced, "old", the bytes it held (base64), unless the run writes it again with the fields
// it has ("same", with the "iconIndex" it keeps), and the arguments the
// shortcut is given ("arguments"), which tell the run's own file from another one that took its
// place; a file deleted its "digest"; a key removed "root" and "key". "report" marks a folder or
// key of the manifest, whose staying is said.
#include <memory>
#include <set>
#include <nlohmann/json.hpp>

#include "../CaseFold.h"
#include "../Platform.h"
#include "../RegistryStore.h"
#include "../record/JsonForm.h"
#include "ManifestParts.h"
#include "VELFile.h"
#include "VELManifest.h"
#include "VELRegistry.h"
#include "VELShell.h"
#include "VELUnicodeString.h"

namespace {

using Json = nlohmann::json;
namespace manifest = vel::manifest;

const char* const kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned c = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const unsigned n = a << 16 | b << 8 | c;
    out.push_back(kBase64[n >> 18 & 63]);
    out.push_back(kBase64[n >> 12 & 63]);
    out.push_back(i + 1 < bytes.size() ? kBase64[n >> 6 & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kBase64[n & 63] : '=');
  }
  return out;
}

bool FromBase64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<size_t>(k)];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad || (v[k] = value(c)) < 0) return false;
    }
    const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out.push_back(static_cast<char>(n >> 16 & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>(n >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

// The intent holds changes of files, folders and keys, never of values.
const char* OpOf(VELChangeKind kind) {
  return kind == VEL_CHANGE_SET_VALUE || kind == VEL_CHANGE_DELETE_VALUE
             ? nullptr
             : vel::changes::OpName(kind);
}

// Whether the bytes hold a shell link of the fields given: a shortcut that the run writes again
// as it was (a creation over its own shortcuts), whose bytes the intent need not keep (the
// core's writer gives the same fields the same bytes; what the shell's may differ in, the
// target's times, tells nothing of the shortcut).
bool SameLink(const std::string& bytes, const VELLinkFields& fields) {
  VELShellLinkInfo info;
  if (VELParseShellLink(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), info) != 0)
    return false;
  VELUnicodeString target = info.localBasePath;
  target.Append(info.commonPathSuffix);
  if (target.IsEmpty()) target = info.relativePath;
  auto text = [](const VELUnicodeString& t) {
    const std::u16string_view view = t.View();
    return VELUtf16ToUtf8(view.substr(0, view.find(u'\0')));
  };
  return text(target) == fields.target && text(info.arguments) == fields.arguments &&
         text(info.iconLocation) == fields.iconLocation && info.iconIndex == fields.iconIndex;
}

std::string LineOf(const VELChange& c) {
  Json j;
  j["op"] = OpOf(c.kind);
  if (c.kind == VEL_CHANGE_REMOVE_KEY || c.kind == VEL_CHANGE_MAKE_KEY) {
    j["root"] = manifest::RootName(c.root);
    j["key"] = c.key;
  } else {
    j["path"] = c.path;
  }
  if (c.kind == VEL_CHANGE_WRITE_FILE) {
    j["replaced"] = c.replaced != 0;
    if (c.replaced && c.isLink && SameLink(c.old, c.link)) {
      // The fields, so that one the run died writing (the shell writes in place) can be made
      // again as it was.
      j["same"] = true;
      j["target"] = c.link.target;
      j["iconLocation"] = c.link.iconLocation;
      j["iconIndex"] = c.link.iconIndex;
      j["showCommand"] = c.link.showCommand;
    } else if (c.replaced) {
      j["old"] = Base64(c.old);
    }
    if (c.isLink) j["arguments"] = c.link.arguments;
  }
  if (c.kind == VEL_CHANGE_DELETE_FILE) j["digest"] = c.digest;
  if ((c.kind == VEL_CHANGE_REMOVE_FOLDER || c.kind == VEL_CHANGE_REMOVE_KEY) && c.replaced)
    j["report"] = true;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ChangeOf(std::string_view line, VELChange& c) {
  const Json j = Json::parse(line, nullptr, false);
  if (!j.is_object()) return false;
  auto text = [&](const char* name, std::string& out) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* name) {
    auto it = j.find(name);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  std::string op;
  if (!text("op", op)) return false;
  if (!vel::changes::KindOf(op, c.kind) || !OpOf(c.kind)) return false;
  if (c.kind == VEL_CHANGE_REMOVE_KEY || c.kind == VEL_CHANGE_MAKE_KEY) {
    std::string root;
    if (!text("root", root) || !text("key", c.key)) return false;
    if (root != "HKEY_CURRENT_USER" && root != "HKEY_LOCAL_MACHINE") return false;
    c.root = root == "HKEY_LOCAL_MACHINE" ? VEL_HKEY_LOCAL_MACHINE : VEL_HKEY_CURRENT_USER;
  } else if (!text("path", c.path) || c.path.empty()) {
    return false;
  }
  if (c.kind == VEL_CHANGE_WRITE_FILE) {
    c.replaced = flag("replaced") ? 1 : 0;
    c.isLink = text("arguments", c.link.arguments) ? 1 : 0;
    // A shortcut written again with the fields it had keeps no bytes, only its fields.
    if (c.replaced && flag("same")) {
      auto index = j.find("iconIndex");
      if (!c.isLink || index == j.end() || !index->is_number_integer()) return false;
      c.link.iconIndex = index->get<int>();
      auto show = j.find("showCommand");
      if (!text("target", c.link.target) || !text("iconLocation", c.link.iconLocation) ||
          show == j.end() || !show->is_number_integer())
        return false;
      c.link.showCommand = show->get<int>();
      c.size = -2;  // says so
    } else {
      std::string old;
      if (c.replaced && (!text("old", old) || !FromBase64(old, c.old))) return false;
    }
  }
  if (c.kind == VEL_CHANGE_DELETE_FILE && !text("digest", c.digest)) return false;
  if (c.kind == VEL_CHANGE_REMOVE_FOLDER || c.kind == VEL_CHANGE_REMOVE_KEY)
    c.replaced = flag("report") ? 1 : 0;
  return true;
}

std::string Named(VELRootKey root, const std::string& envName) {
  return "the intent " + std::string(manifest::RootName(root)) + "\\" + VELIntentKey(envName);
}

// Whether the folder holds nothing.
bool EmptyFolder(const std::string& path) {
  std::vector<std::string> names;
  return vel::platform::ListDirectory(path, names) && names.empty();
}

bool ReadBytes(const std::string& path, std::string& bytes) {
  int error = 0;
  return vel::platform::IsRegularFile(path) && vel::platform::ReadFile(path, bytes, 0, &error);
}

bool Exists(const std::string& path) { return VELFileAccess(path.c_str(), 0) == 0; }

bool DeleteFileThere(const std::string& path) {
  const VELUnicodeString file(path.c_str());
  return VELDeleteFile(&file) == 0;
}

bool RemoveFolderThere(const std::string& path) {
  const VELUnicodeString folder(path.c_str());
  return VELRemoveDirectoryW(folder.ConvertToUCChar()) != 0;
}

// Writes the bytes back into the file below its shell folder, never through a link.
bool WriteBack(const std::string& path, const std::string& bytes) {
  vel::platform::ShellPath below;
  int error = 0;
  return vel::platform::FindShellPath(path, below) &&
         vel::platform::WriteFileBelow(below, bytes, &error);
}

void Leave(std::vector<VELChangeDifference>& left, const VELChange& c,
           VELChangeDifference::What what, const std::string& detail) {
  VELChangeDifference d;
  d.what = what;
  d.change = c;
  d.detail = detail;
  left.push_back(std::move(d));
}

// Saves the shortcut at path again with the fields it was given, as the library's shortcut
// writer gives them, through the core's shell link (which saves nothing through a link).
bool RemakeLink(const std::string& path, const VELLinkFields& f) {
  const VELHRESULT com = VELCoInitialize(nullptr);
  bool made = false;
  IVELShellLink* link = nullptr;
  if (VEL_SUCCEEDED(VELCoCreateShellLink(&link)) && link) {
    IVELPersistFile* persist = nullptr;
    if (VEL_SUCCEEDED(link->QueryPersistFile(&persist)) && persist) {
      const std::u16string target = VELUtf8ToUtf16(f.target);
      const std::u16string arguments = VELUtf8ToUtf16(f.arguments);
      const std::u16string icon = VELUtf8ToUtf16(f.iconLocation);
      const std::u16string where = VELUtf8ToUtf16(path);
      made = VEL_SUCCEEDED(link->SetPath(target.c_str()));
      if (!arguments.empty()) made = VEL_SUCCEEDED(link->SetArguments(arguments.c_str())) && made;
      if (!icon.empty())
        made = VEL_SUCCEEDED(link->SetIconLocation(icon.c_str(), f.iconIndex)) && made;
      link->SetShowCmd(f.showCommand);
      made = VEL_SUCCEEDED(persist->Save(where.c_str(), 1)) && made;
      persist->Release();
    }
    link->Release();
  }
  if (VEL_SUCCEEDED(com)) VELCoUninitialize();
  return made;
}

// The store's folder and the folders above it: they go after the store, once it holds nothing.
bool IsStoreFolderOrAbove(VELRootKey root, const std::string& path) {
  const std::string store = vel::registry::StoreFolder(root);
  if (store.empty()) return false;
  const std::string native = vel::platform::NativePath(path);
  if (native == store) return true;
  return store.size() > native.size() && store.compare(0, native.size(), native) == 0 &&
         (native.back() == '/' || store[native.size()] == '/');
}

// What a write of the file that died left beside it: its temporary files.
void ClearLeftovers(const std::string& path) {
  vel::platform::ShellPath below;
  if (vel::platform::FindShellPath(path, below)) vel::platform::ClearWriteLeftovers(below);
}

// Takes back one change of a creation that did not commit.
void TakeBack(const VELChange& c, std::vector<VELChangeDifference>& left, int& failures) {
  if (c.kind == VEL_CHANGE_MAKE_FOLDER) {
    // An empty folder that does not go is a failure; one that holds something stays.
    if (vel::platform::IsDirectory(c.path) && EmptyFolder(c.path) && !RemoveFolderThere(c.path)) {
      Leave(left, c, VELChangeDifference::Kept, "the folder could not be removed");
      ++failures;
    }
    return;
  }
  if (c.kind != VEL_CHANGE_WRITE_FILE) return;
  ClearLeftovers(c.path);
  if (c.replaced && c.size == -2) {
    // Written again with the fields it had: as it was whether the run came to it or not, but
    // for a write it died in (the shell saves in place), which is made again with those fields.
    auto asItWas = [&] {
      VELLinkFields fields;
      return VELReadLinkFields(c.path.c_str(), fields) == 0 &&
             fields.arguments == c.link.arguments && fields.iconIndex == c.link.iconIndex &&
             fields.target == c.link.target && fields.iconLocation == c.link.iconLocation;
    };
    if (asItWas()) return;
    if (RemakeLink(c.path, c.link) && asItWas()) return;
    Leave(left, c, VELChangeDifference::Changed,
          "the shortcut the run died writing again is not as it was: left");
    return;
  }
  if (c.replaced) {
    std::string now;
    if (ReadBytes(c.path, now) && now == c.old) return;
    if (!WriteBack(c.path, c.old)) {
      Leave(left, c, VELChangeDifference::Kept, "what the file held cannot be written back");
      ++failures;
    }
    return;
  }
  if (!Exists(c.path)) return;
  // The run's own shortcut: the arguments it was to be given tell it from another file. A file
  // that is no shortcut at all is one the run died writing (the shell writes in place).
  VELLinkFields fields;
  const bool link = VELReadLinkFields(c.path.c_str(), fields) == 0;
  if (c.isLink && (!link || fields.arguments == c.link.arguments)) {
    if (!DeleteFileThere(c.path)) {
      Leave(left, c, VELChangeDifference::Kept, "the file could not be removed");
      ++failures;
    }
    return;
  }
  Leave(left, c, VELChangeDifference::Changed, "the file is not the one the run made: left");
}

// Completes one deletion of a removal that committed.
void Complete(const VELChange& c, std::vector<VELChangeDifference>& left, int& failures) {
  if (c.kind == VEL_CHANGE_DELETE_FILE) {
    ClearLeftovers(c.path);
    if (!Exists(c.path)) return;
    std::string bytes;
    if (!ReadBytes(c.path, bytes) || VELChangeDigest(bytes) != c.digest) {
      Leave(left, c, VELChangeDifference::Changed, "the file changed since it was made: left");
    } else if (!DeleteFileThere(c.path)) {
      Leave(left, c, VELChangeDifference::Kept, "the file could not be removed");
      ++failures;
    }
    return;
  }
  if (c.kind == VEL_CHANGE_REMOVE_FOLDER) {
    if (!vel::platform::IsDirectory(c.path) || RemoveFolderThere(c.path)) return;
    if (EmptyFolder(c.path)) {
      Leave(left, c, VELChangeDifference::Kept, "the folder could not be removed");
      ++failures;
    } else if (c.replaced) {
      Leave(left, c, VELChangeDifference::Kept, "the folder holds what it was not given: left");
    }
  }
}

// The keys of a removal that are now empty, newest first as listed. With report, one that stays
// is said.
// Removes each key of the list that is empty, or holds only keys of the list removed before it
// (inside a batch, a key removed with it is still there until the commit).
void RemoveKeys(const std::vector<VELChange>& keys, std::vector<VELChangeDifference>* left) {
  const auto folded = [](const std::string& path) {
    return VELUtf16ToUtf8(vel::FoldCase(VELUtf8ToUtf16(path)));
  };
  std::set<std::string> removed;
  for (const VELChange& c : keys) {
    VELRegistry key(c.root, c.key.c_str());
    if (!key.IsOpen()) continue;
    char name[512], data[8];
    bool empty = !key.Enum(name, sizeof name, data, sizeof data, 0);
    VELRegistry below(c.root, c.key.c_str());
    while (empty && below.EnumKey(name, sizeof name))
      empty = removed.count(folded(c.key + "\\" + name)) > 0;
    if (empty && !below.Failed() && manifest::Clr(c.root, c.key) == 1) {
      removed.insert(folded(c.key));
    } else if (left && c.replaced) {
      Leave(*left, c, VELChangeDifference::Kept, "the key holds what it was not given: left");
    }
  }
}

}  // namespace

std::string VELIntentKey(const std::string& envName) {
  return std::string(manifest::kIntentsKey) + "\\" + envName;
}

int VELWriteIntent(VELRootKey root, const std::string& envName, int verb,
                   const std::vector<VELChange>& changes, std::string& why,
                   std::vector<VELChange>* madeKeys) {
  const std::string key = VELIntentKey(envName);
  // The keys above the intents' own that the write makes: they stay when the intent goes, and
  // are the run's, taken back with what it made when it does not commit.
  std::vector<VELChange> made;
  for (const char* level : {"Software", "Software\\MORVANE"}) {
    VELRegistry there(root, level);
    if (there.IsOpen()) continue;
    if (there.Failed()) {
      why = Named(root, envName) + " cannot be written: " + manifest::RegistryError();
      return -1;
    }
    VELChange c;
    c.kind = VEL_CHANGE_MAKE_KEY;
    c.root = root;
    c.key = level;
    made.push_back(std::move(c));
  }
  VELRegistryBatch batch(root, key.c_str());
  if (!batch.IsActive()) {
    why = Named(root, envName) + " cannot be written: " + manifest::RegistryError();
    return -1;
  }
  manifest::ChunkWriter writer(root, key);
  for (const VELChange& c : made) writer.Write(LineOf(c));
  for (const VELChange& c : changes) {
    if (c.failed || !OpOf(c.kind)) continue;
    writer.Write(LineOf(c));
  }
  std::string failed;
  // The verb last: an intent without one was never whole, and nothing was done after it.
  if (!writer.Finish(failed) ||
      !manifest::Put(root, key + "\\Chunks", std::to_string(writer.Count())) ||
      !manifest::Put(root, key + "\\Verb", verb == VEL_INTENT_REMOVE ? "remove" : "create") ||
      !batch.Commit()) {
    why = Named(root, envName) + " cannot be written: " +
          (failed.empty() ? manifest::RegistryError() : failed);
    return -1;
  }
  if (madeKeys) *madeKeys = std::move(made);
  return 0;
}

int VELClearIntent(VELRootKey root, const std::string& envName) {
  const std::string key = VELIntentKey(envName);
  VELRegistryBatch batch(root, key.c_str());
  manifest::Clr(root, key);
  // Stays while it holds the intents of other environments.
  manifest::Clr(root, manifest::kIntentsKey);
  if (batch.IsActive() && !batch.Commit()) return -1;
  return VELIntentPending(root, envName) == 0 ? 0 : -1;
}

int VELIntentPending(VELRootKey root, const std::string& envName) {
  VELRegistry key(root, VELIntentKey(envName).c_str());
  const int open = key.IsOpen();
  return key.Failed() ? -1 : open ? 1 : 0;
}

int VELFinishIntent(VELRootKey root, const std::string& envName,
                    std::vector<VELChangeDifference>& left, std::string& why, int wait) {
  std::unique_ptr<vel::registry::NoWait> noWait;
  if (!wait) noWait = std::make_unique<vel::registry::NoWait>();
  const std::string key = VELIntentKey(envName);
  // A commit that a run died in is finished or taken back first: the intent is read as the
  // batch that wrote or removed it left it.
  vel::registry::SettleCommits(
      root, {std::string(manifest::kVariablesKey) + "\\" + envName, VELManifest::KeyOf(envName), key});
  manifest::Values values;
  bool exists = false;
  if (!manifest::ReadValues(root, key, values, exists)) {
    why = Named(root, envName) + " cannot be read: " + manifest::RegistryError();
    return -2;
  }
  if (!exists) return 0;
  const std::string* verbText = manifest::Find(values, "Verb");
  std::string text, refusal;
  std::vector<VELChange> changes;
  const bool whole = verbText && (*verbText == "create" || *verbText == "remove") &&
                     manifest::JoinChunks(values, text, refusal);
  values.clear();
  if (whole) {
    const manifest::Places places(root, envName, std::string());
    for (size_t at = 0; at < text.size() && refusal.empty();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      VELChange c;
      if (end > at && !ChangeOf(std::string_view(text).substr(at, end - at), c)) {
        refusal = "a line of it cannot be read";
      } else if (end > at) {
        refusal = places.Refusal(c);
        changes.push_back(std::move(c));
      }
      at = end + 1;
    }
  } else if (verbText && refusal.empty()) {
    refusal = "its verb \"" + *verbText + "\" is no verb of a run";
  }
  text.clear();
  const bool removal = whole && *verbText == "remove";
  if (!refusal.empty()) {
    // An intent whose verb was never written was being written when its run died, before the
    // run did anything it names: it only goes. A damaged one, or one that names what lies outside
    // the environment's places, is not obeyed.
    why = Named(root, envName) + " is refused: " + refusal + "; it is removed without being obeyed";
    changes.clear();
  } else if (!verbText) {
    changes.clear();
  } else if (removal) {
    // A removal's intent is committed with the removal; an environment that is there was not
    // removed, and nothing of the intent is done.
    VELRegistry env(root, (std::string(manifest::kVariablesKey) + "\\" + envName).c_str());
    if (env.IsOpen() || env.Failed()) changes.clear();
  }

  // Files and folders, but the store's folder and those above it, which go with the store.
  std::vector<VELChange> keys, storeFolders;
  int failures = 0;
  if (!removal) {
    // The keys the intent's write made, innermost first, go once the intent is gone.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
      if (it->kind == VEL_CHANGE_MAKE_KEY) keys.push_back(*it);
  }
  if (removal) {
    for (const VELChange& c : changes) {
      if (c.kind == VEL_CHANGE_REMOVE_KEY) {
        keys.push_back(c);
      } else if (c.kind == VEL_CHANGE_REMOVE_FOLDER && IsStoreFolderOrAbove(root, c.path)) {
        storeFolders.push_back(c);
      } else {
        Complete(c, left, failures);
      }
    }
  } else {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
      if (it->kind == VEL_CHANGE_MAKE_FOLDER && IsStoreFolderOrAbove(root, it->path)) {
        storeFolders.push_back(*it);
      } else {
        TakeBack(*it, left, failures);
      }
    }
  }
  if (failures > 0) {
    // Kept for the next run, which tries again what could not be done.
    why = Named(root, envName) + " stays: " + std::to_string(failures) +
          " of its changes could not be made";
    return -1;
  }
  // The keys that are now empty go with the intent, in one batch; the registry of Windows takes
  // a key of the batch away only at the commit, so what lies above it is tried again after.
  // The parents of the intents and of the manifests go too once they hold nothing (a removal's
  // own removal of the manifests' parent may have failed).
  for (const char* parent : {manifest::kIntentsKey, manifest::kManifestsKey}) {
    VELChange c;
    c.kind = VEL_CHANGE_REMOVE_KEY;
    c.root = root;
    c.key = parent;
    keys.insert(keys.begin(), std::move(c));
  }
  {
    // A batch of two keys (the manifest's is only named) commits with one marker on Windows, so
    // that the intents' parent, when it goes, goes with the intent even if the process dies
    // between the two.
    const std::string manifestKey = VELManifest::KeyOf(envName);
    const char* paths[] = {key.c_str(), manifestKey.c_str()};
    VELRegistryBatch batch(root, paths, 2);
    manifest::Clr(root, key);
    RemoveKeys(keys, nullptr);
    if (batch.IsActive() && !batch.Commit()) {
      why = Named(root, envName) + " cannot be removed: " + manifest::RegistryError();
      return -1;
    }
  }
  RemoveKeys(keys, &left);
  if (VELIntentPending(root, envName) != 0) {
    why = Named(root, envName) + " cannot be removed: " + manifest::RegistryError();
    return -1;
  }
  // The store's folder, made by a creation, goes once its store holds nothing.
  for (const VELChange& c : storeFolders) {
    if (!vel::platform::IsDirectory(c.path)) continue;
    if (vel::platform::NativePath(c.path) == vel::registry::StoreFolder(root))
      vel::registry::DropEmptyStore(root);
    if (EmptyFolder(c.path) && RemoveFolderThere(c.path)) continue;
    if (removal && c.replaced)
      Leave(left, c, VELChangeDifference::Kept, "the folder holds what it was not given: left");
  }
  return removal ? 2 : 1;
}
