// What the parts of the Windows registry backend share: the registry's calls, each counted
// (RegistryCalls.cpp), the batch of a scope with its staged keys, their commit and its recovery
// (RegistryCommit.cpp), and the read of a large key by several threads (RegistryRead.cpp). The
// variable operations and the front's operations are in Registry.cpp. Internal to the backend.
#ifndef VEL_CORE_WIN32_REGISTRY_PARTS_H
#define VEL_CORE_WIN32_REGISTRY_PARTS_H

#include "Win32.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VELRegistry.h"

namespace vel::win32::reg {

constexpr REGSAM kView = KEY_WOW64_64KEY;
// What a key of a batch is opened with: enough for every variable operation on it.
constexpr REGSAM kBatchAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS | kView;
constexpr REGSAM kAllAccess = KEY_ALL_ACCESS | kView;
constexpr REGSAM kReadAccess = KEY_READ | kView;

constexpr const wchar_t* kStagingName = L"\xFFFF|staging";
// The parent's value that names the key being moved into place.
constexpr const wchar_t* kMoveValue = L"|staging";
// The commit marker of a batch of several keys, and the pointer to it in the other parents.
constexpr const wchar_t* kCommitValue = L"|commit";
constexpr const wchar_t* kPointerValue = L"|commit in";
// How long a batch waits for the batch of another process on the same scope.
constexpr DWORD kLockWaitMs = 60000;

#ifdef KT4_TEST_HOOKS
// Every request a call makes to the registry, for the tests of how many a creation makes.
extern std::atomic<unsigned long long> g_registryCalls;
inline void Counted() { g_registryCalls.fetch_add(1, std::memory_order_relaxed); }
#else
inline void Counted() {}
#endif

// Registry keys, closed on destruction (a call of its own, counted). The predefined roots
// (HKEY_CURRENT_USER...) are never closed.
struct CountedKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return RegistryKeyTraits::IsValid(h); }
  static void Close(Handle h) {
    Counted();
    ::RegCloseKey(h);
  }
};
using Key = ScopedHandle<CountedKeyTraits>;

inline HKEY RootOf(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

inline const char* RootName(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// ---------------------------------------------------------------------------------------------
// The registry calls (RegistryCalls.cpp), each counted once.

// The registry's own calls below the W functions (ntdll), each one request to the registry.
// Wine's RegQueryValueExW, RegEnumValueW and RegEnumKeyExW first ask with a buffer of 256 bytes
// of their own and ask once more when the answer does not fit, so a value of more than about a
// hundred characters cost them two round trips to the Wine server; these calls are given the
// caller's buffer, grown when an answer does not fit. Windows has had them since NT.
struct CountedText {  // UNICODE_STRING
  USHORT length;
  USHORT maximumLength;
  const wchar_t* buffer;
};
struct FullValueInformation {  // KEY_VALUE_FULL_INFORMATION
  ULONG titleIndex, type, dataOffset, dataLength, nameLength;
  wchar_t name[1];
};
struct PartialValueInformation {  // KEY_VALUE_PARTIAL_INFORMATION
  ULONG titleIndex, type, dataLength;
  BYTE data[1];
};
struct BasicKeyInformation {  // KEY_BASIC_INFORMATION
  LARGE_INTEGER lastWriteTime;
  ULONG titleIndex, nameLength;
  wchar_t name[1];
};
constexpr int kKeyBasicInformation = 0, kKeyValueFullInformation = 1,
              kKeyValuePartialInformation = 2;
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005),
               kStatusNoMoreEntries = static_cast<LONG>(0x8000001A),
               kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);

struct NativeRegistry {
  using EnumerateKey = LONG(WINAPI*)(HANDLE, ULONG, int, void*, ULONG, ULONG*);
  using EnumerateValueKey = LONG(WINAPI*)(HANDLE, ULONG, int, void*, ULONG, ULONG*);
  using QueryValueKey = LONG(WINAPI*)(HANDLE, const CountedText*, int, void*, ULONG, ULONG*);
  using StatusToError = ULONG(WINAPI*)(LONG);
  EnumerateKey enumerateKey = nullptr;
  EnumerateValueKey enumerateValueKey = nullptr;
  QueryValueKey queryValueKey = nullptr;
  StatusToError statusToError = nullptr;

  NativeRegistry() {
    // ntdll is in every process: no import of its own, no load.
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      enumerateKey = reinterpret_cast<EnumerateKey>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtEnumerateKey")));
      enumerateValueKey = reinterpret_cast<EnumerateValueKey>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtEnumerateValueKey")));
      queryValueKey = reinterpret_cast<QueryValueKey>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryValueKey")));
      statusToError = reinterpret_cast<StatusToError>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
  }
  bool Usable(HKEY key) const {
    // The predefined roots are no handles of the kernel; the W functions map them.
    return enumerateKey && enumerateValueKey && queryValueKey && statusToError &&
           RegistryKeyTraits::IsValid(key);
  }
  LONG Error(LONG status) const { return static_cast<LONG>(statusToError(status)); }
};

const NativeRegistry& Native();
bool DoesNotFit(LONG status);
// A buffer for the answers of the native calls, kept for the next call of the thread.
std::vector<BYTE>& AnswerBuffer();

// Keeps the OS error of a failed call, with a text that names it and what was being done.
void SetError(LONG code, VELRootKey root, std::string_view what, const std::wstring& path);

LONG OpenKey(HKEY parent, const std::wstring& path, REGSAM access, Key& key);

LONG CreateKey(HKEY parent, const std::wstring& path, REGSAM access, Key& key,
               DWORD* disposition = nullptr);

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text);

// The text of string data as stored: its terminator (or terminators) is not part of it.
std::wstring StringOf(const BYTE* data, size_t size);

// A string value of the key. ERROR_FILE_NOT_FOUND when there is none, ERROR_UNSUPPORTED_TYPE when
// it is not a string.
LONG QueryString(HKEY key, const wchar_t* name, std::wstring& out);

LONG ValueExists(HKEY key, const wchar_t* name);

LONG DeleteValue(HKEY key, const wchar_t* name);

// The key with its values; refused while it holds other keys.
LONG DeleteKey(HKEY parent, const std::wstring& name);

// The key below parent with everything in it. A key without keys below it goes in one call
// (RegDeleteTreeW would open it, look for keys below and close it again first).
LONG DeleteTree(HKEY parent, const std::wstring& name);

LONG SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, size_t size);

// The keys below from, with their values, into to (a key of its own of the batch).
LONG CopyKeysBelow(HKEY from, HKEY to);

LONG RenameKey(HKEY parent, const wchar_t* from, const std::wstring& to);

LONG FlushKey(HKEY key);

LONG SubKeyCount(HKEY key, DWORD& count);

// The keys below the key and its values, in one request.
LONG KeyCounts(HKEY key, DWORD& keys, DWORD& values);

// A key path in the registry's form: components joined by one backslash, empty ones dropped
// ("Software\\A\B" is "Software\A\B").
std::wstring KeyPath(std::string_view path);

// Splits "key path\value name" at its last backslash; false when there is none or the key path
// is empty, so a bare name never reaches a value at the root.
bool SplitName(const char* name, std::wstring& key, std::wstring& value);

// Folding keeps the length, so a folded path and the path itself cut at the same places.
std::wstring Folded(std::wstring_view path);

bool SameName(std::wstring_view a, std::wstring_view b);

bool IsStagingName(std::wstring_view name);

// Calls each(name, type, data, size) for every value of the key in the registry's index order,
// name and data in one request a value. ERROR_SUCCESS once all were given.
template <typename Each>
LONG EnumerateValues(HKEY key, Each&& each) {
  std::vector<BYTE>& buffer = AnswerBuffer();
  const NativeRegistry& native = Native();
  std::wstring name;
  for (DWORD index = 0;;) {
    if (!native.Usable(key)) {
      DWORD nameLength = 16384, size = static_cast<DWORD>(buffer.size()), type = 0;
      name.assign(nameLength, L'\0');
      Counted();
      LONG rc = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type,
                                buffer.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        buffer.resize(buffer.size() * 2 + size);
        continue;
      }
      if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
      if (rc != ERROR_SUCCESS) return rc;
      ++index;
      each(std::wstring_view(name.data(), nameLength), type, buffer.data(), size);
      continue;
    }
    ULONG needed = 0;
    Counted();
    const LONG status = native.enumerateValueKey(key, index, kKeyValueFullInformation,
                                                 buffer.data(), static_cast<ULONG>(buffer.size()),
                                                 &needed);
    if (DoesNotFit(status)) {
      buffer.resize(std::max<size_t>(needed, buffer.size() * 2));
      continue;
    }
    if (status == kStatusNoMoreEntries) return ERROR_SUCCESS;
    if (status != 0) return native.Error(status);
    ++index;
    const auto* info = reinterpret_cast<const FullValueInformation*>(buffer.data());
    each(std::wstring_view(info->name, info->nameLength / sizeof(wchar_t)), info->type,
         buffer.data() + info->dataOffset, static_cast<DWORD>(info->dataLength));
  }
}

// Calls each(name) for every key below the key, one request a key. ERROR_SUCCESS once all
// were given.
template <typename Each>
LONG EnumerateKeys(HKEY key, Each&& each) {
  thread_local std::vector<BYTE> buffer(1024);  // a key name has at most 255 characters
  const NativeRegistry& native = Native();
  for (DWORD index = 0;; ++index) {
    if (!native.Usable(key)) {
      wchar_t name[256];
      DWORD length = 256;
      Counted();
      LONG rc = ::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
      if (rc != ERROR_SUCCESS) return rc;
      each(std::wstring_view(name, length));
      continue;
    }
    ULONG needed = 0;
    Counted();
    const LONG status = native.enumerateKey(key, index, kKeyBasicInformation, buffer.data(),
                                            static_cast<ULONG>(buffer.size()), &needed);
    if (DoesNotFit(status)) {
      buffer.resize(std::max<size_t>(needed, buffer.size() * 2));
      --index;
      continue;
    }
    if (status == kStatusNoMoreEntries) return ERROR_SUCCESS;
    if (status != 0) return native.Error(status);
    const auto* info = reinterpret_cast<const BasicKeyInformation*>(buffer.data());
    each(std::wstring_view(info->name, info->nameLength / sizeof(wchar_t)));
  }
}

// ---------------------------------------------------------------------------------------------
// Batches (RegistryCommit.cpp)

// A value of the batch's key as it was; live while the batch has not written or removed it.
struct OldValue {
  std::wstring name;
  DWORD type = REG_SZ;
  std::string data;  // as stored
  bool live = true;
};

// The key a batch changes all or nothing, with its staging key.
struct Target {
  bool enabled = false;  // the key has a parent (a key at the root is changed in place)
  std::wstring path;     // K
  std::wstring folded;
  std::wstring parent;   // K's parent
  std::wstring leaf;     // K's own name
  Key stage;             // the staging key, open while staged
  Key real;              // K itself, opened for the values removed before any write
  bool made = false;     // the staging key was made by this batch and is still there
  bool staged = false;   // the staging key holds K as it is to become
  bool removed = false;  // K is to be deleted
  bool removeParent = false;
  std::vector<std::wstring> madeLevels;  // the levels of the parent the batch made, deepest first
  std::set<std::wstring> deleted;       // folded names of K's values to be removed
  std::vector<std::wstring> deletedAs;  // the same names as given
  LONG broken = ERROR_SUCCESS;          // a step failed: the batch can no longer commit
  // K's values as the batch found them, read in one enumeration (name and data together) the
  // first time the batch needs them: its reads of K are answered from here, and the commit
  // writes into the staging key those that the batch neither wrote nor removed.
  bool oldRead = false;
  DWORD oldKeys = 0;                    // the keys below K
  std::vector<OldValue> old;
  std::unordered_map<std::wstring, size_t> oldIndex;  // by folded name
  std::unordered_set<std::wstring> written;           // folded names written into the staging key
};

// The batch state of one scope on this thread.
struct BatchState {
  int depth = 0;
  std::map<std::wstring, Key> keys;  // the other keys the batch opened, by folded path
  // The keys the batch changes as one: one for a creation or removal of the library, several for
  // a tool's run that changes the keys describing the environment with it.
  std::vector<Target> targets;
  // The levels above a parent that goes with a batch of several keys, each the parent of the one
  // before it: they go at the commit too, once that has left them empty.
  std::vector<std::wstring> uppers;
  UniqueHandle mutex;
  int owners = 0;  // batches and turns of this thread that own the mutex, nested
  bool locked = false;
  bool changed = false;
  long failAt = 0;
  long changes = 0;
};

enum class Relation { kNone, kSame, kBelow };

// A batch of several keys commits with one marker, the value "|commit" of the parent of the
// first of its keys that it changes, naming every step of the commit, one a line: "move\t<key>"
// (the staging key beside it takes its place), "delete\t<key>", and "parent\t<key>" (a parent
// that goes once it is empty, last). Before the marker, each other parent involved gets the value
// "|commit in", naming the marker's parent: so the recovery of that parent alone finds the
// marker, and a staging key with no marker behind its pointer was never committed.
struct CommitStep {
  wchar_t op;  // 'm', 'd', 'p'
  std::wstring path;
};

// The batch values of a parent key ("|staging", "|commit", "|commit in"). A parent of batch keys
// holds no other values: one request tells there are none; a few are read in one enumeration,
// and only a key of many values (no parent of a batch's key) is asked for each name.
struct Markers {
  LONG rc = ERROR_SUCCESS;
  bool staging = false, commit = false, pointer = false;
  std::wstring stagingText, commitText, pointerText;
  bool Any() const { return staging || commit || pointer; }
};

// VELTestAdministrator=0 makes the process count as no administrator, and its changes below
// HKEY_LOCAL_MACHINE are refused as Windows refuses them to such a user. (Wine runs every
// process as an administrator, and its prefix lets everyone write there.)
LONG AdministratorSeam(VELRootKey root);

BatchState& BatchOf(VELRootKey root);

// The test seams' answer for a change about to be made, ERROR_SUCCESS to go on. undo marks the
// calls that take a failed batch's changes back: they never count.
LONG Change(VELRootKey root, bool undo = false);

std::wstring StagingPath(const Target& t);

std::wstring ParentOf(const std::wstring& path);

std::wstring LeafOf(const std::wstring& path);

// The key of the batch that the path is, or lies below (r); null when it is none of them.
Target* TargetOf(BatchState& b, const std::wstring& path, Relation& r, std::wstring* rest = nullptr);

// The key of the batch whose parent is the path; null when none.
Target* TargetBelow(BatchState& b, const std::wstring& path);

// Deletes the staging key below the open parent; a missing one is no failure.
LONG DropStaging(HKEY parent);

Markers ReadMarkers(HKEY parent);

// Finishes or takes back what a batch that died left below the key parentPath. With the
// parent's "|staging" value naming a key, the move into place was under way and is finished;
// without it, the staging key goes. A commit marker of a batch of several keys there, or one that
// the parent's pointer names, is finished whole; a pointer whose marker is not there is one of a
// batch that died before its commit. Called with the scope's batch lock held.
LONG Recover(VELRootKey root, const std::wstring& parentPath);

// The named mutex through which the batches of one scope take turns.
bool Lock(VELRootKey root, BatchState& b, DWORD waitMs, LONG& error);

void Unlock(BatchState& b);

// A key that is not there may be one whose move into place a batch that died left half-way (the
// old key deleted, the staging key not yet renamed): when its parent's "|staging" value names it
// and no batch of the scope runs, the move is finished. True when it was, so that the caller
// looks again.
bool FinishedMoveOf(VELRootKey root, const std::wstring& path);

// Makes the staging key stand for K, so that writes can go there: the keys below K are copied
// into it, K's values are read (ReadOld) and written there only by CompleteStaging. False when
// the batch is broken.
bool EnsureStaged(VELRootKey root, Target& t);

// Writes into the staging key every value of K that the batch neither wrote nor removed, so
// that it holds K as it is to become. False when the batch is broken.
bool CompleteStaging(VELRootKey root, Target& t);

// ---------------------------------------------------------------------------------------------
// The batch's reading of its key (RegistryRead.cpp)

// Reads K's values once, for the batch's reads of K and for the commit (see Target::old); the
// values noted as removed are left out. A K that is not there has none. A key of many values is
// read by several threads; when the key changed under that read (a name twice among the values
// is one more sign), it is read again in one thread.
LONG ReadOld(VELRootKey root, Target& t);

// The value of K as the batch found it, while the batch has neither written nor removed it.
OldValue* LiveOld(Target& t, const std::wstring& folded);

// K is empty for the rest of the batch (it was removed).
void ForgetOld(Target& t);

}  // namespace vel::win32::reg

#endif
