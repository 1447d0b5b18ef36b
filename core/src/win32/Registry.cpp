// Windows backend of the registry variables: the registry itself, HKEY_CURRENT_USER for the user
// forms and HKEY_LOCAL_MACHINE for the administrator forms, always in the 64-bit view, with
// string values (REG_SZ) through the W functions.
//
// The registry has no transaction, yet a batch on a key K (a creation or removal of the
// environment "...\VELVariables\<name>") changes K all or nothing:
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
//
// Every request a call makes to the registry (under Wine: a round trip to the Wine server) is
// counted, for the tests of how many a creation makes: the enumerations and reads go through
// ntdll's calls, one request each, and no call that loops over values on the client side
// (RegCopyTreeW, RegDeleteTreeW of a key's values) is used.
#include "Win32.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../CaseFold.h"
#include "../ChangeHooks.h"
#include "../RegistryBackend.h"
#include "../RegistryRemoval.h"
#include "../RegistryStore.h"
#include "VELConsole.h"
#include "VELRegistry.h"
#ifdef KT4_TEST_HOOKS
#include "VELTestHooks.h"
#endif

namespace {

using namespace vel::win32;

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

thread_local std::string t_result;

#ifdef KT4_TEST_HOOKS
std::atomic<unsigned long long> g_registryCalls{0};

void Counted() { g_registryCalls.fetch_add(1, std::memory_order_relaxed); }
#else
void Counted() {}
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

HKEY RootOf(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

const char* RootName(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Keeps the OS error of a failed call, with a text that names it and what was being done.
void SetError(LONG code, VELRootKey root, std::string_view what, const std::wstring& path) {
  vel::registry::SetLastError(static_cast<int>(code),
                              "registry: cannot " + std::string(what) + " " + RootName(root) +
                                  "\\" + Narrow(path) + ": " + ErrorText(static_cast<DWORD>(code)) +
                                  " (" + std::to_string(code) + ")");
}

// ---------------------------------------------------------------------------------------------
// The registry calls, each counted once.

LONG OpenKey(HKEY parent, const std::wstring& path, REGSAM access, Key& key) {
  Counted();
  LONG rc = ::RegOpenKeyExW(parent, path.c_str(), 0, access | kView, key.Put());
  if (rc != ERROR_SUCCESS) key.Release();
  return rc;
}

LONG CreateKey(HKEY parent, const std::wstring& path, REGSAM access, Key& key,
               DWORD* disposition = nullptr) {
  Counted();
  LONG rc = ::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              access | kView, nullptr, key.Put(), disposition);
  if (rc != ERROR_SUCCESS) key.Release();
  return rc;
}

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (bytes > MAXDWORD) return ERROR_INVALID_PARAMETER;
  Counted();
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(bytes));
}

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

const NativeRegistry& Native() {
  static const NativeRegistry native;
  return native;
}

bool DoesNotFit(LONG status) {
  return status == kStatusBufferOverflow || status == kStatusBufferTooSmall;
}

// A buffer for the answers of the native calls, kept for the next call of the thread.
std::vector<BYTE>& AnswerBuffer() {
  thread_local std::vector<BYTE> buffer(4096);
  return buffer;
}

// The value's type and data as stored, in the thread's answer buffer (valid until the next
// call). ERROR_FILE_NOT_FOUND when there is none.
LONG QueryValue(HKEY key, const wchar_t* name, DWORD& type, const BYTE*& data, DWORD& size) {
  std::vector<BYTE>& buffer = AnswerBuffer();
  const NativeRegistry& native = Native();
  if (!native.Usable(key)) {
    for (;;) {
      size = static_cast<DWORD>(buffer.size());
      Counted();
      LONG rc = ::RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        buffer.resize(size + sizeof(wchar_t));
        continue;
      }
      data = buffer.data();
      return rc;
    }
  }
  const size_t length = std::wcslen(name) * sizeof(wchar_t);
  if (length > 0xFFFE) return ERROR_INVALID_PARAMETER;
  const CountedText text{static_cast<USHORT>(length), static_cast<USHORT>(length), name};
  for (;;) {
    ULONG needed = 0;
    Counted();
    const LONG status = native.queryValueKey(key, &text, kKeyValuePartialInformation,
                                             buffer.data(), static_cast<ULONG>(buffer.size()),
                                             &needed);
    if (DoesNotFit(status)) {
      buffer.resize(std::max<size_t>(needed, buffer.size() * 2));
      continue;
    }
    if (status != 0) return native.Error(status);
    const auto* info = reinterpret_cast<const PartialValueInformation*>(buffer.data());
    type = info->type;
    data = info->data;
    size = info->dataLength;
    return ERROR_SUCCESS;
  }
}

// The text of string data as stored: its terminator (or terminators) is not part of it.
std::wstring StringOf(const BYTE* data, size_t size) {
  std::wstring out(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
  while (!out.empty() && out.back() == L'\0') out.pop_back();
  return out;
}

// A string value of the key. ERROR_FILE_NOT_FOUND when there is none, ERROR_UNSUPPORTED_TYPE when
// it is not a string.
LONG QueryString(HKEY key, const wchar_t* name, std::wstring& out) {
  DWORD type = 0, size = 0;
  const BYTE* data = nullptr;
  const LONG rc = QueryValue(key, name, type, data, size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
  out = StringOf(data, size);
  return ERROR_SUCCESS;
}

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

LONG ValueExists(HKEY key, const wchar_t* name) {
  Counted();
  return ::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr);
}

LONG DeleteValue(HKEY key, const wchar_t* name) {
  Counted();
  return ::RegDeleteValueW(key, name);
}

// The key with its values; refused while it holds other keys.
LONG DeleteKey(HKEY parent, const std::wstring& name) {
  Counted();
  return ::RegDeleteKeyExW(parent, name.c_str(), kView, 0);
}

// The key below parent with everything in it. A key without keys below it goes in one call
// (RegDeleteTreeW would open it, look for keys below and close it again first).
LONG DeleteTree(HKEY parent, const std::wstring& name) {
  LONG rc = DeleteKey(parent, name);
  if (rc != ERROR_ACCESS_DENIED) return rc;
  // It holds other keys (or may not be deleted: then the last call says so again).
  {
    Key key;
    Counted();
    rc = ::RegOpenKeyExW(parent, name.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | kView,
                         key.Put());
    if (rc != ERROR_SUCCESS) return rc;
    std::vector<std::wstring> below;
    rc = EnumerateKeys(key.Get(), [&](std::wstring_view n) { below.emplace_back(n); });
    if (rc != ERROR_SUCCESS) return rc;
    for (const std::wstring& n : below) {
      rc = DeleteTree(key.Get(), n);
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
    }
  }
  return DeleteKey(parent, name);
}

LONG SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, size_t size) {
  if (size > MAXDWORD) return ERROR_INVALID_PARAMETER;
  Counted();
  return ::RegSetValueExW(key, name, 0, type, data, static_cast<DWORD>(size));
}

// The keys below from, with their values, into to (a key of its own of the batch).
LONG CopyKeysBelow(HKEY from, HKEY to) {
  std::vector<std::wstring> below;
  LONG rc = EnumerateKeys(from, [&](std::wstring_view n) { below.emplace_back(n); });
  for (size_t i = 0; rc == ERROR_SUCCESS && i < below.size(); ++i) {
    Key source, copy;
    rc = OpenKey(from, below[i], KEY_READ, source);
    if (rc == ERROR_SUCCESS) rc = CreateKey(to, below[i], KEY_ALL_ACCESS, copy);
    if (rc != ERROR_SUCCESS) break;
    LONG set = ERROR_SUCCESS;
    rc = EnumerateValues(source.Get(), [&](std::wstring_view name, DWORD type, const BYTE* data,
                                           DWORD size) {
      if (set == ERROR_SUCCESS) set = SetValue(copy.Get(), std::wstring(name).c_str(), type, data, size);
    });
    if (rc == ERROR_SUCCESS) rc = set;
    if (rc == ERROR_SUCCESS) rc = CopyKeysBelow(source.Get(), copy.Get());
  }
  return rc;
}

LONG RenameKey(HKEY parent, const wchar_t* from, const std::wstring& to) {
  Counted();
  return ::RegRenameKey(parent, from, to.c_str());
}

LONG FlushKey(HKEY key) {
  Counted();
  return ::RegFlushKey(key);
}

LONG SubKeyCount(HKEY key, DWORD& count) {
  count = 0;
  Counted();
  return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
}

// The keys below the key and its values, in one request.
LONG KeyCounts(HKEY key, DWORD& keys, DWORD& values) {
  keys = values = 0;
  Counted();
  return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Paths

// A key path in the registry's form: components joined by one backslash, empty ones dropped
// ("Software\\A\B" is "Software\A\B").
std::wstring KeyPath(std::string_view path) {
  std::wstring out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) {
      if (!out.empty()) out.push_back(L'\\');
      out += Wide(path.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

// Splits "key path\value name" at its last backslash; false when there is none or the key path
// is empty, so a bare name never reaches a value at the root.
bool SplitName(const char* name, std::wstring& key, std::wstring& value) {
  if (!name) return false;
  std::string_view n(name);
  size_t cut = n.rfind('\\');
  if (cut == std::string_view::npos) return false;
  // The calls of a batch name one key value after value: its conversion is kept for the next
  // call of the thread.
  thread_local std::string lastKey;
  thread_local std::wstring lastPath;
  const std::string_view k = n.substr(0, cut);
  if (k != lastKey) {
    lastPath = KeyPath(k);
    lastKey.assign(k);
  }
  key = lastPath;
  value = Wide(n.substr(cut + 1));
  return !key.empty();
}

// Folding keeps the length, so a folded path and the path itself cut at the same places.
std::wstring Folded(std::wstring_view path) {
  std::u16string f =
      vel::FoldCase(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  return std::wstring(reinterpret_cast<const wchar_t*>(f.data()), f.size());
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && Folded(a) == Folded(b);
}

bool IsStagingName(std::wstring_view name) { return SameName(name, kStagingName); }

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

// ---------------------------------------------------------------------------------------------
// Batches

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
LONG Change(VELRootKey root, bool undo = false) {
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

enum class Relation { kNone, kSame, kBelow };

// Where the path lies from the batch's key; rest is the part below it.
Relation Relate(const Target& t, const std::wstring& path, std::wstring* rest = nullptr) {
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
Target* TargetOf(BatchState& b, const std::wstring& path, Relation& r, std::wstring* rest = nullptr) {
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


// The batch values of a parent key ("|staging", "|commit", "|commit in"). A parent of batch keys
// holds no other values: one request tells there are none; a few are read in one enumeration,
// and only a key of many values (no parent of a batch's key) is asked for each name.
struct Markers {
  LONG rc = ERROR_SUCCESS;
  bool staging = false, commit = false, pointer = false;
  std::wstring stagingText, commitText, pointerText;
  bool Any() const { return staging || commit || pointer; }
};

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

// ---------------------------------------------------------------------------------------------
// Reading a large key with several threads
//
// Under Wine every request is a round trip to the Wine server, which answers one request at a
// time but spends little of a round trip on the answer itself: the round trips of several
// threads overlap. A key of 8,000 values, each thread taking its own range of indexes, was read
// 1.8 to 2.2 times as fast with 2 threads and 2.6 to 3.3 times with 4 as with one; more threads
// gained nothing. An enumeration by index keeps no state in the handle, so the threads share
// one, and the count of requests is that of a read in one thread.

constexpr DWORD kValuesPerReader = 256;  // below that a thread costs about what it saves
constexpr unsigned kMostReaders = 4;

unsigned Processors() {
  static const unsigned count = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<unsigned>(std::max<DWORD>(1, info.dwNumberOfProcessors));
  }();
  return count;
}

#ifdef KT4_TEST_HOOKS
// For the tests only (VELTestRegistryAfterParallelRead): called once the threads have read
// their ranges, before the read is checked, so that a test can change the key under the read.
std::atomic<void (*)()> g_afterParallelRead{nullptr};
#endif

// One thread's part of a key: the values of the indexes [from, to), in that order.
struct ValueRange {
  HKEY key = nullptr;
  DWORD from = 0, to = 0;
  bool threaded = false;
  std::vector<OldValue> values;
  LONG rc = ERROR_SUCCESS;  // ERROR_NO_MORE_ITEMS: the key ended before the range did
};

void ReadRange(ValueRange& range) noexcept {
  try {
    const NativeRegistry& native = Native();
    std::vector<BYTE> buffer(4096);
    range.values.reserve(range.to - range.from);
    for (DWORD index = range.from; index < range.to;) {
      ULONG needed = 0;
      Counted();
      const LONG status = native.enumerateValueKey(range.key, index, kKeyValueFullInformation,
                                                   buffer.data(),
                                                   static_cast<ULONG>(buffer.size()), &needed);
      if (DoesNotFit(status)) {
        buffer.resize(std::max<size_t>(needed, buffer.size() * 2));
        continue;
      }
      if (status == kStatusNoMoreEntries) {
        range.rc = ERROR_NO_MORE_ITEMS;
        return;
      }
      if (status != 0) {
        range.rc = native.Error(status);
        return;
      }
      ++index;
      const auto* info = reinterpret_cast<const FullValueInformation*>(buffer.data());
      range.values.push_back(
          {std::wstring(info->name, info->nameLength / sizeof(wchar_t)), info->type,
           std::string(reinterpret_cast<const char*>(buffer.data() + info->dataOffset),
                       info->dataLength),
           true});
    }
  } catch (const std::bad_alloc&) {
    range.rc = ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD WINAPI ReadRangeThread(void* range) {
  ReadRange(*static_cast<ValueRange*>(range));
  return 0;
}

// The count values of the key (as the registry counted them just before), in its index order,
// read by several threads. False when that is not worth it, or when the key changed under the
// read (a range ended early, a value lies past the count) or a call failed: the caller then
// reads the key in one thread, which also gives the error of a call that fails again.
bool ReadInParallel(HKEY key, DWORD count, std::vector<OldValue>& out) {
  const unsigned readers = std::min({kMostReaders, Processors(),
                                     static_cast<unsigned>(count / kValuesPerReader)});
  if (readers < 2 || !Native().Usable(key)) return false;
  std::vector<ValueRange> ranges(readers);
  std::vector<UniqueHandle> threads;
  std::vector<HANDLE> waits;
  for (unsigned i = 0; i < readers; ++i) {
    ranges[i].key = key;
    ranges[i].from = static_cast<DWORD>(static_cast<unsigned long long>(count) * i / readers);
    ranges[i].to = static_cast<DWORD>(static_cast<unsigned long long>(count) * (i + 1) / readers);
  }
  for (unsigned i = 1; i < readers; ++i) {
    UniqueHandle thread(::CreateThread(nullptr, 64 * 1024, ReadRangeThread, &ranges[i],
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) continue;  // read below in this thread
    ranges[i].threaded = true;
    waits.push_back(thread.Get());
    threads.push_back(std::move(thread));
  }
  ReadRange(ranges[0]);
  for (unsigned i = 1; i < readers; ++i)
    if (!ranges[i].threaded) ReadRange(ranges[i]);
  if (!waits.empty() &&
      ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, INFINITE) ==
          WAIT_FAILED) {
    // Not one of them may outlive its range: wait for each on its own.
    for (HANDLE thread : waits) ::WaitForSingleObject(thread, INFINITE);
  }
#ifdef KT4_TEST_HOOKS
  if (auto hook = g_afterParallelRead.load()) hook();
#endif
  for (const ValueRange& range : ranges)
    if (range.rc != ERROR_SUCCESS) return false;
  // The request a read in one thread ends with: nothing past the last index.
  {
    ValueRange past;
    past.key = key;
    past.from = count;
    past.to = count + 1;
    ReadRange(past);
    if (past.rc != ERROR_NO_MORE_ITEMS) return false;
  }
  out.clear();
  out.reserve(count);
  for (ValueRange& range : ranges)
    for (OldValue& value : range.values) out.push_back(std::move(value));
  return true;
}

// Reads K's values once, for the batch's reads of K and for the commit (see Target::old); the
// values noted as removed are left out. A K that is not there has none. A key of many values is
// read by several threads; when the key changed under that read (a name twice among the values
// is one more sign), it is read again in one thread.
LONG ReadOld(VELRootKey root, Target& t) {
  if (t.oldRead) return ERROR_SUCCESS;
  Key key;
  LONG rc = OpenKey(RootOf(root), t.path, KEY_QUERY_VALUE, key);
  if (rc == ERROR_FILE_NOT_FOUND) {
    t.oldRead = true;
    return ERROR_SUCCESS;
  }
  DWORD values = 0;
  if (rc == ERROR_SUCCESS) rc = KeyCounts(key.Get(), t.oldKeys, values);
  std::vector<OldValue> read;
  if (rc == ERROR_SUCCESS && ReadInParallel(key.Get(), values, read)) {
    bool twice = false;
    for (OldValue& value : read) {
      std::wstring folded = Folded(value.name);
      if (!t.deleted.empty() && t.deleted.count(folded)) continue;
      if (!t.oldIndex.emplace(std::move(folded), t.old.size()).second) {
        twice = true;
        break;
      }
      t.old.push_back(std::move(value));
    }
    if (!twice) {
      t.oldRead = true;
      return ERROR_SUCCESS;
    }
    t.old.clear();
    t.oldIndex.clear();
  }
  if (rc == ERROR_SUCCESS)
    rc = EnumerateValues(key.Get(), [&](std::wstring_view name, DWORD type, const BYTE* data,
                                        DWORD size) {
      std::wstring folded = Folded(name);
      if (!t.deleted.empty() && t.deleted.count(folded)) return;
      t.oldIndex.emplace(std::move(folded), t.old.size());
      t.old.push_back({std::wstring(name), type,
                       std::string(reinterpret_cast<const char*>(data), size), true});
    });
  if (rc != ERROR_SUCCESS) {
    t.old.clear();
    t.oldIndex.clear();
    return rc;
  }
  t.oldRead = true;
  return ERROR_SUCCESS;
}

// The value of K as the batch found it, while the batch has neither written nor removed it.
OldValue* LiveOld(Target& t, const std::wstring& folded) {
  auto it = t.oldIndex.find(folded);
  if (it == t.oldIndex.end() || !t.old[it->second].live) return nullptr;
  return &t.old[it->second];
}

// K is empty for the rest of the batch (it was removed).
void ForgetOld(Target& t) {
  t.old.clear();
  t.oldIndex.clear();
  t.written.clear();
  t.oldKeys = 0;
  t.oldRead = true;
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

std::string KeyPath(const char* keyPath) { return Narrow(::KeyPath(keyPath)); }

namespace {

// The key where this thread's batch has it (its staging key), or at its path.
Key OpenCursorKey(const VELRegistry::Impl& r, REGSAM access) {
  Key key;
  std::wstring real;
  const std::wstring path = ::KeyPath(r.path);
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
  const std::wstring path = ::KeyPath(r.path);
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
      r.values.emplace_back(Narrow(value.name), Narrow(text));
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
            r.values.emplace_back(Narrow(name), Narrow(text));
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
  const std::wstring path = ::KeyPath(r.path);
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

#ifdef KT4_TEST_HOOKS
unsigned long long VELTestRegistryCalls() {
  return g_registryCalls.load(std::memory_order_relaxed);
}

void VELTestRegistryAfterParallelRead(void (*hook)()) { g_afterParallelRead.store(hook); }
#endif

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
