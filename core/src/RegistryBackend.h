// The registry's two layers. The front (Registry.cpp) is the core's registry as callers see it:
// the exported MV* / MVADM* functions, VELRegistryRead, the VELRegistry cursor, the thread's last
// error, the plan's view of every read and the cut of a name or value at the caller's buffer. It
// is written once. Below it, each backend (posix/Registry.cpp: an SQLite store per scope;
// win32/Registry*.cpp: the registry itself) gives the few operations declared here, with the
// platform's calls and its own error texts only.
//
// A plan changes nothing, so every read the front answers goes through the record's view of the
// plan (ChangeHooks.h) here, in the front, and nowhere in a backend. A backend sees the record
// only where the record needs the real operation run for it (RegistryCalls) and where a removal
// of many values must say what each one held (VELRegistry::DeleteRemaining).
#ifndef VEL_CORE_REGISTRY_BACKEND_H
#define VEL_CORE_REGISTRY_BACKEND_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ChangeHooks.h"
#include "VELRegistry.h"

// The state of one VELRegistry: the key, and what the enumerations of its values and sub-keys
// have loaded and delivered. The front keeps it; a backend fills it.
struct VELRegistry::Impl {
  VELRootKey root = VEL_HKEY_CURRENT_USER;
  // The key's path in the registry's form (levels joined by one backslash), as GetKeyPath gives it.
  std::string path;
  // Opening or reading the key failed (not: it is not there).
  mutable bool failed = false;
  bool loaded = false;
  // The values as the enumeration gives them: name and data.
  std::vector<std::pair<std::string, std::string>> values;
  // Windows: the type of each value as the registry keeps it (none: strings only).
  std::vector<unsigned long> types;
  // POSIX: the store's row of each value, so that a removal of the rest goes in one statement.
  std::vector<long long> rows;
  size_t next = 0;
  bool keysLoaded = false;
  std::vector<std::string> keys;
  size_t nextKey = 0;
};

namespace vel::registry {

// The thread's last registry error, as VELRegistryLastError gives it. Backends set it with the
// platform's code and a text that names the key or store and the reason.
void SetLastError(int code, std::string message);
int LastErrorCode();
const std::string& LastErrorMessage();

// Copies text into the caller's buffer of size bytes, always zero-terminated; a text that does
// not fit is cut at a character boundary, so that what the caller gets is still UTF-8.
void CopyOut(const std::string& text, char* buffer, int size);

// The key's values as an enumeration sees them: loaded by the backend when they are not yet,
// and, in a plan, changed into what they are with the plan made (before the first is given).
void LoadSeenValues(VELRegistry::Impl& key);

}  // namespace vel::registry

// What each backend implements.
namespace vel::registry::backend {

// The variable operations as they run without a record of changes (the record is given them to
// run for itself): a value's read, write and removal, and a key's removal.
extern const vel::changes::RegistryCalls kCalls;

// VELRegistryRead without a plan: FOUND with *value (valid until the next registry call of the
// thread), ABSENT, or FAILED with the error set; a read that does not fail keeps the error that
// was in force before it.
int Read(VELRootKey root, const char* name, const char** value);

// The key path in the registry's form.
std::string KeyPath(const char* keyPath);

// Whether the key exists; a failure to tell sets key.failed and the error.
bool KeyExists(const VELRegistry::Impl& key);
// Loads the key's values as they are when the enumeration starts (key.values, and the types or
// rows the backend keeps); a failure sets key.failed and the error, and loads none.
void LoadValues(VELRegistry::Impl& key);
// Loads the names of the key's sub-keys in the same way.
void LoadKeys(VELRegistry::Impl& key);
// VELRegistry::DeleteRemaining, outside a plan.
int DeleteRemaining(VELRegistry& cursor, VELRegistry::Impl& key, VELRootKey from);

}  // namespace vel::registry::backend

#endif
