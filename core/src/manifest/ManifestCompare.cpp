// What verify tells of a manifest: the environment's key is read once, in one enumeration, and
// each value the record set last is compared with what the key holds; the values the key holds
// that the record never set or removed were added since the environment was made; a value of
// another type than the string the creation wrote (Windows) changed, whatever its text. The
// files (shortcuts) are compared by the record's own Compare.
#include <unordered_map>
#include <unordered_set>

#include "../CaseFold.h"
#include "ManifestParts.h"
#include "VELManifest.h"
#include "VELRegistry.h"
#include "VELUnicodeString.h"

namespace {

// The name as the registry compares names. A name of ASCII letters only (nearly every one) is
// folded in place; any other goes through UTF-16, where the fold is defined.
void FoldInto(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = VELUtf16ToUtf8(vel::FoldCase(VELUtf8ToUtf16(text)));
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

std::string Folded(std::string_view text) {
  std::string out;
  FoldInto(text, out);
  return out;
}

std::string FoldedKey(std::string_view key) {
  std::string out;
  size_t i = 0;
  while (i <= key.size()) {
    size_t j = key.find('\\', i);
    if (j == std::string_view::npos) j = key.size();
    if (j > i) {
      if (!out.empty()) out.push_back('\\');
      out += Folded(key.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

struct Held {
  std::string name;
  std::string data;
  int type = 1;
  bool known = false;  // the record set or removed it
};

}  // namespace

std::vector<VELChangeDifference> VELManifest::Compare() const {
  const Impl& m = *impl_;
  std::vector<VELChangeDifference> differences;
  const std::string envKey = std::string(vel::manifest::kVariablesKey) + "\\" + m.envName;
  const std::string envFolded = FoldedKey(envKey);

  // The key's values, name, data and type, as they are now.
  std::vector<Held> held;
  std::unordered_map<std::string, size_t> byName;
  {
    VELRegistry key(m.root, envKey.c_str());
    constexpr int kNameRoom = 16384, kDataRoom = 1 << 16;
    std::vector<char> name(kNameRoom), data(kDataRoom);
    while (key.Enum(name.data(), kNameRoom, data.data(), kDataRoom, 0)) {
      Held h;
      h.name = name.data();
      h.data = data.data();
      h.type = key.ValueType();
      if (h.data.size() + 1 >= static_cast<size_t>(kDataRoom)) {
        const std::string full = envKey + "\\" + h.name;
        const char* whole = nullptr;
        if (VELRegistryRead(m.root, full.c_str(), &whole) == VEL_REGISTRY_FOUND && whole)
          h.data = whole;
      }
      byName.emplace(Folded(h.name), held.size());
      held.push_back(std::move(h));
    }
    if (key.Failed()) {
      VELChangeDifference d;
      d.what = VELChangeDifference::Unreadable;
      d.change.root = m.root;
      d.change.key = envKey;
      d.detail = "the values cannot be read: " + vel::manifest::RegistryError();
      differences.push_back(std::move(d));
      return differences;
    }
  }

  // The record's last change of each value, newest first; the rest (folders, files) for the
  // record's own comparison.
  std::vector<VELChange> others;
  std::unordered_set<std::string> seen;
  std::string lastKey, keyFolded, nameFolded, seenName;
  std::vector<VELChangeDifference> values;
  m.record->ForEach(1, [&](const VELChange& c) {
    if (c.failed) return;
    if (c.kind != VEL_CHANGE_SET_VALUE && c.kind != VEL_CHANGE_DELETE_VALUE) {
      if (c.kind != VEL_CHANGE_MAKE_KEY && c.kind != VEL_CHANGE_REMOVE_KEY) others.push_back(c);
      return;
    }
    // A record names the same key for most of its values: its fold is kept for the next one.
    if (c.key != lastKey) {
      lastKey = c.key;
      keyFolded = FoldedKey(c.key);
    }
    FoldInto(c.name, nameFolded);
    const bool own = c.root == m.root && keyFolded == envFolded;
    const Held* found = nullptr;
    if (own) {
      auto at = byName.find(nameFolded);
      if (at != byName.end()) found = &held[at->second];
    }
    if (found) {
      // A value the key holds is known once: a later (older) change of it is superseded.
      if (found->known) return;
      held[found - held.data()].known = true;
    } else {
      seenName.assign(c.root == VEL_HKEY_LOCAL_MACHINE ? "M" : "U");
      seenName += keyFolded;
      seenName.push_back('\n');
      seenName += nameFolded;
      if (!seen.insert(seenName).second) return;
    }
    if (c.kind == VEL_CHANGE_DELETE_VALUE) return;
    // The change is copied into a difference only when there is one.
    VELChangeDifference d;
    if (!own) {
      // A value below the environment's key: read on its own.
      const std::string full = c.key + "\\" + c.name;
      const char* value = nullptr;
      const int there = VELRegistryRead(c.root, full.c_str(), &value);
      if (there == VEL_REGISTRY_FAILED) {
        d.what = VELChangeDifference::Unreadable;
        d.detail = "the value cannot be read: " + vel::manifest::RegistryError();
      } else if (there == VEL_REGISTRY_ABSENT) {
        d.what = VELChangeDifference::Missing;
        d.detail = "the value is missing";
      } else if (!VELChangeStored(c, value ? value : "")) {
        d.what = VELChangeDifference::Changed;
        d.found = value ? value : "";
        d.detail = "the value holds other data";
      } else {
        return;
      }
    } else if (!found) {
      d.what = VELChangeDifference::Missing;
      d.detail = "the value is missing";
    } else if (found->type != 1) {
      d.what = VELChangeDifference::Changed;
      d.found = found->data;
      d.detail = "the value is of the registry type " + std::to_string(found->type) +
                 " now, not the string it was made";
    } else if (!VELChangeStored(c, found->data)) {
      d.what = VELChangeDifference::Changed;
      d.found = found->data;
      d.detail = "the value holds other data";
    } else {
      return;
    }
    d.change = c;
    values.push_back(std::move(d));
  });
  // Oldest first, as the record made them.
  differences.insert(differences.end(), std::make_move_iterator(values.rbegin()),
                     std::make_move_iterator(values.rend()));
  VELChangeRecord files;
  for (auto it = others.rbegin(); it != others.rend(); ++it) files.Add(*it);
  for (VELChangeDifference& d : files.Compare()) differences.push_back(std::move(d));
  for (const Held& h : held) {
    if (h.known) continue;
    VELChangeDifference d;
    d.what = VELChangeDifference::Added;
    d.change.kind = VEL_CHANGE_SET_VALUE;
    d.change.root = m.root;
    d.change.key = envKey;
    d.change.name = h.name;
    d.found = h.data;
    d.detail = "the value was added since the environment was made";
    differences.push_back(std::move(d));
  }
  return differences;
}
