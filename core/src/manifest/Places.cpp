// The places an environment's manifest or intent may name, and the check of every change of one
// against them. A manifest is the store's data, and whoever may write the store may have written
// it: a path outside the shell folders or a key outside the environment's would make a removal
// delete or take back what the environment never made. Paths are resolved as their text reads,
// with no look at the system: the core's operations below a shell folder resolve them the same
// way and never follow a link there, so a path that reads as below a shell folder is acted on
// there.
#include <nlohmann/json.hpp>

#include "../CaseFold.h"
#include "../Platform.h"
#include "ManifestParts.h"
#include "VELUnicodeString.h"

namespace vel::manifest {

namespace {

bool OnWindows() { return vel::platform::Separator() == '\\'; }

// Windows compares names without regard to case, POSIX as they are.
std::string FoldedName(std::string_view name) {
  if (!OnWindows()) return std::string(name);
  return VELUtf16ToUtf8(vel::FoldCase(VELUtf8ToUtf16(name)));
}

std::string FoldedKeyLevel(std::string_view level) {
  return VELUtf16ToUtf8(vel::FoldCase(VELUtf8ToUtf16(level)));
}

std::vector<std::string> KeyLevels(std::string_view key) {
  std::vector<std::string> levels;
  size_t i = 0;
  while (i <= key.size()) {
    size_t j = key.find('\\', i);
    if (j == std::string_view::npos) j = key.size();
    if (j > i) levels.push_back(FoldedKeyLevel(key.substr(i, j - i)));
    i = j + 1;
  }
  return levels;
}

}  // namespace

Places::Places(VELRootKey root, const std::string& envName, const std::string& storageDir)
    : root_(root), envName_(FoldedName(envName)) {
  envKey_ = KeyLevels(std::string(kVariablesKey) + "\\" + envName);
  // The user's scope has its own two folders and the all-users ones, where the tool shortcuts of
  // a creation go (with the folders their lookups make); the machine's, the two all-users
  // folders.
  const std::vector<int> ids =
      root == VEL_HKEY_LOCAL_MACHINE
          ? std::vector<int>{VEL_CSIDL_COMMON_PROGRAMS, VEL_CSIDL_COMMON_DESKTOPDIRECTORY}
          : std::vector<int>{VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY,
                             VEL_CSIDL_COMMON_PROGRAMS, VEL_CSIDL_COMMON_DESKTOPDIRECTORY};
  for (int id : ids) {
    std::string folder;
    Path resolved;
    if (vel::platform::ShellFolderPath(id, folder) && Resolve(folder, resolved))
      shellFolders_.push_back(std::move(resolved));
  }
  hasStorage_ = !storageDir.empty() && Resolve(storageDir, storage_);
}

bool Places::Resolve(const std::string& text, Path& out) {
  out = Path();
  std::string path = text;
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t at = 0;
  if (OnWindows()) {
    // "\\?\C:\..." and "\\?\UNC\server\share\..." are the long forms of the others.
    if (path.rfind("//?/UNC/", 0) == 0) {
      path = "//" + path.substr(8);
    } else if (path.rfind("//?/", 0) == 0) {
      path = path.substr(4);
    }
    if (path.size() >= 3 && path[1] == ':' && path[2] == '/' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
      out.root = FoldedName(path.substr(0, 2));
      at = 3;
    } else if (path.rfind("//", 0) == 0) {
      // A network path: its server and share are its root.
      const size_t server = path.find('/', 2);
      if (server == std::string::npos || server == 2) return false;
      const size_t share = path.find('/', server + 1);
      const size_t end = share == std::string::npos ? path.size() : share;
      if (end == server + 1) return false;
      out.root = FoldedName(path.substr(0, end));
      at = end;
    } else {
      return false;
    }
  } else {
    if (path.empty() || path[0] != '/') return false;
    out.root = "/";
    at = 1;
  }
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    const std::string level = path.substr(at, next - at);
    at = next + 1;
    if (level.empty() || level == ".") continue;
    if (level == "..") {
      // Above the root there is nothing: such a path reads as no path of the system.
      if (out.levels.empty()) return false;
      out.levels.pop_back();
      continue;
    }
    out.levels.push_back(FoldedName(level));
  }
  return true;
}

bool Places::Within(const Path& below, const Path& above, bool strict) {
  if (below.root != above.root || below.levels.size() < above.levels.size()) return false;
  if (strict && below.levels.size() == above.levels.size()) return false;
  for (size_t i = 0; i < above.levels.size(); ++i)
    if (below.levels[i] != above.levels[i]) return false;
  return true;
}

bool Places::KeyAllowed(const std::string& key, bool ancestorsToo) const {
  const std::vector<std::string> levels = KeyLevels(key);
  if (levels.empty()) return false;
  const size_t common = std::min(levels.size(), envKey_.size());
  for (size_t i = 0; i < common; ++i)
    if (levels[i] != envKey_[i]) return false;
  return levels.size() >= envKey_.size() || ancestorsToo;
}

std::string Places::Refusal(const VELChange& c) const {
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE:
    case VEL_CHANGE_DELETE_VALUE:
    case VEL_CHANGE_MAKE_KEY:
    case VEL_CHANGE_REMOVE_KEY: {
      if (c.root != root_)
        return "its change \"" + Named(c) + "\" is of another scope than the environment's";
      const bool key = c.kind == VEL_CHANGE_MAKE_KEY || c.kind == VEL_CHANGE_REMOVE_KEY;
      if (!KeyAllowed(c.key, key))
        return "its change \"" + Named(c) + "\" lies outside the environment's keys";
      return std::string();
    }
    case VEL_CHANGE_MAKE_FOLDER:
    case VEL_CHANGE_REMOVE_FOLDER:
    case VEL_CHANGE_WRITE_FILE:
    case VEL_CHANGE_DELETE_FILE:
      break;
  }
  Path path;
  if (!Resolve(c.path, path))
    return "its change \"" + Named(c) + "\" names no absolute path of the system";
  const bool folder = c.kind == VEL_CHANGE_MAKE_FOLDER || c.kind == VEL_CHANGE_REMOVE_FOLDER;
  for (const Path& shell : shellFolders_) {
    if (Within(path, shell, true)) return std::string();
    // A folder made on the way to a shell folder: the shell folder itself, or one above it (a
    // store folder that was not there).
    if (folder && Within(shell, path, false)) return std::string();
  }
  // The environment file, in the storage folder the creation names.
  if (!folder && hasStorage_ && Within(path, storage_, true) &&
      path.levels.size() == storage_.levels.size() + 1) {
    const std::string& name = path.levels.back();
    if (name == envName_ || name.rfind(envName_ + ".", 0) == 0) return std::string();
  }
  return "its change \"" + Named(c) + "\" lies outside the shell folders of the environment's scope";
}

std::string Named(const VELChange& c) {
  const std::string key = std::string(RootName(c.root)) + "\\" + c.key;
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE:
      return "set-value " + key + "\\" + c.name;
    case VEL_CHANGE_DELETE_VALUE:
      return "delete-value " + key + "\\" + c.name;
    case VEL_CHANGE_MAKE_KEY:
      return "make-key " + key;
    case VEL_CHANGE_REMOVE_KEY:
      return "remove-key " + key;
    case VEL_CHANGE_MAKE_FOLDER:
      return "make-folder " + c.path;
    case VEL_CHANGE_REMOVE_FOLDER:
      return "remove-folder " + c.path;
    case VEL_CHANGE_WRITE_FILE:
      return "write-file " + c.path;
    case VEL_CHANGE_DELETE_FILE:
      return "delete-file " + c.path;
  }
  return std::string();
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A field of a kept line: '%' and two hex digits stand for a byte.
std::string Unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool KindOf(const std::string& op, VELChangeKind& kind) {
  static const struct {
    const char* name;
    VELChangeKind kind;
  } kinds[] = {{"set-value", VEL_CHANGE_SET_VALUE},     {"delete-value", VEL_CHANGE_DELETE_VALUE},
               {"make-key", VEL_CHANGE_MAKE_KEY},       {"remove-key", VEL_CHANGE_REMOVE_KEY},
               {"make-folder", VEL_CHANGE_MAKE_FOLDER}, {"remove-folder", VEL_CHANGE_REMOVE_FOLDER},
               {"write-file", VEL_CHANGE_WRITE_FILE},   {"delete-file", VEL_CHANGE_DELETE_FILE}};
  for (const auto& k : kinds) {
    if (op == k.name) {
      kind = k.kind;
      return true;
    }
  }
  return false;
}

}  // namespace

bool CheckKeptText(const Places& places, std::string_view text, std::string& why) {
  // The places of the key lines and of the changes written as JSON; the value lines are of the
  // key line above them. What is not such a line the record's own reading refuses.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    VELChange c;
    if (line.size() > 2 && line[0] == 'K' && line[1] == '\t') {
      const size_t tab = line.find('\t', 2);
      if (tab == std::string_view::npos) continue;
      const std::string_view root = line.substr(2, tab - 2);
      c.kind = VEL_CHANGE_SET_VALUE;
      c.root = root == "HKEY_LOCAL_MACHINE" ? VEL_HKEY_LOCAL_MACHINE : VEL_HKEY_CURRENT_USER;
      c.key = Unescaped(line.substr(tab + 1));
      c.name = "...";
    } else if (!line.empty() && line[0] == '{') {
      const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_object()) continue;
      const auto text = [&](const char* name) {
        auto it = j.find(name);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      if (!KindOf(text("op"), c.kind)) continue;
      auto failed = j.find("failed");
      if (failed != j.end() && failed->is_boolean() && failed->get<bool>()) continue;
      c.root = text("root") == "HKEY_LOCAL_MACHINE" ? VEL_HKEY_LOCAL_MACHINE : VEL_HKEY_CURRENT_USER;
      c.key = text("key");
      c.name = text("name");
      c.path = text("path");
    } else {
      continue;
    }
    const std::string refusal = places.Refusal(c);
    if (refusal.empty()) continue;
    why = refusal;
    return false;
  }
  return true;
}

bool CheckRecord(const Places& places, const VELChangeRecord& record, std::string& why) {
  for (const VELChange& c : record.Changes()) {
    if (c.failed) continue;
    const std::string refusal = places.Refusal(c);
    if (refusal.empty()) continue;
    why = refusal;
    return false;
  }
  return true;
}

}  // namespace vel::manifest
