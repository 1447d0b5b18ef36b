// Windows backend of the registry variables: the registry itself, HKEY_CURRENT_USER for the user
// forms and HKEY_LOCAL_MACHINE for the administrator forms, always in the 64-bit view, with
// string values (REG_SZ) through the W functions.
//
// A creation batch keeps every key it opens open until it ends, so that a creation opens the
// environment's key once rather than once per value; Commit flushes them (RegFlushKey). The
// registry has no transaction here: what a batch wrote stays whether or not it is committed.
#include "Win32.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../CaseFold.h"
#include "../ChangeHooks.h"
#include "VELRegistry.h"

namespace {

using namespace vel::win32;

constexpr REGSAM kView = KEY_WOW64_64KEY;
// What a key of a batch is opened with: enough for every variable operation on it.
constexpr REGSAM kBatchAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_ENUMERATE_SUB_KEYS | kView;

thread_local int t_lastError = 0;
thread_local std::string t_lastMessage;
thread_local std::string t_result;

HKEY RootOf(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

const char* RootName(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Keeps the OS error of a failed call, with a text that names it and what was being done.
void SetError(LONG code, VELRootKey root, std::string_view what, const std::wstring& path) {
  t_lastError = static_cast<int>(code);
  t_lastMessage = "registry: cannot " + std::string(what) + " " + RootName(root) + "\\" +
                  Narrow(path) + ": " + ErrorText(static_cast<DWORD>(code)) + " (" +
                  std::to_string(code) + ")";
}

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
  key = KeyPath(n.substr(0, cut));
  value = Wide(n.substr(cut + 1));
  return !key.empty();
}

std::wstring Folded(const std::wstring& path) {
  std::u16string f =
      vel::FoldCase(std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
  return std::wstring(reinterpret_cast<const wchar_t*>(f.data()), f.size());
}

// The keys a batch has opened, by folded path, for one scope of this thread.
struct BatchState {
  int depth = 0;
  std::map<std::wstring, UniqueKey> keys;
};

BatchState& BatchOf(VELRootKey root) {
  thread_local BatchState user, machine;
  return root == VEL_HKEY_LOCAL_MACHINE ? machine : user;
}

// A key opened for one operation: owned here outside a batch, borrowed from the batch inside.
class KeyRef {
 public:
  HKEY Get() const { return borrowed_ ? borrowed_ : owned_.Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  void Own(UniqueKey key) { owned_ = std::move(key); }
  void Borrow(HKEY key) { borrowed_ = key; }

 private:
  UniqueKey owned_;
  HKEY borrowed_ = nullptr;
};

// Opens the key, creating it (with its missing parents) when create is set. Inside a batch the
// key comes from, or goes into, the batch's cache.
KeyRef OpenKey(VELRootKey root, const std::wstring& path, bool create, REGSAM access,
               const char* what) {
  KeyRef ref;
  BatchState& batch = BatchOf(root);
  std::wstring folded;
  if (batch.depth > 0) {
    folded = Folded(path);
    auto it = batch.keys.find(folded);
    if (it != batch.keys.end()) {
      ref.Borrow(it->second.Get());
      return ref;
    }
  }
  const REGSAM wanted = access;
  if (batch.depth > 0) access = kBatchAccess;
  UniqueKey key;
  LONG rc = create ? ::RegCreateKeyExW(RootOf(root), path.c_str(), 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, access, nullptr, key.Put(), nullptr)
                   : ::RegOpenKeyExW(RootOf(root), path.c_str(), 0, access, key.Put());
  if (rc == ERROR_ACCESS_DENIED && !create && access != wanted) {
    // A reader who may not write the key still reads it, outside the batch's cache.
    rc = ::RegOpenKeyExW(RootOf(root), path.c_str(), 0, wanted, key.Put());
    if (rc == ERROR_SUCCESS) {
      ref.Own(std::move(key));
      return ref;
    }
  }
  if (rc != ERROR_SUCCESS) {
    // A key that does not exist is an answer, not a failure, for the reading calls.
    if (create || rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, what, path);
    key.Release();
    return ref;
  }
  if (batch.depth > 0) {
    HKEY h = key.Get();
    batch.keys.emplace(std::move(folded), std::move(key));
    ref.Borrow(h);
  } else {
    ref.Own(std::move(key));
  }
  return ref;
}

// A string value of the key; false when there is none (or it is not a string).
bool QueryString(HKEY key, const wchar_t* name, std::wstring& out, LONG& rc) {
  std::vector<BYTE> data(512);
  for (;;) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    rc = ::RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      data.resize(size + sizeof(wchar_t));
      continue;
    }
    if (rc != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    out.assign(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    // The stored terminator (or terminators) is not part of the text.
    while (!out.empty() && out.back() == L'\0') out.pop_back();
    return true;
  }
}

const char* Get(VELRootKey root, const char* name) {
  std::wstring path, value;
  if (!SplitName(name, path, value)) return nullptr;
  KeyRef key = OpenKey(root, path, false, KEY_QUERY_VALUE | kView, "open");
  if (!key) return nullptr;
  std::wstring text;
  LONG rc = ERROR_SUCCESS;
  if (!QueryString(key.Get(), value.c_str(), text, rc)) {
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "read", path);
    return nullptr;
  }
  t_result = Narrow(text);
  return t_result.c_str();
}

const char* Put(VELRootKey root, const char* name, const char* data) {
  std::wstring path, value;
  if (!SplitName(name, path, value) || !data) return nullptr;
  KeyRef key = OpenKey(root, path, true, KEY_SET_VALUE | kView, "create");
  if (!key) return nullptr;
  const std::wstring text = Wide(data);
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (bytes > MAXDWORD) {
    SetError(ERROR_INVALID_PARAMETER, root, "write", path);
    return nullptr;
  }
  LONG rc = ::RegSetValueExW(key.Get(), value.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(bytes));
  if (rc != ERROR_SUCCESS) {
    SetError(rc, root, "write", path);
    return nullptr;
  }
  t_result = data;
  return t_result.c_str();
}

int Del(VELRootKey root, const char* name) {
  std::wstring path, value;
  if (!SplitName(name, path, value)) return 0;
  KeyRef key = OpenKey(root, path, false, KEY_SET_VALUE | kView, "open");
  if (!key) return 0;
  LONG rc = ::RegDeleteValueW(key.Get(), value.c_str());
  if (rc != ERROR_SUCCESS) {
    if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "remove a value of", path);
    return 0;
  }
  return 1;
}

int Clr(VELRootKey root, const char* keyPath) {
  if (!keyPath) return 0;
  const std::wstring path = KeyPath(keyPath);
  if (path.empty()) return 0;  // never the root itself
  // A key that still holds other keys stays, with its values. RegDeleteKeyExW refuses such a
  // key too; asking first keeps that true wherever the registry is more lenient.
  {
    UniqueKey key;
    LONG rc = ::RegOpenKeyExW(RootOf(root), path.c_str(), 0, KEY_QUERY_VALUE | kView, key.Put());
    if (rc != ERROR_SUCCESS) {
      if (rc != ERROR_FILE_NOT_FOUND) SetError(rc, root, "open", path);
      return 0;
    }
    DWORD subKeys = 0;
    rc = ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr);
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
  LONG rc = ::RegDeleteKeyExW(RootOf(root), path.c_str(), kView, 0);
  if (rc != ERROR_SUCCESS) {
    SetError(rc, root, "remove", path);
    return 0;
  }
  return 1;
}

// Each call goes through the record of changes of the thread, when one is active.
const vel::changes::RegistryCalls kCalls{Get, Put, Del, Clr};

}  // namespace

const char* MVGetEnv(const char* name) {
  return vel::changes::GetValue(kCalls, VEL_HKEY_CURRENT_USER, name);
}
const char* MVADMGetEnv(const char* name, const char*) {
  return vel::changes::GetValue(kCalls, VEL_HKEY_LOCAL_MACHINE, name);
}
const char* MVPutEnv(const char* name, const char* value) {
  return vel::changes::PutValue(kCalls, VEL_HKEY_CURRENT_USER, name, value);
}
const char* MVADMPutEnv(const char* name, const char* value, const char*) {
  return vel::changes::PutValue(kCalls, VEL_HKEY_LOCAL_MACHINE, name, value);
}
int MVDelEnv(const char* name) {
  return vel::changes::DeleteValue(kCalls, VEL_HKEY_CURRENT_USER, name);
}
int MVADMDelEnv(const char* name, const char*) {
  return vel::changes::DeleteValue(kCalls, VEL_HKEY_LOCAL_MACHINE, name);
}
int MVClrEnv(const char* path) {
  return vel::changes::ClearKey(kCalls, VEL_HKEY_CURRENT_USER, path);
}
int MVADMClrEnv(const char* path, const char*) {
  return vel::changes::ClearKey(kCalls, VEL_HKEY_LOCAL_MACHINE, path);
}

int VELRegistryLastError(VELString* message) {
  if (message) *message = VELString(t_lastMessage);
  return t_lastError;
}

void VELRegistryResetError() {
  t_lastError = 0;
  t_lastMessage.clear();
}

int VELRegistryRead(VELRootKey root, const char* name, const char** value) {
  if (value) *value = nullptr;
  // A plan answers with its own values.
  if (vel::changes::Planning()) {
    const char* planned = nullptr;
    const int known = vel::changes::PlannedValue(root, name, &planned);
    if (known >= 0) {
      if (value) *value = planned;
      return known ? VEL_REGISTRY_FOUND : VEL_REGISTRY_ABSENT;
    }
  }
  // Get keeps an error only for a failure: a key or value that is not there leaves none. The
  // error in force before is kept unless this read fails.
  const int savedError = t_lastError;
  std::string savedMessage = std::move(t_lastMessage);
  t_lastError = 0;
  t_lastMessage.clear();
  const char* found = Get(root, name);
  if (found) {
    if (value) *value = found;
  }
  if (found || t_lastError == 0) {
    t_lastError = savedError;
    t_lastMessage = std::move(savedMessage);
    return found ? VEL_REGISTRY_FOUND : VEL_REGISTRY_ABSENT;
  }
  return VEL_REGISTRY_FAILED;
}

// ---------------------------------------------------------------------------------------------
// VELRegistry

struct VELRegistry::Impl {
  VELRootKey root;
  std::wstring path;
  mutable bool failed = false;  // opening or reading the key failed (not: it is not there)
  bool loaded = false;
  std::vector<std::pair<std::string, std::string>> values;
  size_t next = 0;
  bool keysLoaded = false;
  std::vector<std::string> keys;
  size_t nextKey = 0;

  UniqueKey Open(REGSAM access) const {
    UniqueKey key;
    if (path.empty()) return key;
    LONG rc = ::RegOpenKeyExW(RootOf(root), path.c_str(), 0, access | kView, key.Put());
    if (rc != ERROR_SUCCESS) {
      if (rc != ERROR_FILE_NOT_FOUND) {
        SetError(rc, root, "open", path);
        failed = true;
      }
      key.Release();
    }
    return key;
  }
};

VELRegistry::VELRegistry(VELRootKey root, const char* keyPath) : impl_(std::make_unique<Impl>()) {
  impl_->root = root;
  impl_->path = KeyPath(keyPath ? keyPath : "");
}

VELRegistry::~VELRegistry() = default;

VELString VELRegistry::GetKeyPath() const { return VELString(Narrow(impl_->path)); }

int VELRegistry::IsOpen() const {
  const int open = impl_->Open(KEY_QUERY_VALUE) ? 1 : 0;
  // A plan sees its own keys.
  return vel::changes::Planning()
             ? vel::changes::PlannedKeyOpen(impl_->root, GetKeyPath().Text(), open)
             : open;
}

int VELRegistry::Failed() const { return impl_->failed ? 1 : 0; }

namespace {

// Copies the text, cut to the buffer at a character boundary, always zero-terminated.
void CopyOut(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.copy(buffer, n);
  buffer[n] = '\0';
}

}  // namespace

int VELRegistry::Enum(char* name, int nameSize, char* data, int dataSize, int) {
  Impl& r = *impl_;
  if (!r.loaded) {
    // The values as they are when the enumeration starts, in the registry's index order; so
    // removing values while enumerating skips none.
    r.loaded = true;
    UniqueKey key = r.Open(KEY_QUERY_VALUE);
    if (key) {
      DWORD maxName = 0, maxData = 0;
      ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &maxName, &maxData, nullptr, nullptr);
      std::wstring valueName(maxName + 1, L'\0');
      std::vector<BYTE> buffer(maxData + sizeof(wchar_t));
      for (DWORD index = 0;;) {
        DWORD nameLength = static_cast<DWORD>(valueName.size());
        DWORD size = static_cast<DWORD>(buffer.size());
        DWORD type = 0;
        LONG rc = ::RegEnumValueW(key.Get(), index, valueName.data(), &nameLength, nullptr, &type,
                                  buffer.data(), &size);
        if (rc == ERROR_MORE_DATA) {
          // Grown since the size query: make room and ask for the same index again.
          valueName.assign(valueName.size() * 2 + 256, L'\0');
          buffer.resize(buffer.size() * 2 + 1024);
          continue;
        }
        if (rc != ERROR_SUCCESS) {
          if (rc != ERROR_NO_MORE_ITEMS) {
            // A part of the values is no answer: none is given.
            SetError(rc, r.root, "enumerate", r.path);
            r.failed = true;
            r.values.clear();
          }
          break;
        }
        std::wstring text;
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
          text.assign(reinterpret_cast<const wchar_t*>(buffer.data()), size / sizeof(wchar_t));
          while (!text.empty() && text.back() == L'\0') text.pop_back();
        }
        r.values.emplace_back(Narrow(std::wstring_view(valueName.data(), nameLength)),
                              Narrow(text));
        ++index;
      }
    }
  }
  // A plan sees its own values (applied again on a later call while none was given: no change).
  if (r.next == 0 && vel::changes::Planning())
    vel::changes::PlannedValues(r.root, GetKeyPath().Text(), r.values);
  if (r.next >= r.values.size()) return 0;
  CopyOut(r.values[r.next].first, name, nameSize);
  CopyOut(r.values[r.next].second, data, dataSize);
  ++r.next;
  return 1;
}

int VELRegistry::EnumKey(char* name, int nameSize) {
  Impl& r = *impl_;
  if (!r.keysLoaded) {
    r.keysLoaded = true;
    UniqueKey key = r.Open(KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
    if (key) {
      std::wstring keyName(256, L'\0');  // key names have at most 255 characters
      for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(keyName.size());
        LONG rc = ::RegEnumKeyExW(key.Get(), index, keyName.data(), &length, nullptr, nullptr,
                                  nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
          if (rc != ERROR_NO_MORE_ITEMS) {
            SetError(rc, r.root, "enumerate", r.path);
            r.failed = true;
            r.keys.clear();
          }
          break;
        }
        r.keys.push_back(Narrow(std::wstring_view(keyName.data(), length)));
      }
    }
  }
  if (r.nextKey == 0 && vel::changes::Planning())
    vel::changes::PlannedKeys(r.root, GetKeyPath().Text(), r.keys);
  if (r.nextKey >= r.keys.size()) return 0;
  CopyOut(r.keys[r.nextKey], name, nameSize);
  ++r.nextKey;
  return 1;
}

// ---------------------------------------------------------------------------------------------
// VELRegistryBatch

struct VELRegistryBatch::Impl {
  VELRootKey root;
  bool active = false;
  bool planned = false;  // the batch of a plan
};

VELRegistryBatch::VELRegistryBatch(VELRootKey root, const char*) : impl_(std::make_unique<Impl>()) {
  impl_->root = root;
  // A plan changes nothing: its batch holds no key, and is there as the real one would be.
  if (vel::changes::Planning()) {
    impl_->planned = true;
    impl_->active = true;
    return;
  }
  ++BatchOf(root).depth;
  impl_->active = true;
}

VELRegistryBatch::~VELRegistryBatch() {
  if (!impl_->active || impl_->planned) return;
  // Without Commit the writes stay all the same: the registry cannot take them back.
  BatchState& batch = BatchOf(impl_->root);
  if (--batch.depth == 0) batch.keys.clear();
}

int VELRegistryBatch::IsActive() const { return impl_->active ? 1 : 0; }

int VELRegistryBatch::Commit() {
  if (!impl_->active) return 0;
  if (impl_->planned) {
    impl_->active = false;
    return 1;
  }
  impl_->active = false;
  BatchState& batch = BatchOf(impl_->root);
  if (--batch.depth > 0) return 1;  // the outer batch decides
  int ok = 1;
  for (auto& [path, key] : batch.keys) {
    LONG rc = ::RegFlushKey(key.Get());
    if (rc != ERROR_SUCCESS) {
      SetError(rc, impl_->root, "flush", path);
      ok = 0;
    }
  }
  batch.keys.clear();
  return ok;
}
