// The recording of the registry's changes: each value set, value removal and key removal is
// recorded with what it replaced, asked of the system with recording suspended (a read that fails
// is a failure, never "not there"), and the levels a set makes are recorded as made keys. A plan
// records the change instead of making it. The reads a plan answers itself are in PlanView.cpp.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../Platform.h"
#include "Recorder.h"
#include "VELRegistry.h"

namespace vel::changes {

namespace {

// The system's answers, as the core reads them with recording suspended: a read that fails is a
// failure (-1), never "not there" (0).
int RealKeyExists(VELRootKey root, const std::string& path) {
  Suspend suspend;
  VELRegistry key(root, path.c_str());
  const int open = key.IsOpen();
  return key.Failed() ? -1 : open ? 1 : 0;
}

int RealRead(VELRootKey root, const char* name, std::string& data) {
  Suspend suspend;
  const char* value = nullptr;
  switch (VELRegistryRead(root, name, &value)) {
    case VEL_REGISTRY_FOUND:
      data = value ? value : "";
      return 1;
    case VEL_REGISTRY_ABSENT:
      return 0;
    default:
      return -1;
  }
}

// Whether the key exists, as the record sees it (in a plan, with the plan made); -1 when the
// store cannot tell.
int KeyExists(Recorder& r, KeyModel& key) {
  if (key.state == KeyModel::Unknown) {
    const int exists = RealKeyExists(key.root, key.path);
    if (exists < 0) return -1;
    key.state = exists ? KeyModel::Exists : KeyModel::Absent;
  }
  return key.state == KeyModel::Exists ? 1 : 0;
}

// The levels of the key that do not exist, outermost first (all of them from the first missing
// one, since a key's parent exists whenever the key does); false when the store cannot tell.
bool MissingLevels(Recorder& r, VELRootKey root, const std::string& path,
                   std::vector<KeyModel*>& missing) {
  const std::vector<std::string_view> levels = Levels(path);
  std::string prefix;
  bool gone = false;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i) prefix.push_back('\\');
    prefix += levels[i];
    KeyModel& level = KeyOf(r, root, prefix);
    if (!gone) {
      const int exists = KeyExists(r, level);
      if (exists < 0) return false;
      gone = exists == 0;
    }
    if (gone) missing.push_back(&level);
  }
  return true;
}

}  // namespace

int KnownValue(const Recorder& r, const KeyModel& key, std::string_view name, uint64_t hash,
               std::string& data) {
  if (key.state == KeyModel::Absent) return 0;
  if (const ValueIndex::Value* value = key.values.Find(r, name, hash)) {
    if (!value->present) return 0;
    if (r.Digested(value->change)) return -1;  // the store holds what it is
    data.assign(r.DataOf(value->change));
    return 1;
  }
  return key.fresh ? 0 : -1;
}

namespace {

// The values of a key as the system holds them, with their whole data; false when they cannot
// be read.
bool RealValues(VELRootKey root, const std::string& path,
                std::vector<std::pair<std::string, std::string>>& values) {
  Suspend suspend;
  VELRegistry key(root, path.c_str());
  constexpr int kNameSize = 4096, kDataSize = 1 << 16;
  std::vector<char> name(kNameSize), data(kDataSize);
  while (key.Enum(name.data(), kNameSize, data.data(), kDataSize, 0)) {
    std::string text = data.data();
    if (text.size() + 1 >= static_cast<size_t>(kDataSize)) {
      const std::string full = path + "\\" + name.data();
      if (RealRead(root, full.c_str(), text) < 0) return false;
    }
    values.emplace_back(name.data(), std::move(text));
  }
  return !key.Failed();
}

// 1 when the key holds other keys, 0 when not, -1 when that cannot be read.
int RealHasSubKeys(VELRootKey root, const std::string& path) {
  Suspend suspend;
  VELRegistry key(root, path.c_str());
  char name[512];
  const int some = key.EnumKey(name, sizeof name) != 0 ? 1 : 0;
  return key.Failed() ? -1 : some;
}

}  // namespace

const char* RecordedGet(const RegistryCalls& calls, VELRootKey root, const char* name) {
  std::string_view keyText, valueName;
  Recorder* active = t_active;
  if (!active || !SplitName(name, keyText, valueName)) return calls.get(root, name);
  Suspend suspend;
  KeyModel& key = KeyOf(*active, root, keyText);
  thread_local std::string answer;
  switch (KnownValue(*active, key, valueName, FoldedHash(valueName), answer)) {
    case 1:
      return answer.c_str();
    case 0:
      return nullptr;
    default:
      return calls.get(root, name);
  }
}

namespace {

// A value set that failed (or, in a plan, would fail): nothing was stored.
const char* FailedSet(Recorder& r, VELRootKey root, const KeyModel& key, std::string_view name,
                      const char* value) {
  VELChange change;
  change.kind = VEL_CHANGE_SET_VALUE;
  change.failed = 1;
  change.root = root;
  change.key = key.path;
  change.name.assign(name);
  change.data = value;
  r.Add(std::move(change));
  return nullptr;
}

}  // namespace

const char* RecordedPut(const RegistryCalls& calls, VELRootKey root, const char* name,
                        const char* value) {
  std::string_view keyText, valueName;
  if (!value || !SplitName(name, keyText, valueName)) return calls.put(root, name, value);
  Recorder& r = *t_active;
  // Only the key's first put asks the system (through VELRegistry) whether it exists; every
  // other call below is the backend's own, which records nothing.
  KeyModel& key = KeyOf(r, root, keyText);
  if (r.NextFails()) return FailedSet(r, root, key, valueName, value);
  std::vector<KeyModel*> missing;
  if (key.state != KeyModel::Exists) {
    // A store that cannot tell whether the key is there cannot tell what the put replaces.
    const int exists = KeyExists(r, key);
    if (exists < 0 || (exists == 0 && !MissingLevels(r, root, key.path, missing)))
      return FailedSet(r, root, key, valueName, value);
  }
  const bool tracked = r.Planning() || key.fresh || !missing.empty();
  const uint64_t hash = tracked ? FoldedHash(valueName) : 0;
  // What the value held before: nothing in a key the put makes.
  std::string old;
  int known = 0;
  if (missing.empty()) {
    known = KnownValue(r, key, valueName, hash, old);
    if (known < 0) known = RealRead(root, name, old);
    if (known < 0) return FailedSet(r, root, key, valueName, value);
  }

  thread_local std::string planned;
  const char* result = nullptr;
  if (r.Planning()) {
    // The machine's scope is written only by an administrator, on both backends.
    if (root == VEL_HKEY_LOCAL_MACHINE && !vel::platform::IsAdministrator())
      return FailedSet(r, root, key, valueName, value);
    planned = value;
    result = planned.c_str();
  } else {
    result = calls.put(root, name, value);
    if (!result) return FailedSet(r, root, key, valueName, value);
  }
  for (KeyModel* level : missing) {
    VELChange made;
    made.kind = VEL_CHANGE_MAKE_KEY;
    made.root = root;
    made.key = level->path;
    r.Add(std::move(made));
    level->state = KeyModel::Exists;
    level->fresh = true;
    level->values.Clear();
  }
  const size_t at = r.AddSet(root, key, valueName, value, known == 1 ? &old : nullptr);
  if (tracked) key.values.Put(r, valueName, hash, {true, at});
  return result;
}

int RecordedDelete(const RegistryCalls& calls, VELRootKey root, const char* name) {
  std::string_view keyText, valueName;
  if (!SplitName(name, keyText, valueName)) return calls.del(root, name);
  Recorder& r = *t_active;
  Suspend suspend;
  KeyModel& key = KeyOf(r, root, keyText);
  const bool tracked = r.Planning() || key.fresh;
  const uint64_t hash = FoldedHash(valueName);
  std::string old;
  int known = KnownValue(r, key, valueName, hash, old);
  if (known < 0) known = RealRead(root, name, old);
  // Nothing to delete: no change.
  if (known == 0) return r.Planning() ? 0 : calls.del(root, name);

  VELChange change;
  change.kind = VEL_CHANGE_DELETE_VALUE;
  change.root = root;
  change.key = key.path;
  change.name.assign(valueName);
  change.replaced = 1;
  change.old = std::move(old);
  // A store that cannot tell what the value holds is not changed: the deletion fails.
  if (known < 0 || r.NextFails() ||
      (r.Planning() ? root == VEL_HKEY_LOCAL_MACHINE && !vel::platform::IsAdministrator()
                    : calls.del(root, name) == 0)) {
    change.failed = 1;
    r.Add(std::move(change));
    return 0;
  }
  const size_t at = r.Add(std::move(change));
  if (tracked) key.values.Put(r, valueName, hash, {false, at});
  return 1;
}

int RecordedDeleteValues(VELRootKey root, const std::string& keyPath,
                         const std::vector<std::pair<std::string, std::string>>& values,
                         const std::function<bool(size_t skip)>& remove) {
  Recorder& r = *t_active;
  Suspend suspend;
  KeyModel& key = KeyOf(r, root, keyPath);
  const bool tracked = r.Planning() || key.fresh;
  // The changes as removals one by one would make them, the last value first; at most one is
  // failed by the test seam, and that value stays.
  const size_t none = static_cast<size_t>(-1);
  size_t skip = none;
  for (size_t i = values.size(); i-- > 0;)
    if (r.NextFails()) skip = skip == none ? i : skip;
  bool done = true;
  if (!values.empty()) {
    if (r.Planning())
      done = !(root == VEL_HKEY_LOCAL_MACHINE && !vel::platform::IsAdministrator());
    else if (!(skip != none && values.size() == 1))
      done = remove(skip);
  }
  int removed = 0;
  for (size_t i = values.size(); i-- > 0;) {
    if (!done || i == skip) {
      VELChange change;
      change.kind = VEL_CHANGE_DELETE_VALUE;
      change.root = root;
      change.key = key.path;
      change.name = values[i].first;
      change.replaced = 1;
      change.old = values[i].second;
      change.failed = 1;
      r.Add(std::move(change));
      continue;
    }
    const size_t at = r.AddDeleted(root, key, values[i].first, values[i].second);
    if (tracked) key.values.Put(r, values[i].first, FoldedHash(values[i].first), {false, at});
    ++removed;
  }
  return removed;
}

int RecordedClear(const RegistryCalls& calls, VELRootKey root, const char* keyPath) {
  if (!keyPath || Levels(keyPath).empty()) return calls.clr(root, keyPath);
  Recorder& r = *t_active;
  Suspend suspend;
  KeyModel& key = KeyOf(r, root, keyPath);
  if (!r.Planning()) key.state = KeyModel::Unknown;  // the system itself answers
  const int exists = KeyExists(r, key);
  if (exists == 0) return r.Planning() ? 0 : calls.clr(root, keyPath);
  VELChange change;
  change.kind = VEL_CHANGE_REMOVE_KEY;
  change.root = root;
  change.key = key.path;
  auto failed = [&] {
    change.failed = 1;
    r.Add(std::move(change));
    return 0;
  };
  if (exists < 0) return failed();
  // A key that holds other keys stays, with its values: no change.
  std::vector<std::string> subKeys;
  if (r.Planning()) {
    std::vector<std::string> real;
    if (!key.fresh) {
      VELRegistry registry(root, key.path.c_str());
      char name[512];
      while (registry.EnumKey(name, sizeof name)) real.emplace_back(name);
    }
    subKeys = PlannedSubKeys(r, key, std::move(real));
    if (!subKeys.empty()) return 0;
  } else {
    const int some = RealHasSubKeys(root, key.path);
    if (some < 0) return failed();
    if (some > 0) return calls.clr(root, keyPath);
  }

  if (!(key.fresh && r.Planning()) && !RealValues(root, key.path, change.values)) return failed();
  if (r.Planning()) OverlayValues(r, key, change.values);
  if (r.NextFails() ||
      (r.Planning() ? root == VEL_HKEY_LOCAL_MACHINE && !vel::platform::IsAdministrator()
                    : calls.clr(root, keyPath) != 1))
    return failed();
  r.Add(std::move(change));
  key.state = KeyModel::Absent;
  key.fresh = true;
  key.values.Clear();
  return 1;
}

}  // namespace vel::changes
