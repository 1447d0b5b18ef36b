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
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ChangeHooks.h"
#include "VELRegistry.h"

namespace vel::registry {

// The values of a key as an enumeration gives them: name and data. They are kept in one arena of
// their texts (a key of 100,000 values costs its texts and 16 bytes a value, not two strings
// each), until a plan wants them as pairs to change them (Pairs); from then on they are pairs.
class ValueList {
 public:
  size_t size() const { return paired_ ? pairs_.size() : slots_.size(); }
  bool empty() const { return size() == 0; }
  std::string_view Name(size_t i) const {
    return paired_ ? std::string_view(pairs_[i].first)
                   : std::string_view(arena_).substr(slots_[i].at, slots_[i].nameSize);
  }
  std::string_view Data(size_t i) const {
    return paired_ ? std::string_view(pairs_[i].second)
                   : std::string_view(arena_).substr(slots_[i].at + slots_[i].nameSize,
                                                     slots_[i].dataSize);
  }
  void Add(std::string_view name, std::string_view data) {
    if (paired_) {
      pairs_.emplace_back(name, data);
      return;
    }
    slots_.push_back({arena_.size(), static_cast<uint32_t>(name.size()),
                      static_cast<uint32_t>(data.size())});
    arena_.append(name).append(data);
  }
  void clear() {
    std::string().swap(arena_);
    std::vector<Slot>().swap(slots_);
    std::vector<std::pair<std::string, std::string>>().swap(pairs_);
    paired_ = false;
  }
  // Puts the values in the order given: order[i] is the place of the i-th value now.
  void Reorder(const std::vector<uint32_t>& order) {
    if (paired_) {
      std::vector<std::pair<std::string, std::string>> pairs;
      pairs.reserve(order.size());
      for (uint32_t i : order) pairs.push_back(std::move(pairs_[i]));
      pairs_.swap(pairs);
      return;
    }
    std::vector<Slot> slots;
    slots.reserve(order.size());
    for (uint32_t i : order) slots.push_back(slots_[i]);
    slots_.swap(slots);
  }
  // The values as pairs, to be changed in place.
  std::vector<std::pair<std::string, std::string>>& Pairs() {
    if (!paired_) {
      pairs_.reserve(slots_.size());
      for (size_t i = 0; i < slots_.size(); ++i) pairs_.emplace_back(Name(i), Data(i));
      std::string().swap(arena_);
      std::vector<Slot>().swap(slots_);
      paired_ = true;
    }
    return pairs_;
  }
  // A copy of the values from first on, as pairs.
  std::vector<std::pair<std::string, std::string>> From(size_t first) const {
    std::vector<std::pair<std::string, std::string>> out;
    if (first < size()) out.reserve(size() - first);
    for (size_t i = first; i < size(); ++i) out.emplace_back(Name(i), Data(i));
    return out;
  }

 private:
  struct Slot {
    size_t at;  // the name, then the data
    uint32_t nameSize, dataSize;
  };
  std::string arena_;
  std::vector<Slot> slots_;
  bool paired_ = false;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace vel::registry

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
  vel::registry::ValueList values;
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
void CopyOut(std::string_view text, char* buffer, int size);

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
