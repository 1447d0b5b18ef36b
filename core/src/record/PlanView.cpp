// A plan's view of what it changed: the reads of the registry (VELRegistryRead, MVGetEnv, the
// cursor's key, values and sub-keys) and of the files (VELFileAccess, VELOpenDirectory) that the
// core's fronts make while a plan is active all come here, and are answered as the system would
// answer them with the plan made. This is the one place where a plan patches what is read.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Recorder.h"

namespace vel::changes {

// A plan's sub-keys of the key: the system's, less those the plan removed, with those it made.
std::vector<std::string> PlannedSubKeys(Recorder& r, KeyModel& key, std::vector<std::string> real) {
  std::vector<std::string> keys;
  if (key.state == KeyModel::Absent) return keys;
  if (!key.fresh) {
    for (std::string& name : real) {
      KeyModel& child = KeyOf(r, key.root, key.path + "\\" + name);
      if (child.state != KeyModel::Absent) keys.push_back(std::move(name));
    }
  }
  const std::string id = ModelId(key.root, Fold(key.path));
  for (const auto& [childId, child] : r.keys) {
    if (child.parent != id || child.state != KeyModel::Exists || !child.fresh) continue;
    bool listed = false;
    for (const std::string& name : keys) listed = listed || Fold(name) == Fold(child.name);
    if (!listed) keys.push_back(child.name);
  }
  return keys;
}

// A plan's values of the key: the system's, changed as the plan changed them, then those it added,
// in the order it added them.
void OverlayValues(Recorder& r, KeyModel& key,
                   std::vector<std::pair<std::string, std::string>>& values) {
  if (key.state == KeyModel::Absent || key.fresh) values.clear();
  if (key.state == KeyModel::Absent) return;
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<size_t> seen;  // the record's changes of the values the system has
  for (auto& [name, data] : values) {
    const ValueIndex::Value* value = key.values.Find(r, name, FoldedHash(name));
    if (!value) {
      out.emplace_back(std::move(name), std::move(data));
      continue;
    }
    seen.push_back(value->change);
    if (value->present) out.emplace_back(std::move(name), std::string(r.DataOf(value->change)));
  }
  std::sort(seen.begin(), seen.end());
  std::vector<size_t> added;
  key.values.ForEach([&](const ValueIndex::Value& value) {
    if (value.present && !std::binary_search(seen.begin(), seen.end(), value.change))
      added.push_back(value.change);
  });
  std::sort(added.begin(), added.end());
  for (size_t at : added) out.emplace_back(std::string(r.NameOf(at)), std::string(r.DataOf(at)));
  values = std::move(out);
}

int PlannedValue(VELRootKey root, const char* name, const char** value) {
  std::string_view keyText, valueName;
  Recorder* active = t_active;
  if (!active || !SplitName(name, keyText, valueName)) return -1;
  Suspend suspend;
  KeyModel& key = KeyOf(*active, root, keyText);
  thread_local std::string answer;
  const int known = KnownValue(*active, key, valueName, FoldedHash(valueName), answer);
  if (known == 1 && value) *value = answer.c_str();
  return known;
}

int PlannedKeyOpen(VELRootKey root, const std::string& keyPath, int open) {
  Recorder* active = t_active;
  if (!active || Levels(keyPath).empty()) return open;
  Suspend suspend;
  KeyModel& key = KeyOf(*active, root, keyPath);
  if (key.state == KeyModel::Unknown) key.state = open ? KeyModel::Exists : KeyModel::Absent;
  return key.state == KeyModel::Exists ? 1 : 0;
}

void PlannedValues(VELRootKey root, const std::string& keyPath,
                   std::vector<std::pair<std::string, std::string>>& values) {
  Recorder* active = t_active;
  if (!active || Levels(keyPath).empty()) return;
  Suspend suspend;
  OverlayValues(*active, KeyOf(*active, root, keyPath), values);
}

void PlannedKeys(VELRootKey root, const std::string& keyPath, std::vector<std::string>& keys) {
  Recorder* active = t_active;
  if (!active || Levels(keyPath).empty()) return;
  Suspend suspend;
  KeyModel& key = KeyOf(*active, root, keyPath);
  keys = PlannedSubKeys(*active, key, std::move(keys));
}

bool PlannedEntry(const std::string& path, int& exists) {
  Recorder* active = t_active;
  if (!active) return false;
  Suspend suspend;
  for (std::string p = path;;) {
    auto it = active->files.find(FileKey(p));
    if (it != active->files.end() && (p == path || it->second == -1)) {
      exists = p == path ? it->second : -1;
      return true;
    }
    const std::string parent = ParentOf(p);
    if (parent == p) return false;
    p = parent;
  }
}

bool PlannedFolder(const std::string& path) {
  int planned = -1;
  return Planning() && PlannedEntry(path, planned) && planned == 1;
}

void* PlannedDirectoryHandle() {
  static int planned = 0;
  return &planned;
}

}  // namespace vel::changes
