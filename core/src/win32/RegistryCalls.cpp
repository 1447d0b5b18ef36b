// The registry's calls, each counted once: the W functions for what changes a key, and for the
// reads and enumerations ntdll's own calls, one request each, given the caller's buffer (Wine's W
// functions ask twice for an answer of more than a hundred characters or so). With them the
// registry's form of a key path and of a name, and the error text of a failed call.
#include "RegistryParts.h"

#include <cwchar>
#include <new>
#include <string>

#include "../CaseFold.h"
#include "../RegistryBackend.h"
#include "VELConsole.h"
#ifdef KT4_TEST_HOOKS
#include "VELTestHooks.h"
#endif

namespace vel::win32::reg {

#ifdef KT4_TEST_HOOKS
std::atomic<unsigned long long> g_registryCalls{0};
#endif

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
               DWORD* disposition) {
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

}  // namespace vel::win32::reg

#ifdef KT4_TEST_HOOKS
unsigned long long VELTestRegistryCalls() {
  return vel::win32::reg::g_registryCalls.load(std::memory_order_relaxed);
}
#endif
