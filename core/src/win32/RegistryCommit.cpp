// The batch of a scope and its commit. The registry has no transaction, yet a batch on a key K
// (a creation or removal of the environment "...\VELVariables\<name>") changes K all or nothing:
// - The first write to K makes a staging key beside it, and from then on every write to K goes
//   there. K's values are read once, name and data in one enumeration (a key of many values
//   by several threads, each its own range), when the batch first
//   needs them (a read of K, the first write): the batch's reads of K (the record of changes
//   asks what each write replaces) are answered from that memory, and the commit writes into
//   the staging key only the values of K that the batch neither wrote nor removed, so that
//   values the new descriptor no longer lists stay. Keys below K (no creation makes any) are
//   copied when the staging key is made. A value removed from K before anything was written is
//   only noted, and so is the removal of K itself.
// - Commit moves the staging key into place. It first writes the value "|staging" of the parent,
//   which names K: from then on the change counts as made. Then the old K goes in one call
//   (RegDeleteTree), the staging key is renamed K (RegRenameKey) and the value removed. A noted
//   removal deletes K in one call. The parent alone is flushed at the end (RegFlushKey writes
//   the whole hive).
// - A batch that ends without Commit, or whose Commit fails before the old K went, deletes its
//   staging key: K is as it was before the batch.
// - A process that dies in a batch leaves at most the staging key. No enumeration of keys shows
//   it, and the next batch of the scope, or the next enumeration of the parent's keys, finishes
//   the move when the parent's "|staging" value is there, and deletes the staging key when it is
//   not.
// Batches of one scope take turns through a named mutex, which Windows hands on when its holder
// dies, so no batch ever touches the staging key of another one that is still running.
//
// The staging key's name holds "|", which the name check refuses in every environment name, and
// starts with U+FFFF so that it sorts after every other name: the rename then always moves the
// key towards the front. (Wine 8 loses a sibling when a rename moves a key one place towards the
// end of its parent's sorted list; Windows has no such fault.)
#include "RegistryParts.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "../ChangeHooks.h"
#include "../RegistryBackend.h"
#include "../RegistryStore.h"
#include "VELConsole.h"
#include "VELRegistry.h"
#ifdef KT4_TEST_HOOKS
#include "VELTestHooks.h"
#endif

namespace vel::win32::reg {

// ---------------------------------------------------------------------------------------------
// Test seams: settings that only the tests set, read only by a test build (KT4_TEST_HOOKS). Each
// can only take a right away or make a change fail, never grant anything.

// VELTestAdministrator=0 makes the process count as no administrator, and its changes below
// HKEY_LOCAL_MACHINE are refused as Windows refuses them to such a user. (Wine runs every
// process as an administrator, and its prefix lets everyone write there.)
LONG AdministratorSeam(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE && TestDeniesAdministrator() ? ERROR_ACCESS_DENIED
                                                                     : ERROR_SUCCESS;
}

// VELTestFailRegistryWrite=N makes the Nth change of every batch fail, as a full or damaged hive
// would make it fail.
long FailingChangeSetting() {
#ifndef KT4_TEST_HOOKS
  return 0;
#else
  wchar_t text[32];
  DWORD n = ::GetEnvironmentVariableW(L"VELTestFailRegistryWrite", text, 32);
  if (n == 0 || n >= 32) return 0;
  return std::wcstol(text, nullptr, 10);
#endif
}


BatchState& BatchOf(VELRootKey root) {
  thread_local BatchState user, machine;
  return root == VEL_HKEY_LOCAL_MACHINE ? machine : user;
}

#ifdef KT4_TEST_HOOKS
// For the tests only: the setting VELTestEndAtRegistryChange=n ends the process at once, as a
// kill would, before its nth change of the registry (counted over the whole run, those that take
// a failed batch back too).
void EndAtChangeSeam() {
  static const long at = [] {
    wchar_t text[32];
    const DWORD n = ::GetEnvironmentVariableW(L"VELTestEndAtRegistryChange", text, 32);
    return n == 0 || n >= 32 ? 0L : std::wcstol(text, nullptr, 10);
  }();
  static std::atomic<long> count{0};
  if (at > 0 && ++count == at) ::TerminateProcess(::GetCurrentProcess(), 86);
}
#endif

// The test seams' answer for a change about to be made, ERROR_SUCCESS to go on. undo marks the
// calls that take a failed batch's changes back: they never count.
LONG Change(VELRootKey root, bool undo) {
#ifdef KT4_TEST_HOOKS
  EndAtChangeSeam();
#endif
  if (LONG rc = AdministratorSeam(root)) return rc;
  BatchState& b = BatchOf(root);
  if (b.depth > 0) {
    b.changed = true;
    if (!undo && b.failAt > 0 && ++b.changes == b.failAt) return ERROR_REGISTRY_IO_FAILED;
  }
  return ERROR_SUCCESS;
}


// Where the path lies from the batch's key; rest is the part below it.
Relation Relate(const Target& t, const std::wstring& path, std::wstring* rest) {
  if (!t.enabled || path.size() < t.path.size()) return Relation::kNone;
  // Asked value after value about the same path: its folded form is kept for the next call.
  thread_local std::wstring lastPath, folded;
  if (path != lastPath) {
    folded = Folded(path);
    lastPath = path;
  }
  if (folded.compare(0, t.folded.size(), t.folded) != 0) return Relation::kNone;
  if (folded.size() == t.folded.size()) return Relation::kSame;
  if (folded[t.folded.size()] != L'\\') return Relation::kNone;
  if (rest) *rest = path.substr(t.path.size() + 1);
  return Relation::kBelow;
}

std::wstring StagingPath(const Target& t) { return t.parent + L"\\" + kStagingName; }
std::wstring ParentOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }
std::wstring LeafOf(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

// The key of the batch that the path is, or lies below (r); null when it is none of them.
Target* TargetOf(BatchState& b, const std::wstring& path, Relation& r, std::wstring* rest) {
  for (Target& t : b.targets) {
    r = Relate(t, path, rest);
    if (r != Relation::kNone) return &t;
  }
  r = Relation::kNone;
  return nullptr;
}

// The key of the batch whose parent is the path; null when none.
Target* TargetBelow(BatchState& b, const std::wstring& path) {
  for (Target& t : b.targets)
    if (t.enabled && SameName(path, t.parent)) return &t;
  return nullptr;
}

// Deletes the staging key below the open parent; a missing one is no failure.
LONG DropStaging(HKEY parent) {
  LONG rc = DeleteTree(parent, kStagingName);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// The parent of a dead batch's staging key, once that is gone, and the levels above it, each
// while it holds nothing at all: the batch made them for its key (with the staging key, in one
// call), as a transaction would have, and would have taken them away had it lived. A key at the
// first level below the root ("Software") stays.
void DropEmptyParent(VELRootKey root, const std::wstring& parentPath) {
  for (std::wstring path = parentPath; path.find(L'\\') != std::wstring::npos;
       path = ParentOf(path)) {
    Key level;
    if (OpenKey(RootOf(root), path, KEY_QUERY_VALUE, level) != ERROR_SUCCESS) return;
    DWORD keys = 0, values = 0;
    const bool empty = KeyCounts(level.Get(), keys, values) == ERROR_SUCCESS && keys == 0 &&
                       values == 0;
    level.Reset();
    if (!empty || DeleteKey(RootOf(root), path) != ERROR_SUCCESS) return;
  }
}


std::wstring MarkerText(const std::vector<CommitStep>& steps) {
  std::wstring text;
  for (const CommitStep& step : steps) {
    text += step.op == 'm' ? L"move\t" : step.op == 'd' ? L"delete\t" : L"parent\t";
    text += step.path;
    text += L'\n';
  }
  return text;
}

std::vector<CommitStep> MarkerSteps(const std::wstring& text) {
  std::vector<CommitStep> steps;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(L'\n', at);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find(L'\t');
    if (tab == std::wstring::npos || tab + 1 >= line.size()) continue;
    const std::wstring op = line.substr(0, tab);
    const std::wstring path = line.substr(tab + 1);
    // Only a key below a parent is a step of a batch.
    const size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0 || cut + 1 == path.size()) continue;
    if (op == L"move") steps.push_back({'m', path});
    if (op == L"delete") steps.push_back({'d', path});
    if (op == L"parent") steps.push_back({'p', path});
  }
  return steps;
}



Markers ReadMarkers(HKEY parent) {
  Markers m;
  DWORD keys = 0, values = 0;
  if ((m.rc = KeyCounts(parent, keys, values)) != ERROR_SUCCESS || values == 0) return m;
  if (values > 4) {
    auto read = [&](const wchar_t* name, bool& there, std::wstring& text) {
      const LONG rc = QueryString(parent, name, text);
      there = rc == ERROR_SUCCESS || rc == ERROR_UNSUPPORTED_TYPE;
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_UNSUPPORTED_TYPE)
        m.rc = rc;
    };
    read(kMoveValue, m.staging, m.stagingText);
    read(kCommitValue, m.commit, m.commitText);
    read(kPointerValue, m.pointer, m.pointerText);
    return m;
  }
  m.rc = EnumerateValues(parent, [&](std::wstring_view name, DWORD type, const BYTE* data,
                                     DWORD size) {
    const bool text = type == REG_SZ || type == REG_EXPAND_SZ;
    if (SameName(name, kMoveValue)) {
      m.staging = true;
      if (text) m.stagingText = StringOf(data, size);
    } else if (SameName(name, kCommitValue)) {
      m.commit = text;
      if (text) m.commitText = StringOf(data, size);
    } else if (SameName(name, kPointerValue)) {
      m.pointer = text;
      if (text) m.pointerText = StringOf(data, size);
    }
  });
  return m;
}

// Makes the steps of a commit whose marker, in markerParent, is there: each move whose staging
// key is still there, each removal of a key still there, each parent that is empty; then the
// pointers and the marker go. Each step is made so that making it again changes nothing. live:
// the batch's own commit, whose steps the test seams count; else a recovery's.
LONG FinishCommit(VELRootKey root, const std::wstring& markerParent,
                  const std::vector<CommitStep>& steps, bool live) {
  std::vector<std::wstring> pointers;
  for (const CommitStep& step : steps) {
    if (step.op == 'p') continue;
    const std::wstring parentPath = ParentOf(step.path);
    Key parent;
    LONG rc = OpenKey(RootOf(root), parentPath, kAllAccess, parent);
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) return rc;
    if (!SameName(parentPath, markerParent)) pointers.push_back(parentPath);
    if ((rc = Change(root, !live)) != ERROR_SUCCESS) return rc;
    if (step.op == 'm') {
      bool staged = false;
      {
        Key k;
        staged = OpenKey(parent.Get(), kStagingName, KEY_QUERY_VALUE, k) == ERROR_SUCCESS;
      }
      if (!staged) continue;  // moved already
      rc = DeleteTree(parent.Get(), LeafOf(step.path));
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
      if ((rc = RenameKey(parent.Get(), kStagingName, LeafOf(step.path))) != ERROR_SUCCESS)
        return rc;
    } else {
      rc = DeleteTree(parent.Get(), LeafOf(step.path));
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
    }
  }
  for (const std::wstring& path : pointers) {
    Key parent;
    if (OpenKey(RootOf(root), path, kAllAccess, parent) != ERROR_SUCCESS) continue;
    const LONG rc = DeleteValue(parent.Get(), kPointerValue);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
  }
  // Parents that are empty now go (one that holds something stays), while the marker still says
  // so; the marker's own parent last, which takes the marker with it. The levels above it that
  // are to go are named first by a marker of their own in the next level up, which the recovery
  // of that level finishes in turn.
  const auto above = [](const std::wstring& upper, const std::wstring& path) {
    return path.size() > upper.size() && path[upper.size()] == L'\\' &&
           SameName(std::wstring_view(path).substr(0, upper.size()), upper);
  };
  std::vector<CommitStep> uppers;
  bool markerParentGone = false, markerParentGoes = false;
  for (const CommitStep& step : steps) {
    if (step.op != 'p') continue;
    if (SameName(step.path, markerParent)) {
      markerParentGoes = true;
    } else if (above(step.path, markerParent)) {
      uppers.push_back(step);
    } else {
      if (LONG rc = Change(root, !live); rc != ERROR_SUCCESS) return rc;
      DeleteKey(RootOf(root), step.path);
    }
  }
  std::sort(uppers.begin(), uppers.end(), [](const CommitStep& a, const CommitStep& b) {
    return a.path.size() > b.path.size();
  });
  bool climbed = false;
  if (markerParentGoes) {
    Key parent;
    DWORD keys = 0, values = 0;
    if (OpenKey(RootOf(root), markerParent, KEY_QUERY_VALUE, parent) == ERROR_SUCCESS &&
        KeyCounts(parent.Get(), keys, values) == ERROR_SUCCESS && keys == 0 && values == 1) {
      parent.Reset();
      if (!uppers.empty() && SameName(uppers.front().path, ParentOf(markerParent))) {
        Key next;
        LONG rc = OpenKey(RootOf(root), uppers.front().path, kAllAccess, next);
        if (rc == ERROR_SUCCESS) rc = Change(root, !live);
        if (rc == ERROR_SUCCESS) rc = SetString(next.Get(), kCommitValue, MarkerText(uppers));
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
        climbed = rc == ERROR_SUCCESS;
      }
      if (LONG rc = Change(root, !live); rc != ERROR_SUCCESS) return rc;
      markerParentGone = DeleteKey(RootOf(root), markerParent) == ERROR_SUCCESS;
    }
  }
  if (climbed) return FinishCommit(root, uppers.front().path, uppers, live);
  if (!markerParentGone) {
    Key parent;
    if (OpenKey(RootOf(root), markerParent, kAllAccess, parent) == ERROR_SUCCESS) {
      const LONG rc = DeleteValue(parent.Get(), kCommitValue);
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
      FlushKey(parent.Get());
    }
  }
  return ERROR_SUCCESS;
}

// Finishes or takes back what a batch that died left below the key parentPath. With the
// parent's "|staging" value naming a key, the move into place was under way and is finished;
// without it, the staging key goes. A commit marker of a batch of several keys there, or one that
// the parent's pointer names, is finished whole; a pointer whose marker is not there is one of a
// batch that died before its commit. Called with the scope's batch lock held.
LONG Recover(VELRootKey root, const std::wstring& parentPath) {
  Key look;
  LONG rc = OpenKey(RootOf(root), parentPath, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, look);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  const Markers markers = ReadMarkers(look.Get());
  if (markers.rc != ERROR_SUCCESS) return markers.rc;
  {
    std::wstring marker;
    if (markers.commit) {
      look.Reset();
      return FinishCommit(root, parentPath, MarkerSteps(markers.commitText), false);
    }
    if (markers.pointer) {
      const std::wstring& pointer = markers.pointerText;
      look.Reset();
      Key markerParent;
      std::vector<CommitStep> steps;
      if (!pointer.empty() &&
          OpenKey(RootOf(root), pointer, KEY_QUERY_VALUE, markerParent) == ERROR_SUCCESS &&
          QueryString(markerParent.Get(), kCommitValue, marker) == ERROR_SUCCESS)
        steps = MarkerSteps(marker);
      markerParent.Reset();
      bool named = false;
      for (const CommitStep& step : steps) named = named || SameName(ParentOf(step.path), parentPath);
      if (named) return FinishCommit(root, pointer, steps, false);
      // Not committed: the staging key of this parent goes, with the pointer.
      Key parent;
      if ((rc = Change(root, true)) != ERROR_SUCCESS) return rc;
      if ((rc = OpenKey(RootOf(root), parentPath, kAllAccess, parent)) != ERROR_SUCCESS) return rc;
      if ((rc = DropStaging(parent.Get())) != ERROR_SUCCESS) return rc;
      rc = DeleteValue(parent.Get(), kPointerValue);
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
      parent.Reset();
      DropEmptyParent(root, parentPath);
      return ERROR_SUCCESS;
    }
  }
  const std::wstring& target = markers.stagingText;
  // ERROR_SUCCESS when the parent has the value of a move of one key, ERROR_FILE_NOT_FOUND when
  // it has none.
  const LONG journal = markers.staging ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  // Only a name of one level is a target; anything else was not written by a batch.
  const bool moving = journal == ERROR_SUCCESS && !target.empty() &&
                      target.find(L'\\') == std::wstring::npos && !IsStagingName(target);
  bool staging = false;
  {
    Key k;
    staging = OpenKey(look.Get(), kStagingName, KEY_QUERY_VALUE, k) == ERROR_SUCCESS;
  }
  look.Reset();
  if (journal == ERROR_FILE_NOT_FOUND && !staging) return ERROR_SUCCESS;

  Key parent;
  if ((rc = Change(root, true)) != ERROR_SUCCESS) return rc;
  if ((rc = OpenKey(RootOf(root), parentPath, kAllAccess, parent)) != ERROR_SUCCESS) return rc;
  if (moving && staging) {
    // The staging key holds the key as it is to be; what stands in its place is the old one.
    rc = DeleteTree(parent.Get(), target.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
    if ((rc = RenameKey(parent.Get(), kStagingName, target)) != ERROR_SUCCESS) return rc;
  } else if (staging) {
    // No move was under way: the staging key is that of a batch that died before its commit.
    if ((rc = DropStaging(parent.Get())) != ERROR_SUCCESS) return rc;
  }
  if (journal != ERROR_FILE_NOT_FOUND) {
    rc = DeleteValue(parent.Get(), kMoveValue);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
  }
  if (staging && !moving) {
    parent.Reset();
    DropEmptyParent(root, parentPath);
  }
  return ERROR_SUCCESS;
}

// The named mutex through which the batches of one scope take turns.
bool Lock(VELRootKey root, BatchState& b, DWORD waitMs, LONG& error) {
  // Owned by this thread already (a turn, or the batch it runs in): a mutex is the owner's again.
  if (b.owners > 0) {
    ++b.owners;
    return true;
  }
  if (!b.mutex) {
    const bool machine = root == VEL_HKEY_LOCAL_MACHINE;
    // The machine scope is shared by every session; a user who may not make a global object
    // cannot change that scope anyway, and takes turns within the session.
    // Requests to the server as well, counted with the registry's.
    Counted();
    if (machine) b.mutex.Reset(::CreateMutexW(nullptr, FALSE, L"Global\\KT4INITENV registry HKLM"));
    if (!b.mutex && machine) Counted();
    if (!b.mutex)
      b.mutex.Reset(::CreateMutexW(nullptr, FALSE,
                                   machine ? L"Local\\KT4INITENV registry HKLM"
                                           : L"Local\\KT4INITENV registry HKCU"));
    if (!b.mutex) {
      error = static_cast<LONG>(::GetLastError());
      return false;
    }
  }
  // The wait may be long: what the process printed so far is seen meanwhile.
  VELConsoleFlush(VEL_STDOUT);
  Counted();
  const DWORD got = ::WaitForSingleObject(b.mutex.Get(), waitMs);
  // WAIT_ABANDONED: the holder died; its staging key is left for the recovery.
  if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
    b.owners = 1;
    return true;
  }
  error = got == WAIT_TIMEOUT ? ERROR_TIMEOUT : static_cast<LONG>(::GetLastError());
  return false;
}

void Unlock(BatchState& b) {
  if (!b.mutex || b.owners <= 0) return;
  if (--b.owners > 0) return;
  Counted();
  ::ReleaseMutex(b.mutex.Get());
}

// A key that is not there may be one whose move into place a batch that died left half-way (the
// old key deleted, the staging key not yet renamed): when its parent's "|staging" value names it
// and no batch of the scope runs, the move is finished. True when it was, so that the caller
// looks again.
bool FinishedMoveOf(VELRootKey root, const std::wstring& path) {
  BatchState& b = BatchOf(root);
  const size_t cut = path.rfind(L'\\');
  if (b.depth > 0 || cut == std::wstring::npos || cut == 0) return false;
  {
    Key parent;
    if (OpenKey(RootOf(root), path.substr(0, cut), KEY_QUERY_VALUE, parent) != ERROR_SUCCESS)
      return false;
    // A commit of several keys under way (its marker, or a pointer to it), or the move of the
    // key itself.
    const Markers markers = ReadMarkers(parent.Get());
    if (markers.rc != ERROR_SUCCESS) return false;
    if (!markers.commit && !markers.pointer &&
        !(markers.staging && SameName(markers.stagingText, std::wstring_view(path).substr(cut + 1))))
      return false;
  }
  LONG error = 0;
  if (!Lock(root, b, 0, error)) return false;
  const bool done = Recover(root, path.substr(0, cut)) == ERROR_SUCCESS;
  Unlock(b);
  return done;
}

// Makes the staging key stand for K, so that writes can go there: the keys below K are copied
// into it, K's values are read (ReadOld) and written there only by CompleteStaging. False when
// the batch is broken.
bool EnsureStaged(VELRootKey root, Target& t) {
  if (t.staged) return true;
  if (t.broken != ERROR_SUCCESS) return false;
  auto fail = [&](LONG rc, const char* what, const std::wstring& path) {
    t.broken = rc;
    SetError(rc, root, what, path);
    return false;
  };
  // A user who may not change the scope is refused before anything is looked at.
  if (LONG refused = AdministratorSeam(root)) return fail(refused, "create", t.path);
  Key parent;
  LONG rc = OpenKey(RootOf(root), t.parent, kAllAccess, parent);
  if (rc == ERROR_FILE_NOT_FOUND) {
    // The levels the batch makes go again when it ends without its commit, as a transaction
    // would take them back.
    t.madeLevels.push_back(t.parent);
    for (size_t cut = t.parent.rfind(L'\\'); cut != std::wstring::npos && cut > 0;
         cut = t.parent.rfind(L'\\', cut - 1)) {
      const std::wstring level = t.parent.substr(0, cut);
      Key there;
      if (OpenKey(RootOf(root), level, KEY_QUERY_VALUE, there) == ERROR_SUCCESS) break;
      t.madeLevels.push_back(level);
    }
  }
  DWORD disposition = 0;
  if (rc == ERROR_FILE_NOT_FOUND) {
    // The levels and the staging key in one call: a batch that dies leaves none of them, or a
    // staging key whose recovery takes the empty levels above it away.
    rc = Change(root);
    if (rc == ERROR_SUCCESS)
      rc = CreateKey(RootOf(root), StagingPath(t), kAllAccess, t.stage, &disposition);
    if (rc != ERROR_SUCCESS) return fail(rc, "create", t.path);
    if ((rc = OpenKey(RootOf(root), t.parent, kAllAccess, parent)) != ERROR_SUCCESS)
      return fail(rc, "open", t.parent);
  } else if (rc == ERROR_SUCCESS) {
    rc = Change(root);
    if (rc == ERROR_SUCCESS)
      rc = CreateKey(parent.Get(), kStagingName, kAllAccess, t.stage, &disposition);
  } else {
    return fail(rc, "create", t.parent);
  }
  // The staging key is the batch's own business: a failure names the key it stands for.
  if (rc != ERROR_SUCCESS) return fail(rc, "create", t.path);
  t.made = true;
  // Left by an earlier part of this batch (a removal of K in between): start it empty.
  if (disposition == REG_OPENED_EXISTING_KEY) {
    t.stage.Reset();
    rc = Change(root);
    if (rc == ERROR_SUCCESS) rc = DropStaging(parent.Get());
    if (rc == ERROR_SUCCESS) rc = CreateKey(parent.Get(), kStagingName, kAllAccess, t.stage);
    if (rc != ERROR_SUCCESS) return fail(rc, "create", t.path);
  }
  if (t.removed) {
    ForgetOld(t);
  } else {
    if ((rc = ReadOld(root, t)) != ERROR_SUCCESS) return fail(rc, "read", t.path);
    if (t.oldKeys > 0) {
      // Keys below an environment's key are no part of a creation, yet they stay as they were.
      Key old;
      rc = OpenKey(parent.Get(), t.leaf, kReadAccess, old);
      if (rc == ERROR_SUCCESS) rc = Change(root);
      if (rc == ERROR_SUCCESS) rc = CopyKeysBelow(old.Get(), t.stage.Get());
      if (rc != ERROR_SUCCESS) return fail(rc, "copy", t.path);
    }
  }
  t.real.Reset();
  t.deleted.clear();
  t.deletedAs.clear();
  t.removed = false;
  t.staged = true;
  return true;
}

// Writes into the staging key every value of K that the batch neither wrote nor removed, so
// that it holds K as it is to become. False when the batch is broken.
bool CompleteStaging(VELRootKey root, Target& t) {
  if (!t.staged) return false;
  for (OldValue& value : t.old) {
    if (!value.live) continue;
    LONG rc = Change(root);
    if (rc == ERROR_SUCCESS)
      rc = SetValue(t.stage.Get(), value.name.c_str(), value.type,
                    reinterpret_cast<const BYTE*>(value.data.data()), value.data.size());
    if (rc != ERROR_SUCCESS) {
      t.broken = rc;
      SetError(rc, root, "write", t.path);
      return false;
    }
    value.live = false;
    t.written.insert(Folded(value.name));
  }
  return true;
}

// Puts the staging key in K's place. False when that cannot be done: K is then as it was,
// unless the old K was gone already and the staging key could not be renamed even at a second
// try; then the parent's value stays, for the next batch (or listing) to finish the move.
bool MoveIntoPlace(VELRootKey root, Target& t) {
  if (!CompleteStaging(root, t)) return false;
  Key parent;
  LONG rc = OpenKey(RootOf(root), t.parent, kAllAccess, parent);
  if (rc != ERROR_SUCCESS) {
    SetError(rc, root, "open", t.parent);
    return false;
  }
  // From this value on the change counts as made: a process that dies now is finished for.
  rc = Change(root);
  if (rc == ERROR_SUCCESS) rc = SetString(parent.Get(), kMoveValue, t.leaf);
  if (rc != ERROR_SUCCESS) {
    SetError(rc, root, "write", t.parent);
    return false;
  }
  rc = Change(root);
  if (rc == ERROR_SUCCESS) rc = DeleteTree(parent.Get(), t.leaf.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    DeleteValue(parent.Get(), kMoveValue);
    SetError(rc, root, "remove", t.path);
    return false;
  }
  t.stage.Reset();
  rc = Change(root);
  if (rc == ERROR_SUCCESS) rc = RenameKey(parent.Get(), kStagingName, t.leaf);
  if (rc != ERROR_SUCCESS) {
    // The old K is gone: the only way left is forward.
    SetError(rc, root, "move into place", t.path);
    if (Change(root, true) != ERROR_SUCCESS ||
        RenameKey(parent.Get(), kStagingName, t.leaf) != ERROR_SUCCESS) {
      t.staged = t.made = false;  // kept for the next batch, which finishes the move
      return false;
    }
  }
  t.staged = t.made = false;
  // K is in place. A value that cannot be removed is removed by the next batch.
  if (Change(root, true) == ERROR_SUCCESS) DeleteValue(parent.Get(), kMoveValue);
  rc = FlushKey(parent.Get());
  if (rc != ERROR_SUCCESS) {
    SetError(rc, root, "flush", t.parent);
    return false;
  }
  return true;
}

// Deletes K (and its parent when asked and empty) in one call each.
bool RemoveTarget(VELRootKey root, Target& t) {
  Key parent;
  LONG rc = OpenKey(RootOf(root), t.parent, kAllAccess, parent);
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) {
    SetError(rc, root, "open", t.parent);
    return false;
  }
  t.real.Reset();
  rc = Change(root);
  if (rc == ERROR_SUCCESS) rc = DeleteKey(parent.Get(), t.leaf);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    SetError(rc, root, "remove", t.path);
    return false;
  }
  if (t.removeParent) {
    parent.Reset();
    // Another key made there meanwhile keeps the parent.
    if (Change(root) == ERROR_SUCCESS) DeleteKey(RootOf(root), t.parent);
    rc = FlushKey(RootOf(root));
  } else {
    rc = FlushKey(parent.Get());
  }
  if (rc != ERROR_SUCCESS) {
    SetError(rc, root, "flush", t.parent);
    return false;
  }
  return true;
}

// The commit of a batch of several keys: each key that is to hold something is staged whole;
// the other parents involved get a pointer to the marker's parent; the marker, which names every
// step, makes the commit count as made; then the steps are made (FinishCommit), which the next
// batch or listing finishes when this process dies in between.
bool CommitSeveral(VELRootKey root, BatchState& b) {
  for (Target& t : b.targets) {
    if (!t.enabled) continue;
    if (!t.staged && !t.deleted.empty() && !t.removed && !EnsureStaged(root, t)) return false;
    if (t.staged && !CompleteStaging(root, t)) return false;
  }
  std::vector<CommitStep> steps, parents;
  std::wstring markerParent;
  for (Target& t : b.targets) {
    if (!t.enabled) continue;
    if (t.staged) {
      steps.push_back({'m', t.path});
    } else if (t.removed) {
      Key there;
      if (OpenKey(RootOf(root), t.path, KEY_QUERY_VALUE, there) == ERROR_SUCCESS)
        steps.push_back({'d', t.path});
      if (t.removeParent) parents.push_back({'p', t.parent});
    }
    if (markerParent.empty() && !steps.empty() && ParentOf(steps.back().path) == t.parent)
      markerParent = t.parent;
  }
  for (const std::wstring& level : b.uppers) parents.push_back({'p', level});
  if (steps.empty()) {
    // Nothing to move or remove: the parents that are to go, when they are empty.
    for (const CommitStep& step : parents) {
      if (Change(root) != ERROR_SUCCESS) break;
      DeleteKey(RootOf(root), step.path);
    }
    if (b.changed) FlushKey(RootOf(root));
    return true;
  }
  steps.insert(steps.end(), parents.begin(), parents.end());
  auto fail = [&](LONG rc, const char* what, const std::wstring& path) {
    SetError(rc, root, what, path);
    return false;
  };
  std::vector<std::wstring> pointed;
  for (const CommitStep& step : steps) {
    if (step.op == 'p') continue;
    const std::wstring parentPath = ParentOf(step.path);
    bool seen = SameName(parentPath, markerParent);
    for (const std::wstring& p : pointed) seen = seen || SameName(p, parentPath);
    if (seen) continue;
    Key parent;
    LONG rc = OpenKey(RootOf(root), parentPath, kAllAccess, parent);
    if (rc == ERROR_SUCCESS) rc = Change(root);
    if (rc == ERROR_SUCCESS) rc = SetString(parent.Get(), kPointerValue, markerParent);
    if (rc != ERROR_SUCCESS) return fail(rc, "write", parentPath);
    pointed.push_back(parentPath);
  }
  {
    Key parent;
    LONG rc = OpenKey(RootOf(root), markerParent, kAllAccess, parent);
    if (rc == ERROR_SUCCESS) rc = Change(root);
    if (rc == ERROR_SUCCESS) rc = SetString(parent.Get(), kCommitValue, MarkerText(steps));
    if (rc != ERROR_SUCCESS) {
      // Not committed: the pointers go with the staging keys.
      for (const std::wstring& path : pointed) {
        Key other;
        if (OpenKey(RootOf(root), path, kAllAccess, other) == ERROR_SUCCESS &&
            Change(root, true) == ERROR_SUCCESS)
          DeleteValue(other.Get(), kPointerValue);
      }
      return fail(rc, "write", markerParent);
    }
  }
  // From the marker on the change counts as made: the staging keys are the marker's.
  for (Target& t : b.targets) {
    t.stage.Reset();
    t.real.Reset();
    t.staged = t.made = false;
  }
  b.keys.clear();
  if (LONG rc = FinishCommit(root, markerParent, steps, true); rc != ERROR_SUCCESS)
    return fail(rc, "move into place", markerParent);
  if (LONG rc = FlushKey(RootOf(root)); rc != ERROR_SUCCESS)
    return fail(rc, "flush", markerParent);
  return true;
}

// Ends the outermost batch: what was not committed is taken back, the lock let go.
void EndBatch(VELRootKey root, BatchState& b) {
  for (Target& t : b.targets) {
    if (t.made) {
      t.stage.Reset();
      Key parent;
      if (OpenKey(RootOf(root), t.parent, kAllAccess, parent) == ERROR_SUCCESS &&
          Change(root, true) == ERROR_SUCCESS)
        DropStaging(parent.Get());
    }
    // The levels it made for the staging key, when they hold nothing else.
    t.real.Reset();
    for (const std::wstring& level : t.madeLevels) {
      if (Change(root, true) != ERROR_SUCCESS) break;
      const LONG rc = DeleteKey(RootOf(root), level);
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) break;  // it holds something else
    }
  }
  b.keys.clear();
  b.targets.clear();
  b.uppers.clear();
  b.changed = false;
  b.failAt = 0;
  b.changes = 0;
  if (b.locked) Unlock(b);
  b.locked = false;
}

}  // namespace vel::win32::reg

using namespace vel::win32;
using namespace vel::win32::reg;

// ---------------------------------------------------------------------------------------------
// VELRegistryBatch

struct VELRegistryBatch::Impl {
  VELRootKey root;
  bool active = false;
  bool planned = false;  // the batch of a plan
};

VELRegistryBatch::VELRegistryBatch(VELRootKey root, const char* keyPath)
    : VELRegistryBatch(root, &keyPath, 1) {}

VELRegistryBatch::VELRegistryBatch(VELRootKey root, const char* const* keyPaths, int count)
    : impl_(std::make_unique<Impl>()) {
  impl_->root = root;
  impl_->active = true;
  // A plan changes nothing: its batch holds no key, and is there as the real one would be.
  if (vel::changes::Planning()) {
    impl_->planned = true;
    return;
  }
  BatchState& b = BatchOf(root);
  // A batch inside another one belongs to it; only the outer one's keys are changed as one.
  if (++b.depth > 1) return;
  b.failAt = FailingChangeSetting();
  b.changes = 0;
  b.changed = false;
  b.targets.clear();
  for (int i = 0; i < count || b.targets.empty(); ++i) {
    Target t;
    t.path = KeyPath(i < count && keyPaths[i] ? keyPaths[i] : "");
    const size_t cut = t.path.rfind(L'\\');
    t.enabled = cut != std::wstring::npos && cut > 0 && cut + 1 < t.path.size();
    if (t.enabled) {
      t.folded = Folded(t.path);
      t.parent = t.path.substr(0, cut);
      t.leaf = t.path.substr(cut + 1);
    }
    b.targets.push_back(std::move(t));
  }
  LONG error = 0;
  b.locked = Lock(root, b, kLockWaitMs, error);
  if (!b.locked) {
    for (Target& t : b.targets) t.broken = error;
    SetError(error, root, "wait for the other changes of", b.targets.front().parent);
    return;
  }
  // What a batch that died left beside each key is finished or taken back first.
  for (size_t i = 0; i < b.targets.size(); ++i) {
    Target& t = b.targets[i];
    bool again = false;
    for (size_t j = 0; j < i; ++j) again = again || SameName(b.targets[j].parent, t.parent);
    if (!t.enabled || again) continue;
    if (LONG rc = Recover(root, t.parent); rc != ERROR_SUCCESS) {
      for (Target& each : b.targets) each.broken = rc;
      SetError(rc, root, "finish an earlier change below", t.parent);
      return;
    }
  }
}

VELRegistryBatch::~VELRegistryBatch() {
  if (!impl_->active || impl_->planned) return;
  BatchState& b = BatchOf(impl_->root);
  // Without Commit nothing of the batch's key changes.
  if (--b.depth == 0) EndBatch(impl_->root, b);
}

int VELRegistryBatch::IsActive() const { return impl_->active ? 1 : 0; }

int VELRegistryBatch::Commit() {
  if (!impl_->active) return 0;
  impl_->active = false;
  if (impl_->planned) return 1;
  const VELRootKey root = impl_->root;
  BatchState& b = BatchOf(root);
  bool ok = true;
  for (const Target& t : b.targets) ok = ok && t.broken == ERROR_SUCCESS;
  if (b.depth > 1) {
    --b.depth;
    return ok ? 1 : 0;  // the outer batch decides
  }
  // The batch still counts as running while it commits: the commit's changes are its own.
  if (ok && b.targets.size() > 1) {
    ok = CommitSeveral(root, b);
  } else if (ok) {
    Target& t = b.targets.front();
    if (ok && t.enabled) {
      if (!t.staged && !t.deleted.empty() && !t.removed) ok = EnsureStaged(root, t);
      if (ok && t.staged) {
        ok = MoveIntoPlace(root, t);
      } else if (ok && t.removed) {
        ok = RemoveTarget(root, t);
      } else if (ok && b.changed) {
        if (LONG rc = FlushKey(RootOf(root)); rc != ERROR_SUCCESS) {
          SetError(rc, root, "flush", t.parent);
          ok = false;
        }
      }
    } else if (ok && b.changed) {
      if (LONG rc = FlushKey(RootOf(root)); rc != ERROR_SUCCESS) {
        SetError(rc, root, "flush", t.path);
        ok = false;
      }
    }
  }
  // What the commit put in place stays, with the levels made for it (a commit that failed
  // before the move has taken nothing out of them).
  if (ok)
    for (Target& t : b.targets) t.madeLevels.clear();
  b.depth = 0;
  EndBatch(root, b);
  return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// VELRegistryTurn: the scope's mutex, owned for the whole of a run of several batches.

struct VELRegistryTurn::Impl {
  VELRootKey root = VEL_HKEY_CURRENT_USER;
  bool held = false;
  bool locked = false;  // the mutex is this turn's (not a plan's turn)
};

VELRegistryTurn::VELRegistryTurn(VELRootKey root, int flags) : impl_(std::make_unique<Impl>()) {
  impl_->root = root;
  // A plan holds nothing.
  if (vel::changes::Planning()) {
    impl_->held = true;
    return;
  }
  BatchState& b = BatchOf(root);
  LONG error = 0;
  impl_->held = impl_->locked =
      Lock(root, b, (flags & VEL_TURN_NOWAIT) ? 0 : kLockWaitMs, error);
  if (!impl_->held)
    SetError(error ? error : ERROR_TIMEOUT, root, "wait for the other changes of",
             L"Software\\MORVANE");
}

VELRegistryTurn::~VELRegistryTurn() {
  if (impl_->locked) Unlock(BatchOf(impl_->root));
}

int VELRegistryTurn::IsHeld() const { return impl_->held ? 1 : 0; }

// ---------------------------------------------------------------------------------------------
// The store's own file (RegistryStore.h): the registry is the system's, and is always there.

namespace vel::registry {

std::string StoreFolder(VELRootKey) { return std::string(); }

void SettleCommits(VELRootKey root, const std::vector<std::string>& keyPaths) {
  BatchState& b = BatchOf(root);
  LONG error = 0;
  if (b.depth > 0 || !Lock(root, b, 0, error)) return;
  // The parent of each key, and the levels above it (to the second below the root), where the
  // marker of a commit that takes emptied levels away may have climbed.
  std::vector<std::wstring> done;
  for (const std::string& keyPath : keyPaths) {
    std::wstring path = KeyPath(keyPath);
    for (size_t cut = path.rfind(L'\\'); cut != std::wstring::npos && cut > 0;
         cut = path.rfind(L'\\')) {
      path.resize(cut);
      if (path.find(L'\\') == std::wstring::npos) break;
      bool seen = false;
      for (const std::wstring& d : done) seen = seen || SameName(d, path);
      if (seen) continue;
      done.push_back(path);
      Recover(root, path);
    }
  }
  Unlock(b);
}
bool DropEmptyStore(VELRootKey) { return false; }
NoWait::NoWait() = default;
NoWait::~NoWait() = default;

}  // namespace vel::registry
