// What the files of the record of changes share: the record's storage (Recorder, with the
// compact value sets of a creation and the model of the keys it touched), the suspension of
// recording while the record asks the system itself, and the functions one part of the record
// gives the others. Internal to the core.
#ifndef VEL_CORE_RECORD_RECORDER_H
#define VEL_CORE_RECORD_RECORDER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../ChangeHooks.h"
#include "VELChangeRecord.h"
#include "VELShell.h"

namespace vel::changes {

struct Recorder;

// The values of a key that the record set or deleted, by the folded form of their names: an open
// table of the names' hashes with the record's last change of each, which costs no allocation a
// value (a creation sets thousands in one key).
class ValueIndex {
 public:
  struct Value {
    Value() : change(0), present(0), used(0) {}
    Value(bool isPresent, size_t at)
        : change(static_cast<uint32_t>(at)), present(isPresent ? 1 : 0), used(0) {}
    uint32_t change : 30;  // the record's last change of the value
    uint32_t present : 1;
    uint32_t used : 1;  // the index's own: its slot holds a value
  };
  const Value* Find(const Recorder& r, std::string_view name, uint64_t hash) const;
  void Put(const Recorder& r, std::string_view name, uint64_t hash, Value value);
  void Clear() {
    slots_.clear();
    used_ = 0;
  }
  template <typename F>
  void ForEach(F&& f) const {
    for (const Slot& slot : slots_)
      if (slot.value.used) f(slot.value);
  }

 private:
  // 8 bytes: a creation's key holds thousands of values. The low half of the name's hash is
  // kept, which places the name and tells most other names apart without comparing them.
  struct Slot {
    uint32_t hash = 0;
    Value value;
  };
  static_assert(sizeof(Slot) == 8);
  // The slot of the name, or the free one where it goes.
  size_t Probe(const Recorder& r, std::string_view name, uint64_t hash) const;
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// A key as the record knows it.
struct KeyModel {
  enum State { Unknown, Exists, Absent };
  State state = Unknown;
  // Made (or removed) by the record: what the key held before does not count, and its values are
  // all in values.
  bool fresh = false;
  VELRootKey root = VEL_HKEY_CURRENT_USER;
  std::string path;        // the levels joined by one backslash, as first given
  std::string parent;      // the model id of the parent key, empty at the top
  std::string name;        // the last level
  int64_t pathIndex = -1;  // in the record's key paths, once a value set names the key
  // Every value the record set or deleted (in an applied record only for fresh keys, whose values
  // are all known).
  ValueIndex values;
};

// Texts kept in blocks that never move: a record of thousands of values grows a block at a time,
// without copying what it holds or doubling its room.
class TextArena {
 public:
  static constexpr size_t kBlock = size_t{1} << 18;

  // Where the text went, for View.
  uint64_t Add(std::string_view text) {
    if (text.empty()) return 0;
    if (blocks_.empty() || used_ + text.size() > room_) {
      room_ = text.size() > kBlock ? text.size() : kBlock;
      blocks_.emplace_back(new char[room_]);
      used_ = 0;
    }
    std::memcpy(blocks_.back().get() + used_, text.data(), text.size());
    const uint64_t at = (static_cast<uint64_t>(blocks_.size() - 1) << 32) | used_;
    used_ += text.size();
    return at;
  }
  std::string_view View(uint64_t at, uint32_t size) const {
    if (size == 0) return std::string_view();
    return std::string_view(blocks_[at >> 32].get() + (at & 0xFFFFFFFFu), size);
  }
  void Clear() {
    blocks_.clear();
    used_ = room_ = 0;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t room_ = 0;
};

// A list that grows a block at a time: what it holds never moves, and growing it copies nothing
// (a creation records thousands of value sets, which a vector would copy each time it doubles,
// holding both copies meanwhile).
template <typename T, size_t kBlockItems = 1024>
class BlockList {
 public:
  size_t size() const { return size_; }
  T& operator[](size_t i) { return blocks_[i / kBlockItems][i % kBlockItems]; }
  const T& operator[](size_t i) const { return blocks_[i / kBlockItems][i % kBlockItems]; }
  T& back() { return (*this)[size_ - 1]; }
  void push_back(const T& item) {
    if (size_ == blocks_.size() * kBlockItems) blocks_.emplace_back(new T[kBlockItems]);
    (*this)[size_++] = item;
  }
  // Drops the items from n on.
  void resize(size_t n) {
    if (n >= size_) return;
    size_ = n;
    blocks_.resize((n + kBlockItems - 1) / kBlockItems);
  }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

// FNV-1a, 64 bits, of the bytes: enough to tell data that changed from the data written.
inline uint64_t Fnv1a(std::string_view bytes) {
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  uint64_t hash = 0xcbf29ce484222325ULL;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  // Four bytes a turn: the same digest, with a quarter of the loop's own steps.
  for (; n >= 4; p += 4, n -= 4) {
    hash = (hash ^ p[0]) * kPrime;
    hash = (hash ^ p[1]) * kPrime;
    hash = (hash ^ p[2]) * kPrime;
    hash = (hash ^ p[3]) * kPrime;
  }
  for (; n > 0; ++p, --n) hash = (hash ^ *p) * kPrime;
  return hash;
}

// The digest as a change gives it: "fnv1a64:" and 16 hex digits.
std::string DigestText(uint64_t hash);

struct Recorder {
  VELChangeRecord::Mode mode = VELChangeRecord::Apply;
  bool active = false;
  Recorder* hidden = nullptr;  // the record that was active when this one started
  int failed = 0;
  int attempts = 0;
  int failAt = 0;
  // Value sets keep the digest of their data, not the data (KeepDigests).
  bool digests = false;

  // The changes, in their order. A value set, the bulk of a creation, is kept compact: its texts
  // in an arena, its key by number, and the data it replaced not again when it is the data
  // stored. A creation of thousands of values then costs the record little more than their texts
  // and no allocation a value; the full list is built when it is asked for.
  // 32 bytes: what a set replaced, which a creation into fresh keys never has, is kept aside.
  struct CompactSet {
    uint64_t nameAt;
    uint64_t dataAt;  // or, digested, the digest of the data, which is not kept
    uint32_t nameSize, dataSize;
    uint32_t old;  // 1 + the index in olds of the data it replaced; 0 when it replaced nothing
    uint32_t key : 28;  // in keyPaths
    uint32_t root : 2;  // a VELRootKey
    uint32_t digested : 1;
    // A value's removal, the other bulk change (a removal of thousands of values): its name, and
    // in old the data it held; no data of its own.
    uint32_t deleted : 1;
    bool replaced() const { return old != 0; }
    VELRootKey Root() const { return static_cast<VELRootKey>(root); }
  };
  static_assert(sizeof(CompactSet) == 32);
  struct OldText {
    uint64_t at;
    uint32_t size;
  };
  std::vector<OldText> olds;
  static constexpr uint32_t kCompact = 0x80000000u;
  std::vector<std::string> keyPaths;
  TextArena texts;
  BlockList<CompactSet> sets;
  std::vector<VELChange> others;
  std::vector<uint32_t> order;  // kCompact and an index of sets, or an index of others
  std::vector<VELChange> view;  // the full list, built from the above
  bool viewValid = true;

  std::unordered_map<std::string, KeyModel> keys;  // by model id: the scope and the folded path
  // The key of the last registry call, by the text it was given in, for a run of calls on one key.
  KeyModel* lastKey = nullptr;
  VELRootKey lastRoot = VEL_HKEY_CURRENT_USER;
  std::string lastKeyText;
  // A plan's folders and files, by FileKey: -1 none, 0 a file, 1 a folder.
  std::unordered_map<std::string, int> files;
  // The folder PlanMayMake last asked about, and its answer.
  std::string mayMakeFolder;
  bool mayMakeAnswer = false;

  bool Planning() const { return mode == VELChangeRecord::Plan; }
  // Counts an attempted change; true when the test seam fails it.
  bool NextFails() { return ++attempts == failAt && failAt > 0; }

  size_t Add(VELChange&& change) {
    if (change.failed) ++failed;
    others.push_back(std::move(change));
    order.push_back(static_cast<uint32_t>(others.size() - 1));
    viewValid = false;
    return order.size() - 1;
  }

  // A value set that succeeded (or, in a plan, would succeed).
  size_t AddSet(VELRootKey root, KeyModel& key, std::string_view name, std::string_view data,
                const std::string* old) {
    if (key.pathIndex < 0) key.pathIndex = PathIndex(key.path);
    return AddSet(root, static_cast<uint32_t>(key.pathIndex), name, data, old);
  }
  size_t AddSet(VELRootKey root, const std::string& keyPath, std::string_view name,
                std::string_view data, const std::string* old) {
    return AddSet(root, PathIndex(keyPath), name, data, old);
  }
  size_t AddSet(VELRootKey root, uint32_t key, std::string_view name, std::string_view data,
                const std::string* old);
  // A value removal that succeeded, with the data the value held.
  size_t AddDeleted(VELRootKey root, KeyModel& key, std::string_view name, std::string_view old) {
    if (key.pathIndex < 0) key.pathIndex = PathIndex(key.path);
    return AddDeleted(root, static_cast<uint32_t>(key.pathIndex), name, old);
  }
  size_t AddDeleted(VELRootKey root, uint32_t key, std::string_view name, std::string_view old) {
    CompactSet set{};
    set.key = key;
    set.root = static_cast<uint32_t>(root) & 3u;
    set.deleted = 1;
    set.nameSize = static_cast<uint32_t>(name.size());
    set.nameAt = texts.Add(name);
    olds.push_back({texts.Add(old), static_cast<uint32_t>(old.size())});
    set.old = static_cast<uint32_t>(olds.size());
    sets.push_back(set);
    order.push_back(kCompact | static_cast<uint32_t>(sets.size() - 1));
    viewValid = false;
    return order.size() - 1;
  }
  // A value set of a kept record known by the digest of its data only.
  size_t AddDigestedSet(VELRootKey root, uint32_t key, std::string_view name, uint64_t digest) {
    const size_t at = AddSet(root, key, name, std::string_view(), nullptr);
    sets.back().digested = true;
    sets.back().dataAt = digest;
    return at;
  }
  uint32_t PathIndex(const std::string& keyPath) {
    // A record names a handful of keys: the last ones first.
    for (size_t i = keyPaths.size(); i-- > 0;)
      if (keyPaths[i] == keyPath) return static_cast<uint32_t>(i);
    keyPaths.push_back(keyPath);
    return static_cast<uint32_t>(keyPaths.size() - 1);
  }

  bool IsSet(size_t at) const { return (order[at] & kCompact) != 0; }
  // A value set whose data is not kept, only its digest.
  bool Digested(size_t at) const { return IsSet(at) && sets[order[at] & ~kCompact].digested != 0; }
  std::string_view OldOf(const CompactSet& c) const {
    const OldText& old = olds[c.old - 1];
    return texts.View(old.at, old.size);
  }
  std::string_view NameOf(size_t at) const {
    if (!IsSet(at)) return others[order[at]].name;
    const CompactSet& c = sets[order[at] & ~kCompact];
    return texts.View(c.nameAt, c.nameSize);
  }
  std::string_view DataOf(size_t at) const {
    if (!IsSet(at)) return others[order[at]].data;
    const CompactSet& c = sets[order[at] & ~kCompact];
    return texts.View(c.dataAt, c.dataSize);
  }

  // Calls f with the change at position at of the record, built for the call when it is kept
  // compact.
  template <typename F>
  void WithChange(size_t at, F&& f) const {
    const uint32_t entry = order[at];
    if (!(entry & kCompact)) {
      f(others[entry]);
      return;
    }
    const CompactSet& c = sets[entry & ~kCompact];
    VELChange change;
    change.kind = c.deleted ? VEL_CHANGE_DELETE_VALUE : VEL_CHANGE_SET_VALUE;
    change.root = c.Root();
    change.key = keyPaths[c.key];
    change.name.assign(texts.View(c.nameAt, c.nameSize));
    change.data.assign(texts.View(c.dataAt, c.dataSize));
    change.replaced = c.replaced() ? 1 : 0;
    if (c.replaced()) change.old.assign(OldOf(c));
    if (c.digested) change.digest = DigestText(c.dataAt);
    f(change);
  }

  const std::vector<VELChange>& Changes() {
    if (viewValid) return view;
    view.clear();
    view.reserve(order.size());
    for (size_t at = 0; at < order.size(); ++at)
      WithChange(at, [&](const VELChange& change) { view.push_back(change); });
    viewValid = true;
    return view;
  }

  // Appends the change at position at of another record.
  void AddFrom(const Recorder& other, size_t at) {
    const uint32_t entry = other.order[at];
    if (!(entry & kCompact)) {
      VELChange copy = other.others[entry];
      Add(std::move(copy));
      return;
    }
    const CompactSet& c = other.sets[entry & ~kCompact];
    if (c.deleted) {
      AddDeleted(c.Root(), PathIndex(other.keyPaths[c.key]), other.texts.View(c.nameAt, c.nameSize),
                 other.OldOf(c));
      return;
    }
    if (c.digested) {
      const size_t at = AddDigestedSet(c.Root(), PathIndex(other.keyPaths[c.key]),
                                       other.texts.View(c.nameAt, c.nameSize), c.dataAt);
      if (c.replaced()) {
        const std::string_view old = other.OldOf(c);
        olds.push_back({texts.Add(old), static_cast<uint32_t>(old.size())});
        sets[order[at] & ~kCompact].old = static_cast<uint32_t>(olds.size());
      }
      return;
    }
    const std::string old(c.replaced() ? other.OldOf(c) : std::string_view());
    AddSet(c.Root(), other.keyPaths[c.key], other.texts.View(c.nameAt, c.nameSize),
           other.texts.View(c.dataAt, c.dataSize), c.replaced() ? &old : nullptr);
  }
};

// Lets the record call the core (the backends, VELRegistry, the file functions) as it is, without
// recording, until it goes out of scope.
class Suspend {
 public:
  Suspend() : active_(t_active), planning_(t_planning) {
    t_active = nullptr;
    t_planning = false;
  }
  ~Suspend() {
    t_active = active_;
    t_planning = planning_;
  }
  Suspend(const Suspend&) = delete;
  Suspend& operator=(const Suspend&) = delete;

 private:
  Recorder* active_;
  bool planning_;
};

// ---------------------------------------------------------------------------------------------
// Names (Storage.cpp)

// The folded form of a key path or value name, as the registry compares them.
std::string Fold(std::string_view text);
// The registry's folded form of a name, hashed without building it for ASCII names.
uint64_t FoldedHash(std::string_view text);
// Whether two names are one for the registry.
bool SameFolded(std::string_view a, std::string_view b);
// The levels of a key path, empty ones dropped.
std::vector<std::string_view> Levels(std::string_view path);
// The model's id of a key: its scope and its folded path.
std::string ModelId(VELRootKey root, std::string_view foldedPath);
const char* RootName(VELRootKey root);
// The key of the model for the key path as given; created (state Unknown) when new.
KeyModel& KeyOf(Recorder& r, VELRootKey root, std::string_view keyText);
// Splits "key path\value name" as the backends do; false when the text names no value.
bool SplitName(const char* name, std::string_view& keyText, std::string_view& valueName);

// ---------------------------------------------------------------------------------------------
// The registry as the record sees it (RegistryChanges.cpp)

// The data the record knows for the value of a key: 1 present (data set), 0 absent, -1 unknown.
int KnownValue(const Recorder& r, const KeyModel& key, std::string_view name, uint64_t hash,
               std::string& data);

// ---------------------------------------------------------------------------------------------
// A plan's view of the registry (PlanView.cpp)

// A plan's sub-keys of the key: the system's, less those the plan removed, with those it made.
std::vector<std::string> PlannedSubKeys(Recorder& r, KeyModel& key, std::vector<std::string> real);
// A plan's values of the key: the system's, changed as the plan changed them, then those it
// added, in the order it added them.
void OverlayValues(Recorder& r, KeyModel& key,
                   std::vector<std::pair<std::string, std::string>>& values);

// ---------------------------------------------------------------------------------------------
// Folders and files (FileChanges.cpp)

// A path as the record compares paths: the platform's form, no doubled or trailing separator,
// and on Windows, whose file names ignore case, folded.
std::string FileKey(const std::string& path);
// The folder that holds the path, or the path itself at the top.
std::string ParentOf(const std::string& path);
// The bytes of a regular file; false when it is none or cannot be read.
bool ReadBytes(const std::string& path, std::string& bytes);
// The fields of a shortcut as its link information holds them.
void FieldsOf(const VELShellLinkInfo& info, VELLinkFields& fields);

// ---------------------------------------------------------------------------------------------
// The registry and files through the core's own calls (Undo.cpp)

const char* PutIn(VELRootKey root, const std::string& name, const std::string& data);
int DeleteIn(VELRootKey root, const std::string& name);
int ClearIn(VELRootKey root, const std::string& path);
// The value's data: 1 and data when it is there, 0 when it is not, -1 when the store cannot be
// read.
int ValueIn(VELRootKey root, const std::string& name, std::string& data);
// "key\name" of a value's change.
std::string EntryName(const VELChange& change);
// Whether the key holds neither values nor keys.
bool KeyIsEmpty(VELRootKey root, const std::string& path);
// Takes one change back; true when what it replaced is there again.
bool UndoChange(const VELChange& c);

// ---------------------------------------------------------------------------------------------
// The text form of a change (Json.cpp)

bool IsRegistryChange(VELChangeKind kind);

// ---------------------------------------------------------------------------------------------
// Items (Compare.cpp)

// The item a change is about: a value (scope, folded key and name), a key, or a path.
std::string ItemOf(const VELChange& c);


// The items (ItemOf) of a record's changes, by the hash of their names, for the question whether
// the record changes an item too; a match of hashes is compared.
class ItemIndex {
 public:
  explicit ItemIndex(const Recorder& record) : record_(record) {
    items_.reserve(record.order.size());
    for (size_t at = 0; at < record.order.size(); ++at)
      items_.emplace_back(FoldedHash(Item(at)), static_cast<uint32_t>(at));
    std::sort(items_.begin(), items_.end());
  }
  bool Holds(const std::string& item) const {
    const uint64_t hash = FoldedHash(item);
    for (auto it = std::lower_bound(items_.begin(), items_.end(), std::make_pair(hash, 0u));
         it != items_.end() && it->first == hash; ++it)
      if (Item(it->second) == item) return true;
    return false;
  }

 private:
  std::string Item(size_t at) const {
    std::string item;
    record_.WithChange(at, [&](const VELChange& c) { item = ItemOf(c); });
    return item;
  }
  const Recorder& record_;
  std::vector<std::pair<uint64_t, uint32_t>> items_;
};


}  // namespace vel::changes

struct VELChangeRecord::Impl {
  vel::changes::Recorder recorder;
};

#endif
