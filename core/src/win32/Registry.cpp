// Windows backend of the registry variables: the registry itself, HKEY_CURRENT_USER for the user
// forms and HKEY_LOCAL_MACHINE for the administrator forms, always in the 64-bit view, with
// string values (REG_SZ) through the W functions.
//
// Its parts: the calls (RegistryCalls.cpp), the batch and its staged commit with the recovery of
// what a dead batch left (RegistryCommit.cpp), the batch's reading of its key, by several threads
// for a large key (RegistryRead.cpp), and here the variable operations and what the portable
// front (../Registry.cpp) asks of a backend: every one of them sees a key as this thread's
// running batch has it.
//
// Every request a call makes to the registry (under Wine: a round trip to the Wine server) is
// counted, for the tests of how many a creation makes: the enumerations and reads go through
// ntdll's calls, one request each, and no call that loops over values on the client side
// (RegCopyTreeW, RegDeleteTreeW of a key's values) is used.
#include "RegistryParts.h"

#include <string>
#include <string_view>
#include <vector>

#include "../ChangeHooks.h"
#include "../RegistryBackend.h"
#include "../RegistryRemoval.h"
#include "VELRegistry.h"

namespace {

using namespace vel::win32;
using namespace vel::win32::reg;

thread_local std::string t_result;

// ---------------------------------------------------------------------------------------------
// Keys for one operation

// A key opened for one operation: owned here, or borrowed from the batch.
class KeyRef {
 public:
  HKEY Get() const { return borrowed_ ? borrowed_ : owned_.Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  void Own(Key key) { owned_ = std::move(key); }
  void Borrow(HKEY key) { borrowed_ = key; }

 private:
  Key owned_;
  HKEY borrowed_ = nullptr;
};

// Opens the key at its real path, creating it (with its missing parents) when create is set.
// Inside a batch the key comes from, or goes into, the batch's cache. ERROR_FILE_NOT_FOUND is
// an answer for the reading calls, not a failure, and sets no error.
LONG OpenReal(VELRootKey root, const std::wstring& path, bool create, REGSAM access,
              const char* what, KeyRef& ref) {
  BatchState& batch = BatchOf(root);
  std::wstring folded;
  if (batch.depth > 0) {
    folded = Folded(path);
    auto it = batch.keys.find(folded);
    if (it != batch.keys.end()) {
      ref.Borrow(it->second.Get());
      return ERROR_SUCCESS;
    }
  }
  const REGSAM wanted = access;
  if (batch.depth > 0) access = kBatchAccess;
  Key key;
  LONG rc = create ? Change(root) : ERROR_SUCCESS;
  if (rc == ERROR_SUCCESS)
    rc = create ? CreateKey(RootOf(root), path, access, key) : OpenKey(RootOf(root), path, access, key);
  if (rc == ERROR_ACCESS_DENIED && !create && access != wanted) {
    // A reader who may not write the key still reads it, outside the batch's cache.
    rc = OpenKey(RootOf(root), path, wanted, key);
    if (rc == ERROR_SUCCESS) {
      ref.Own(std::move(key));
      return rc;
    }
  }
  if (rc != ERROR_SUCCESS) {
    if (create || rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, what, path);
    return rc;
  }
  if (batch.depth > 0) {
    HKEY h = key.Get();
    batch.keys.emplace(std::move(folded), std::move(key));
    ref.Borrow(h);
  } else {
    ref.Own(std::move(key));
  }
  return ERROR_SUCCESS;
}

// Where a read of the path goes: its real path, or inside the batch's staging key. False when
// the key does not exist for this batch (it was removed).
bool ReadPath(VELRootKey root, const std::wstring& path, std::wstring& real) {
  BatchState& b = BatchOf(root);
  real = path;
  if (b.depth == 0) return true;
  std::wstring rest;
  Relation r = Relation::kNone;
  const Target* target = TargetOf(b, path, r, &rest);
  if (!target) return true;
  const Target& t = *target;
  if (t.staged) {
    real = StagingPath(t);
    if (r == Relation::kBelow) real += L"\\" + rest;
    return true;
  }
  return !t.removed;
}

// The key a value is written to or removed from: the staging key for the batch's key.
LONG WritableKey(VELRootKey root, const std::wstring& path, const char* what, KeyRef& ref) {
  BatchState& b = BatchOf(root);
  std::wstring rest;
  Relation r = Relation::kNone;
  Target* t = b.depth > 0 ? TargetOf(b, path, r, &rest) : nullptr;
  if (!t) return OpenReal(root, path, true, KEY_SET_VALUE, what, ref);
  if (!EnsureStaged(root, *t)) return t->broken;
  if (r == Relation::kSame) {
    ref.Borrow(t->stage.Get());
    return ERROR_SUCCESS;
  }
  return OpenReal(root, StagingPath(*t) + L"\\" + rest, true, KEY_SET_VALUE, what, ref);
}

// Whether the value is one the batch noted as removed from its key.
bool NotedAsRemoved(const Target& t, const std::wstring& value) {
  return !t.deleted.empty() && t.deleted.count(Folded(value)) > 0;
}

// ---------------------------------------------------------------------------------------------
// The variable operations

const char* Get(VELRootKey root, const char* name) {
  std::wstring path, value;
  if (!SplitName(name, path, value)) return nullptr;
  std::wstring real;
  if (!ReadPath(root, path, real)) return nullptr;
  BatchState& b = BatchOf(root);
  Relation relation = Relation::kNone;
  Target* own = b.depth > 0 ? TargetOf(b, path, relation) : nullptr;
  if (own && relation == Relation::kSame) {
    Target& t = *own;
    if (!t.staged && NotedAsRemoved(t, value)) return nullptr;
    // K's values as the batch found them, unless the batch wrote the value into the staging key.
    const std::wstring folded = Folded(value);
    if (!t.staged || !t.written.count(folded)) {
      if (LONG rc = ReadOld(root, t); rc != ERROR_SUCCESS) {
        SetError(rc, root, "read", path);
        return nullptr;
      }
      const OldValue* found = LiveOld(t, folded);
      if (!found || (found->type != REG_SZ && found->type != REG_EXPAND_SZ)) return nullptr;
      t_result = Narrow(StringOf(reinterpret_cast<const BYTE*>(found->data.data()),
                                 found->data.size()));
      return t_result.c_str();
    }
  }
  KeyRef key;
  LONG rc = OpenReal(root, real, false, KEY_QUERY_VALUE, "open", key);
  if (rc == ERROR_FILE_NOT_FOUND && FinishedMoveOf(root, real))
    rc = OpenReal(root, real, false, KEY_QUERY_VALUE, "open", key);
  if (rc != ERROR_SUCCESS) return nullptr;
  std::wstring text;
  rc = QueryString(key.Get(), value.c_str(), text);
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND && rc != ERROR_UNSUPPORTED_TYPE) SetError(rc, root, "read", path);
    return nullptr;
  }
  t_result = Narrow(text);
  return t_result.c_str();
}

const char* Put(VELRootKey root, const char* name, const char* data) {
  std::wstring path, value;
  if (!SplitName(name, path, value) || !data) return nullptr;
  KeyRef key;
  if (WritableKey(root, path, "create", key) != ERROR_SUCCESS) return nullptr;
  LONG rc = Change(root);
  if (rc == ERROR_SUCCESS) rc = SetString(key.Get(), value.c_str(), Wide(data));
  if (rc != ERROR_SUCCESS) {
    SetError(rc, root, "write", path);
    return nullptr;
  }
  BatchState& b = BatchOf(root);
  for (Target& t : b.targets) {
    if (b.depth == 0 || !t.staged || key.Get() != t.stage.Get()) continue;
    // The staging key holds it now, in the place of what K held.
    std::wstring folded = Folded(value);
    if (OldValue* was = LiveOld(t, folded)) was->live = false;
    t.written.insert(std::move(folded));
  }
  t_result = data;
  return t_result.c_str();
}

// Inside a batch, a value of its key that nothing was written to yet is only noted: it goes with
// the commit, or with the whole key.
int DelNoted(VELRootKey root, Target& t, const std::wstring& value) {
  if (t.removed || NotedAsRemoved(t, value)) return 0;
  if (LONG rc = AdministratorSeam(root)) {
    SetError(rc, root, "remove a value of", t.path);
    return 0;
  }
  if (t.oldRead) {
    // K's values were read already.
    OldValue* was = LiveOld(t, Folded(value));
    if (!was) return 0;
    was->live = false;
    t.deleted.insert(Folded(value));
    t.deletedAs.push_back(value);
    return 1;
  }
  if (!t.real) {
    LONG rc = OpenKey(RootOf(root), t.path, KEY_QUERY_VALUE, t.real);
    if (rc != ERROR_SUCCESS) {
      if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "open", t.path);
      return 0;
    }
  }
  LONG rc = ValueExists(t.real.Get(), value.c_str());
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "read", t.path);
    return 0;
  }
  t.deleted.insert(Folded(value));
  t.deletedAs.push_back(value);
  return 1;
}

// A value of the batch's key once it is staged: in the staging key when the batch wrote it, else
// only as K held it (then only noted: the commit does not write it into the staging key).
int DelStaged(VELRootKey root, Target& t, const std::wstring& value) {
  const std::wstring folded = Folded(value);
  OldValue* was = LiveOld(t, folded);
  const bool inStage = t.written.count(folded) > 0;
  if (!was && !inStage) return 0;
  LONG rc = inStage ? Change(root) : AdministratorSeam(root);
  if (rc == ERROR_SUCCESS && inStage) rc = DeleteValue(t.stage.Get(), value.c_str());
  if (rc != ERROR_SUCCESS && !(rc == ERROR_FILE_NOT_FOUND && was)) {
    if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "remove a value of", t.path);
    return 0;
  }
  t.written.erase(folded);
  if (was) was->live = false;
  return 1;
}

int Del(VELRootKey root, const char* name) {
  std::wstring path, value;
  if (!SplitName(name, path, value)) return 0;
  BatchState& b = BatchOf(root);
  KeyRef key;
  if (b.depth > 0) {
    Relation r = Relation::kNone;
    Target* t = TargetOf(b, path, r);
    if (t && t->broken != ERROR_SUCCESS) return 0;
    if (t && r == Relation::kSame && !t->staged) return DelNoted(root, *t, value);
    if (t && r == Relation::kSame) return DelStaged(root, *t, value);
    if (t) {
      if (WritableKey(root, path, "open", key) != ERROR_SUCCESS) return 0;
    }
  }
  if (!key && OpenReal(root, path, false, KEY_SET_VALUE, "open", key) != ERROR_SUCCESS) return 0;
  LONG rc = Change(root);
  if (rc == ERROR_SUCCESS) rc = DeleteValue(key.Get(), value.c_str());
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "remove a value of", path);
    return 0;
  }
  return 1;
}

// Removes the key at its real path, unless it holds other keys.
int ClrReal(VELRootKey root, const std::wstring& path) {
  // A key that still holds other keys stays, with its values. RegDeleteKeyExW refuses such a
  // key too; asking first keeps that true wherever the registry is more lenient.
  {
    Key key;
    LONG rc = OpenKey(RootOf(root), path, KEY_QUERY_VALUE, key);
    if (rc != ERROR_SUCCESS) {
      if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "open", path);
      return 0;
    }
    DWORD subKeys = 0;
    rc = SubKeyCount(key.Get(), subKeys);
    if (rc != ERROR_SUCCESS) {
      SetError(rc, root, "query", path);
      return 0;
    }
    if (subKeys > 0) {
      SetError(ERROR_ACCESS_DENIED, root, "remove (it still holds other keys)", path);
      return 0;
    }
  }
  // Handles that a batch keeps on the key, or below it, are let go first.
  BatchState& batch = BatchOf(root);
  if (batch.depth > 0) {
    const std::wstring folded = Folded(path);
    for (auto it = batch.keys.begin(); it != batch.keys.end();) {
      const std::wstring& k = it->first;
      bool below = k == folded || (k.size() > folded.size() && k.compare(0, folded.size(), folded) == 0 &&
                                   k[folded.size()] == L'\\');
      it = below ? batch.keys.erase(it) : std::next(it);
    }
  }
  LONG rc = Change(root);
  if (rc == ERROR_SUCCESS) rc = DeleteKey(RootOf(root), path);
  if (rc != ERROR_SUCCESS) {
    SetError(rc, root, "remove", path);
    return 0;
  }
  return 1;
}

// The batch's key is removed at the commit; what the batch staged for it goes now.
int ClrTarget(VELRootKey root, Target& t) {
  if (LONG rc = AdministratorSeam(root)) {
    SetError(rc, root, "remove", t.path);
    return 0;
  }
  if (t.staged) {
    DWORD subKeys = 0;
    if (LONG rc = SubKeyCount(t.stage.Get(), subKeys); rc != ERROR_SUCCESS) {
      SetError(rc, root, "query", t.path);
      return 0;
    }
    if (subKeys > 0) {
      SetError(ERROR_ACCESS_DENIED, root, "remove (it still holds other keys)", t.path);
      return 0;
    }
    t.stage.Reset();
    Key parent;
    LONG rc = OpenKey(RootOf(root), t.parent, kAllAccess, parent);
    if (rc == ERROR_SUCCESS) rc = Change(root);
    if (rc == ERROR_SUCCESS) rc = DropStaging(parent.Get());
    t.staged = false;
    if (rc == ERROR_SUCCESS) t.made = false;
    if (rc != ERROR_SUCCESS) {
      t.broken = rc;
      SetError(rc, root, "remove", t.path);
      return 0;
    }
    t.removed = true;
    ForgetOld(t);
    return 1;
  }
  if (t.removed) return 0;
  Key key;
  LONG rc = OpenKey(RootOf(root), t.path, KEY_QUERY_VALUE, key);
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "open", t.path);
    return 0;
  }
  DWORD subKeys = 0;
  if ((rc = SubKeyCount(key.Get(), subKeys)) != ERROR_SUCCESS) {
    SetError(rc, root, "query", t.path);
    return 0;
  }
  if (subKeys > 0) {
    SetError(ERROR_ACCESS_DENIED, root, "remove (it still holds other keys)", t.path);
    return 0;
  }
  t.removed = true;
  t.real.Reset();
  t.deleted.clear();
  t.deletedAs.clear();
  ForgetOld(t);
  return 1;
}

// The parent of the batch's key, once that key is to be removed: removed after it at the commit
// when it holds nothing else.
int ClrTargetParent(VELRootKey root, Target& t) {
  if (!t.removed || t.staged) return ClrReal(root, t.parent);
  // A key that was never there (its staging key is gone already) holds nothing back.
  {
    Key own;
    if (OpenKey(RootOf(root), t.path, KEY_QUERY_VALUE, own) == ERROR_FILE_NOT_FOUND)
      return ClrReal(root, t.parent);
  }
  if (LONG rc = AdministratorSeam(root)) {
    SetError(rc, root, "remove", t.parent);
    return 0;
  }
  Key parent;
  LONG rc = OpenKey(RootOf(root), t.parent, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, parent);
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "open", t.parent);
    return 0;
  }
  DWORD subKeys = 0;
  if ((rc = SubKeyCount(parent.Get(), subKeys)) != ERROR_SUCCESS) {
    SetError(rc, root, "query", t.parent);
    return 0;
  }
  Key own;
  if (subKeys > 0 && OpenKey(parent.Get(), t.leaf, KEY_QUERY_VALUE, own) == ERROR_SUCCESS) --subKeys;
  if (subKeys > 0) {
    SetError(ERROR_ACCESS_DENIED, root, "remove (it still holds other keys)", t.parent);
    return 0;
  }
  t.removeParent = true;
  return 1;
}

// A level above a parent that goes with a batch of several keys: it goes at the commit when the
// level below it (below) is all it holds.
int ClrAbove(VELRootKey root, BatchState& b, const std::wstring& path, const std::wstring& below) {
  if (LONG rc = AdministratorSeam(root)) {
    SetError(rc, root, "remove", path);
    return 0;
  }
  Key key;
  LONG rc = OpenKey(RootOf(root), path, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, key);
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "open", path);
    return 0;
  }
  DWORD subKeys = 0;
  if ((rc = SubKeyCount(key.Get(), subKeys)) != ERROR_SUCCESS) {
    SetError(rc, root, "query", path);
    return 0;
  }
  Key own;
  if (subKeys > 0 && OpenKey(key.Get(), LeafOf(below), KEY_QUERY_VALUE, own) == ERROR_SUCCESS)
    --subKeys;
  if (subKeys > 0) {
    SetError(ERROR_ACCESS_DENIED, root, "remove (it still holds other keys)", path);
    return 0;
  }
  b.uppers.push_back(path);
  return 1;
}

int Clr(VELRootKey root, const char* keyPath) {
  if (!keyPath) return 0;
  const std::wstring path = KeyPath(keyPath);
  if (path.empty()) return 0;  // never the root itself
  BatchState& b = BatchOf(root);
  if (b.depth > 0) {
    std::wstring rest;
    Relation r = Relation::kNone;
    Target* t = TargetOf(b, path, r, &rest);
    if (t && t->broken != ERROR_SUCCESS) return 0;
    if (t && r == Relation::kSame) return ClrTarget(root, *t);
    if (t && r == Relation::kBelow) {
      if (!EnsureStaged(root, *t)) return 0;
      return ClrReal(root, StagingPath(*t) + L"\\" + rest);
    }
    if (Target* below = TargetBelow(b, path)) return ClrTargetParent(root, *below);
    if (b.targets.size() > 1) {
      // The parent of a level that goes with the batch.
      const std::wstring* level = b.uppers.empty() ? nullptr : &b.uppers.back();
      for (const Target& t : b.targets)
        if (!level && t.enabled && t.removeParent && SameName(ParentOf(t.parent), path))
          level = &t.parent;
      if (level && SameName(ParentOf(*level), path)) return ClrAbove(root, b, path, *level);
    }
  }
  return ClrReal(root, path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The front's operations (RegistryBackend.h)

namespace vel::registry::backend {

const vel::changes::RegistryCalls kCalls{Get, Put, Del, Clr};

int Read(VELRootKey root, const char* name, const char** value) {
  // Get keeps an error only for a failure: a key or value that is not there leaves none. The
  // error in force before is kept unless this read fails.
  const int savedError = vel::registry::LastErrorCode();
  std::string savedMessage = vel::registry::LastErrorMessage();
  vel::registry::SetLastError(0, std::string());
  const char* found = Get(root, name);
  if (found) {
    if (value) *value = found;
  }
  if (found || vel::registry::LastErrorCode() == 0) {
    vel::registry::SetLastError(savedError, std::move(savedMessage));
    return found ? VEL_REGISTRY_FOUND : VEL_REGISTRY_ABSENT;
  }
  return VEL_REGISTRY_FAILED;
}

std::string KeyPath(const char* keyPath) { return Narrow(vel::win32::reg::KeyPath(keyPath)); }

namespace {

// The key where this thread's batch has it (its staging key), or at its path.
Key OpenCursorKey(const VELRegistry::Impl& r, REGSAM access) {
  Key key;
  std::wstring real;
  const std::wstring path = vel::win32::reg::KeyPath(r.path);
  if (path.empty() || !ReadPath(r.root, path, real)) return key;
  LONG rc = OpenKey(RootOf(r.root), real, access, key);
  if (rc == ERROR_FILE_NOT_FOUND && FinishedMoveOf(r.root, real))
    rc = OpenKey(RootOf(r.root), real, access, key);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    SetError(rc, r.root, "open", path);
    r.failed = true;
  }
  return key;
}

}  // namespace

bool KeyExists(const VELRegistry::Impl& r) {
  return static_cast<bool>(OpenCursorKey(r, KEY_QUERY_VALUE));
}

// The values as they are when the enumeration starts, in the registry's index order; so
// removing values while enumerating skips none.
void LoadValues(VELRegistry::Impl& r) {
  const std::wstring path = vel::win32::reg::KeyPath(r.path);
  BatchState& b = BatchOf(r.root);
  Relation relation = Relation::kNone;
  Target* target = b.depth > 0 ? TargetOf(b, path, relation) : nullptr;
  const bool own = target && relation == Relation::kSame;
  // The staging key of this thread's batch shows K as it is to become once it holds all of K.
  if (own && target->staged && !CompleteStaging(r.root, *target)) {
    r.failed = true;
    return;
  }
  thread_local Target none;
  Target& t = own ? *target : none;
  if (own && !t.staged && t.oldRead) {
    // K as the batch has it is what the batch read of it, less what it removed: the store
    // holds K unchanged until the commit.
    for (const OldValue& value : t.old) {
      if (!value.live) continue;
      std::wstring text;
      if (value.type == REG_SZ || value.type == REG_EXPAND_SZ)
        text = StringOf(reinterpret_cast<const BYTE*>(value.data.data()), value.data.size());
      r.values.Add(Narrow(value.name), Narrow(text));
      r.types.push_back(value.type);
    }
  }
  Key key = own && !t.staged && t.oldRead ? Key() : OpenCursorKey(r, KEY_QUERY_VALUE);
  const bool noted = own && !t.staged && !t.deleted.empty();
  // The batch's own reading of K, when it has none yet, is this one (see ReadOld): a removal
  // that enumerates K and then removes each value asks the registry once a value.
  const bool keep = own && !t.staged && !t.oldRead;
  if (key) {
    LONG rc = keep ? SubKeyCount(key.Get(), t.oldKeys) : ERROR_SUCCESS;
    if (rc == ERROR_SUCCESS)
      rc = EnumerateValues(
          key.Get(), [&](std::wstring_view name, DWORD type, const BYTE* data, DWORD size) {
            if (noted && NotedAsRemoved(t, std::wstring(name))) return;
            std::wstring text;
            if (type == REG_SZ || type == REG_EXPAND_SZ) text = StringOf(data, size);
            r.values.Add(Narrow(name), Narrow(text));
            r.types.push_back(type);
            if (keep) {
              t.oldIndex.emplace(Folded(name), t.old.size());
              t.old.push_back({std::wstring(name), type,
                               std::string(reinterpret_cast<const char*>(data), size), true});
            }
          });
    if (rc != ERROR_SUCCESS) {
      // A part of the values is no answer: none is given.
      SetError(rc, r.root, "enumerate", path);
      r.failed = true;
      r.values.clear();
      r.types.clear();
      if (keep) {
        t.old.clear();
        t.oldIndex.clear();
      }
    } else if (keep) {
      t.oldRead = true;
    }
  }
}

void LoadKeys(VELRegistry::Impl& r) {
  const std::wstring path = vel::win32::reg::KeyPath(r.path);
  std::vector<std::wstring> names;
  bool staging = false;
  auto load = [&] {
    names.clear();
    staging = false;
    Key key = OpenCursorKey(r, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
    if (!key) return;
    const LONG rc = EnumerateKeys(key.Get(), [&](std::wstring_view found) {
      if (IsStagingName(found)) {
        staging = true;
      } else {
        names.emplace_back(found);
      }
    });
    if (rc != ERROR_SUCCESS) {
      SetError(rc, r.root, "enumerate", path);
      r.failed = true;
      names.clear();
    }
    // The value of a move that a dead batch finished all but for the value itself.
    if (!staging) staging = ReadMarkers(key.Get()).Any();
  };
  load();
  BatchState& b = BatchOf(r.root);
  const Target* below = b.depth > 0 ? TargetBelow(b, path) : nullptr;
  const bool ownParent = below != nullptr;
  if (staging && !ownParent) {
    // What a batch that died left here is finished or taken back, unless a batch of the
    // scope runs right now (then it may be that batch's own).
    LONG error = 0;
    if (b.depth == 0 && Lock(r.root, b, 0, error)) {
      const LONG rc = Recover(r.root, path);
      Unlock(b);
      if (rc == ERROR_SUCCESS) load();
    }
  }
  if (ownParent) {
    // This thread's batch: its key is there as the batch has it.
    const Target& t = *below;
    std::vector<std::wstring> kept;
    bool listed = false;
    for (std::wstring& n : names) {
      if (SameName(n, t.leaf)) {
        if (t.removed && !t.staged) continue;
        listed = true;
      }
      kept.push_back(std::move(n));
    }
    if (t.staged && !listed) kept.push_back(t.leaf);
    names = std::move(kept);
  }
  for (const std::wstring& n : names) r.keys.push_back(Narrow(n));
}

// The registry removes one value a call (RegDeleteValueW), so the values that an enumeration has
// not delivered yet go one by one, through the exported value removal of the scope (which a
// batch notes rather than removes, until its commit).
int DeleteRemaining(VELRegistry& cursor, VELRegistry::Impl&, VELRootKey from) {
  return vel::registry::DeleteOneByOne(cursor, from);
}

}  // namespace vel::registry::backend

