// The record of changes (VELChangeRecord) and the hooks through which the core's changes and
// reads reach it (ChangeHooks.h).
//
// While a record is active, each hook asks the system what a change replaces before it makes it
// (or, in a plan, instead of making it), and keeps a model of the keys, values, folders and files
// the record touched: a plan answers the core's reads from it, and an applied record knows from
// it, for a key it made itself, that no value of the key was there before, so a creation reads
// nothing back from the store for its values.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "CaseFold.h"
#include "ChangeHooks.h"
#include "Platform.h"
#include "VELChangeRecord.h"
#include "VELFile.h"
#include "VELRegistry.h"
#include "VELShell.h"
#include "VELUnicodeString.h"
#ifdef KT4_TEST_HOOKS
#include "VELTestHooks.h"
#endif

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
uint64_t Fnv1a(std::string_view bytes) {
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
std::string DigestText(uint64_t hash) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "fnv1a64:";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(digits[(hash >> shift) & 0xF]);
  return out;
}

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

size_t Recorder::AddSet(VELRootKey root, uint32_t key, std::string_view name, std::string_view data,
                        const std::string* old) {
  CompactSet set{};
  set.key = key;
  set.root = static_cast<uint32_t>(root) & 3u;
  set.nameSize = static_cast<uint32_t>(name.size());
  set.nameAt = texts.Add(name);
  if (digests && mode == VELChangeRecord::Apply) {
    set.digested = true;
    set.dataAt = Fnv1a(data);
  } else {
    set.dataSize = static_cast<uint32_t>(data.size());
    set.dataAt = texts.Add(data);
  }
  if (old) {
    // A value stored again with the data it held (a creation run again) keeps it once.
    const uint64_t at = !set.digested && *old == data ? set.dataAt : texts.Add(*old);
    olds.push_back({at, static_cast<uint32_t>(old->size())});
    set.old = static_cast<uint32_t>(olds.size());
  }
  sets.push_back(set);
  order.push_back(kCompact | static_cast<uint32_t>(sets.size() - 1));
  viewValid = false;
  return order.size() - 1;
}

namespace {

// The registry's folded form of a name, hashed (FNV-1a) without building it for ASCII names.
uint64_t FoldedHash(std::string_view text);
// Whether two names are one for the registry.
bool SameFolded(std::string_view a, std::string_view b);

}  // namespace

size_t ValueIndex::Probe(const Recorder& r, std::string_view name, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t low = static_cast<uint32_t>(hash);
  for (size_t i = low & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (!slot.value.used) return i;
    if (slot.hash == low && SameFolded(r.NameOf(slot.value.change), name)) return i;
  }
}

const ValueIndex::Value* ValueIndex::Find(const Recorder& r, std::string_view name,
                                          uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[Probe(r, name, hash)];
  return slot.value.used ? &slot.value : nullptr;
}

void ValueIndex::Put(const Recorder& r, std::string_view name, uint64_t hash, Value value) {
  if ((used_ + 1) * 2 > slots_.size()) {
    // Half full at most: twice the room, every name in its new place.
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot());
    for (const Slot& slot : old) {
      if (!slot.value.used) continue;
      const size_t mask = slots_.size() - 1;
      size_t i = slot.hash & mask;
      while (slots_[i].value.used) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  Slot& slot = slots_[Probe(r, name, hash)];
  if (!slot.value.used) ++used_;
  slot.hash = static_cast<uint32_t>(hash);
  slot.value = value;
  slot.value.used = 1;
}

thread_local Recorder* t_active = nullptr;
thread_local bool t_planning = false;

namespace {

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
// Names

// The folded form of a key path or value name, as the registry compares them.
std::string Fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return VELUtf16ToUtf8(FoldCase(VELUtf8ToUtf16(text)));
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Eight bytes a step, each with its 0x20 bit set: that makes the two cases of an ASCII letter one,
// and other bytes that become one so only share a hash (SameFolded tells them apart). Two names
// that fold alike hash alike. false, without a hash, for a text that is not ASCII.
bool AsciiFoldedHash(std::string_view text, uint64_t& hash) {
  constexpr uint64_t kCase = 0x2020202020202020ULL, kHigh = 0x8080808080808080ULL;
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  uint64_t h = 0xcbf29ce484222325ULL ^ (text.size() * kMultiplier);
  const char* p = text.data();
  size_t n = text.size();
  for (;; p += 8, n -= 8) {
    uint64_t word = 0;
    if (n > 0) std::memcpy(&word, p, n < 8 ? n : 8);
    if (word & kHigh) return false;
    h = (h ^ (word | kCase)) * kMultiplier;
    h ^= h >> 29;
    if (n <= 8) break;
  }
  h ^= h >> 32;
  h *= 0xBF58476D1CE4E5B9ULL;
  hash = h ^ (h >> 31);
  return true;
}

uint64_t FoldedHash(std::string_view text) {
  uint64_t hash = 0;
  if (AsciiFoldedHash(text, hash)) return hash;
  // Not ASCII: the hash of the folded form, which may be ASCII again (KELVIN SIGN folds to "k").
  const std::string folded = Fold(text);
  if (AsciiFoldedHash(folded, hash)) return hash;
  // The bytes of UTF-8 above ASCII: folded already, each byte as it is.
  hash = 0xcbf29ce484222325ULL;
  for (unsigned char f : folded) {
    hash ^= f;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool ascii = true;
    for (size_t i = 0; i < a.size() && ascii; ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 0x80 || y >= 0x80) {
        ascii = false;
        break;
      }
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      if (x != y) return false;
    }
    if (ascii) return true;
  }
  return Fold(a) == Fold(b);
}

std::vector<std::string_view> Levels(std::string_view path) {
  std::vector<std::string_view> levels;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) levels.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return levels;
}

std::string ModelId(VELRootKey root, std::string_view foldedPath) {
  std::string id(1, root == VEL_HKEY_LOCAL_MACHINE ? 'M' : 'U');
  id.push_back('|');
  id += foldedPath;
  return id;
}

const char* RootName(VELRootKey root) {
  return root == VEL_HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The key of the model for the key path as given; created (state Unknown) when new.
KeyModel& KeyOf(Recorder& r, VELRootKey root, std::string_view keyText) {
  if (r.lastKey && r.lastRoot == root && keyText == r.lastKeyText) return *r.lastKey;
  const std::vector<std::string_view> levels = Levels(keyText);
  std::string path, folded, parent;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i) {
      path.push_back('\\');
      folded.push_back('\\');
    }
    if (i + 1 == levels.size())
      parent = folded.empty() ? std::string() : folded.substr(0, folded.size() - 1);
    path += levels[i];
    folded += Fold(levels[i]);
  }
  auto [it, made] = r.keys.try_emplace(ModelId(root, folded));
  KeyModel& key = it->second;
  if (made) {
    key.root = root;
    key.path = path;
    key.parent = parent.empty() ? std::string() : ModelId(root, parent);
    key.name = levels.empty() ? std::string() : std::string(levels.back());
  }
  r.lastKey = &key;
  r.lastRoot = root;
  r.lastKeyText.assign(keyText);
  return key;
}

// Splits "key path\value name" as the backends do; false when the text names no value.
bool SplitName(const char* name, std::string_view& keyText, std::string_view& valueName) {
  if (!name) return false;
  const std::string_view full(name);
  const size_t cut = full.rfind('\\');
  if (cut == std::string_view::npos) return false;
  keyText = full.substr(0, cut);
  if (keyText.find_first_not_of('\\') == std::string_view::npos) return false;
  valueName = full.substr(cut + 1);
  return true;
}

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

// The data the record knows for the value of a key: 1 present (data set), 0 absent, -1 unknown.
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

// ---------------------------------------------------------------------------------------------
// Folders and files

// A path as the record compares paths: the platform's form, no doubled or trailing separator,
// and on Windows, whose file names ignore case, folded.
std::string FileKey(const std::string& path) {
  const char separator = vel::platform::Separator();
  std::string native = vel::platform::NativePath(path);
  std::string out;
  out.reserve(native.size());
  for (size_t i = 0; i < native.size(); ++i) {
    const char c = native[i];
    // A leading pair (a network path) stays; any other run of separators is one.
    if (c == separator && !out.empty() && out.back() == separator && i > 1) continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == separator) out.pop_back();
  if (separator == '\\') out = Fold(out);
  return out;
}

// The folder that holds the path, or the path itself at the top.
std::string ParentOf(const std::string& path) {
  const char separator = vel::platform::Separator();
  std::string p = path;
  while (p.size() > 1 && p.back() == separator) p.pop_back();
  const size_t cut = p.find_last_of(separator == '\\' ? "\\/" : "/");
  if (cut == std::string::npos) return p;
  if (cut == 0) return p.substr(0, 1);
  std::string parent = p.substr(0, cut);
  if (parent.size() == 2 && parent[1] == ':') parent.push_back(separator);  // "C:" -> "C:\"
  return parent;
}

// Whether the system would let this process make (or replace, or remove) the entry at the path:
// the nearest folder above it may be written, and below a shell folder no level on the way is a
// link, which the core never goes through there.
bool MayMake(const std::string& path) {
  if (!vel::platform::MayCreate(path)) return false;
  vel::platform::ShellPath below;
  if (!vel::platform::FindShellPath(path, below)) return true;
  std::string level = below.folder;
  for (size_t i = 0; i + 1 < below.names.size(); ++i) {
    if (level.empty() || level.back() != vel::platform::Separator())
      level.push_back(vel::platform::Separator());
    level += below.names[i];
    if (vel::platform::IsSymbolicLink(level)) return false;
  }
  return true;
}

// MayMake for an entry of a plan, whose answer is that of its folder: a plan of a thousand
// shortcuts in one folder asks the system once for them all (a plan changes nothing there).
bool PlanMayMake(Recorder& r, const std::string& path) {
  const std::string folder = ParentOf(path);
  if (!r.mayMakeFolder.empty() && folder == r.mayMakeFolder) return r.mayMakeAnswer;
  r.mayMakeAnswer = MayMake(path);
  r.mayMakeFolder = folder;
  return r.mayMakeAnswer;
}

// What is at the path: -1 nothing, 0 a file (or a link), 1 a folder; in a plan, with the plan made.
int EntryState(Recorder& r, const std::string& path) {
  if (r.Planning()) {
    // A folder the plan removes takes everything below it with it.
    for (std::string p = path;;) {
      auto it = r.files.find(FileKey(p));
      if (it != r.files.end()) {
        if (p == path || it->second == -1) return p == path ? it->second : -1;
      }
      const std::string parent = ParentOf(p);
      if (parent == p) break;
      p = parent;
    }
  }
  if (vel::platform::IsDirectory(path)) return 1;
  if (vel::platform::Access(path, 0) == 0 || vel::platform::IsSymbolicLink(path)) return 0;
  return -1;
}

// Whether a plan's folder holds anything: a real entry it keeps, or one the plan makes.
bool PlannedFolderHoldsEntries(Recorder& r, const std::string& path) {
  std::vector<std::string> names;
  if (vel::platform::ListDirectory(path, names)) {
    for (const std::string& name : names) {
      std::string child = path;
      if (child.empty() || child.back() != vel::platform::Separator())
        child.push_back(vel::platform::Separator());
      child += name;
      if (EntryState(r, child) != -1) return true;
    }
  }
  const std::string key = FileKey(path);
  for (const auto& [entry, state] : r.files) {
    if (state != -1 && entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
        entry[key.size()] == vel::platform::Separator() &&
        entry.find(vel::platform::Separator(), key.size() + 1) == std::string::npos)
      return true;
  }
  return false;
}

bool ReadBytes(const std::string& path, std::string& bytes) {
  int error = 0;
  return vel::platform::IsRegularFile(path) && vel::platform::ReadFile(path, bytes, 0, &error);
}

void KeepBytes(VELChange& change, const std::string& bytes) {
  change.size = static_cast<long long>(bytes.size());
  change.digest = VELChangeDigest(bytes);
}

std::string UpToZero(const VELUnicodeString& text) {
  const std::u16string_view view = text.View();
  return VELUtf16ToUtf8(view.substr(0, view.find(u'\0')));
}

void FieldsOf(const VELShellLinkInfo& info, VELLinkFields& fields) {
  VELUnicodeString target = info.localBasePath;
  target.Append(info.commonPathSuffix);
  if (target.IsEmpty()) target = info.relativePath;
  fields.target = UpToZero(target);
  fields.arguments = UpToZero(info.arguments);
  fields.iconLocation = UpToZero(info.iconLocation);
  fields.iconIndex = info.iconIndex;
  fields.showCommand = info.showCommand;
}

// Why a link refused its target, in words.
std::string TargetRefusal(VELHRESULT hr, size_t length) {
  if (hr == VEL_E_FILENAME_EXCED_RANGE)
    return "its target of " + std::to_string(length) + " characters is longer than a shortcut " +
           "holds (" + std::to_string(VEL_MAX_LINK_TARGET) + ")";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return std::string("its target was refused (") + code + ")";
}

// ---------------------------------------------------------------------------------------------
// The shell-link object of a record: every call goes to the object of the backend, the fields
// given are kept, and Save is recorded (in a plan: recorded instead of made).

// What the backend's link object last wrote, when it tells (NoteSavedLinkBytes).
struct SavedLink {
  bool noted = false;
  std::string bytes;
};
thread_local SavedLink t_savedLink;

class RecordedLink final : public IVELShellLink, public IVELPersistFile {
 public:
  explicit RecordedLink(IVELShellLink* link) : link_(link) {}

  VELHRESULT SetPath(const VELUnicodeChar* path) override {
    const VELHRESULT hr = link_->SetPath(path);
    if (!path) return hr;
    // The target as given, also one the link refused: a plan shows what would not be made.
    fields_.target = VELUtf16ToUtf8(path);
    refused_.clear();
    if (VEL_FAILED(hr)) refused_ = TargetRefusal(hr, VELUnicodeString(path).View().size());
    return hr;
  }
  VELHRESULT SetArguments(const VELUnicodeChar* arguments) override {
    const VELHRESULT hr = link_->SetArguments(arguments);
    if (VEL_SUCCEEDED(hr) && arguments) fields_.arguments = VELUtf16ToUtf8(arguments);
    return hr;
  }
  VELHRESULT SetIconLocation(const VELUnicodeChar* path, int index) override {
    const VELHRESULT hr = link_->SetIconLocation(path, index);
    if (VEL_SUCCEEDED(hr)) {
      fields_.iconLocation = path ? VELUtf16ToUtf8(path) : std::string();
      fields_.iconIndex = index;
    }
    return hr;
  }
  VELHRESULT SetShowCmd(int showCommand) override {
    const VELHRESULT hr = link_->SetShowCmd(showCommand);
    if (VEL_SUCCEEDED(hr)) fields_.showCommand = showCommand;
    return hr;
  }
  VELHRESULT SetDescription(const VELUnicodeChar* description) override {
    return link_->SetDescription(description);
  }
  VELHRESULT QueryPersistFile(IVELPersistFile** persist) override {
    if (!persist) return VEL_E_INVALIDARG;
    *persist = nullptr;
    if (!persist_) {
      const VELHRESULT hr = link_->QueryPersistFile(&persist_);
      if (VEL_FAILED(hr) || !persist_) {
        persist_ = nullptr;
        return VEL_FAILED(hr) ? hr : VEL_E_FAIL;
      }
    }
    ++references_;
    *persist = this;
    return VEL_S_OK;
  }

  VELHRESULT Save(const VELUnicodeChar* path, int remember) override;

  // One count for both faces, as the object of the backend has.
  unsigned long Release() override {
    const unsigned long left = --references_;
    if (left == 0) {
      if (persist_) persist_->Release();
      link_->Release();
      delete this;
    }
    return left;
  }

 private:
  ~RecordedLink() override = default;

  IVELShellLink* link_;
  IVELPersistFile* persist_ = nullptr;
  VELLinkFields fields_;
  std::string refused_;  // why the target was refused, empty when it was taken
  unsigned long references_ = 1;
};

VELHRESULT RecordedLink::Save(const VELUnicodeChar* path, int remember) {
  Recorder* active = t_active;
  if (!active || !path || !*path) return persist_->Save(path, remember);
  Recorder& r = *active;
  Suspend suspend;
  VELChange change;
  change.kind = VEL_CHANGE_WRITE_FILE;
  change.path = vel::platform::NativePath(VELUtf16ToUtf8(path));
  change.isLink = 1;
  change.link = fields_;
  change.refused = refused_;
  const std::string& file = change.path;
  auto fail = [&](VELHRESULT hr) {
    change.failed = 1;
    r.Add(std::move(change));
    return hr;
  };
  if (r.NextFails()) return fail(VEL_E_FAIL);

  if (r.Planning()) {
    // A link that refused its target would be saved without it: no shortcut to its command.
    if (!change.refused.empty()) return fail(VEL_E_FAIL);
    // Saved as the backends save: the folder must be there and may be written, and the path must
    // not be a folder.
    const int state = EntryState(r, file);
    if (state == 1 || EntryState(r, ParentOf(file)) != 1 || !PlanMayMake(r, file))
      return fail(VEL_E_FAIL);
    if (state == 0) {
      change.replaced = 1;
      std::string bytes;
      if (r.files.find(FileKey(file)) == r.files.end() && ReadBytes(file, bytes))
        change.old = bytes;
    }
    r.files[FileKey(file)] = 0;
    r.Add(std::move(change));
    return VEL_S_OK;
  }

  std::string old;
  if (ReadBytes(file, old)) {
    change.replaced = 1;
    change.old = std::move(old);
  }
  t_savedLink.noted = false;
  const VELHRESULT hr = persist_->Save(path, remember);
  if (VEL_FAILED(hr)) return fail(hr);
  std::string bytes;
  const bool noted = t_savedLink.noted;
  if (noted) {
    bytes.swap(t_savedLink.bytes);
    t_savedLink.noted = false;
  }
  if (noted || ReadBytes(file, bytes)) {
    KeepBytes(change, bytes);
    VELShellLinkInfo info;
    if (VELParseShellLink(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          info) == 0) {
      FieldsOf(info, change.readBack);
      change.hasReadBack = 1;
    }
  }
  r.Add(std::move(change));
  return hr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registry hooks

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

namespace {

// A plan's sub-keys of the key: the system's, less those the plan removed, with those it made.
std::vector<std::string> PlannedSubKeys(Recorder& r, KeyModel& key, std::vector<std::string> real) {
  std::vector<std::string> keys;
  if (key.state == KeyModel::Absent) return keys;
  if (!key.fresh) {
    for (std::string& name : real) {
      KeyModel& child = KeyOf(r, key.root, key.path + "\\" + name);
      if (child.state != KeyModel::Absent) keys.push_back(std::move(name));
    }
  }
  const std::string id = ModelId(key.root, Fold(key.path));
  for (const auto& [childId, child] : r.keys) {
    if (child.parent != id || child.state != KeyModel::Exists || !child.fresh) continue;
    bool listed = false;
    for (const std::string& name : keys) listed = listed || Fold(name) == Fold(child.name);
    if (!listed) keys.push_back(child.name);
  }
  return keys;
}

// A plan's values of the key: the system's, changed as the plan changed them, then those it added,
// in the order it added them.
void OverlayValues(Recorder& r, KeyModel& key,
                   std::vector<std::pair<std::string, std::string>>& values) {
  if (key.state == KeyModel::Absent || key.fresh) values.clear();
  if (key.state == KeyModel::Absent) return;
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<size_t> seen;  // the record's changes of the values the system has
  for (auto& [name, data] : values) {
    const ValueIndex::Value* value = key.values.Find(r, name, FoldedHash(name));
    if (!value) {
      out.emplace_back(std::move(name), std::move(data));
      continue;
    }
    seen.push_back(value->change);
    if (value->present) out.emplace_back(std::move(name), std::string(r.DataOf(value->change)));
  }
  std::sort(seen.begin(), seen.end());
  std::vector<size_t> added;
  key.values.ForEach([&](const ValueIndex::Value& value) {
    if (value.present && !std::binary_search(seen.begin(), seen.end(), value.change))
      added.push_back(value.change);
  });
  std::sort(added.begin(), added.end());
  for (size_t at : added) out.emplace_back(std::string(r.NameOf(at)), std::string(r.DataOf(at)));
  values = std::move(out);
}

}  // namespace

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

int PlannedValue(VELRootKey root, const char* name, const char** value) {
  std::string_view keyText, valueName;
  Recorder* active = t_active;
  if (!active || !SplitName(name, keyText, valueName)) return -1;
  Suspend suspend;
  KeyModel& key = KeyOf(*active, root, keyText);
  thread_local std::string answer;
  const int known = KnownValue(*active, key, valueName, FoldedHash(valueName), answer);
  if (known == 1 && value) *value = answer.c_str();
  return known;
}

int PlannedKeyOpen(VELRootKey root, const std::string& keyPath, int open) {
  Recorder* active = t_active;
  if (!active || Levels(keyPath).empty()) return open;
  Suspend suspend;
  KeyModel& key = KeyOf(*active, root, keyPath);
  if (key.state == KeyModel::Unknown) key.state = open ? KeyModel::Exists : KeyModel::Absent;
  return key.state == KeyModel::Exists ? 1 : 0;
}

void PlannedValues(VELRootKey root, const std::string& keyPath,
                   std::vector<std::pair<std::string, std::string>>& values) {
  Recorder* active = t_active;
  if (!active || Levels(keyPath).empty()) return;
  Suspend suspend;
  OverlayValues(*active, KeyOf(*active, root, keyPath), values);
}

void PlannedKeys(VELRootKey root, const std::string& keyPath, std::vector<std::string>& keys) {
  Recorder* active = t_active;
  if (!active || Levels(keyPath).empty()) return;
  Suspend suspend;
  KeyModel& key = KeyOf(*active, root, keyPath);
  keys = PlannedSubKeys(*active, key, std::move(keys));
}

// ---------------------------------------------------------------------------------------------
// File hooks

int RecordedMakeFolder(const std::string& path, const std::function<int()>& make) {
  Recorder& r = *t_active;
  Suspend suspend;
  if (EntryState(r, path) != -1) {
    if (!r.Planning()) return make();
    errno = EEXIST;
    return -1;
  }
  VELChange change;
  change.kind = VEL_CHANGE_MAKE_FOLDER;
  change.path = path;
  int code = 0;
  if (r.NextFails()) {
    code = EACCES;
  } else if (r.Planning()) {
    if (EntryState(r, ParentOf(path)) != 1) {
      code = ENOENT;
    } else if (!MayMake(path)) {
      code = EACCES;
    }
  } else if (make() != 0) {
    code = errno ? errno : EACCES;
    // Made meanwhile by someone else: no change of ours, and no failure.
    if (code == EEXIST) {
      errno = code;
      return -1;
    }
  }
  if (code != 0) {
    change.failed = 1;
    r.Add(std::move(change));
    errno = code;
    return -1;
  }
  if (r.Planning()) r.files[FileKey(path)] = 1;
  r.Add(std::move(change));
  return 0;
}

bool RecordedRemoveFolder(const std::string& path, const std::function<bool()>& remove) {
  Recorder& r = *t_active;
  Suspend suspend;
  if (EntryState(r, path) != 1) return r.Planning() ? false : remove();
  // A folder that holds something stays: no change.
  if (r.Planning() && PlannedFolderHoldsEntries(r, path)) return false;
  VELChange change;
  change.kind = VEL_CHANGE_REMOVE_FOLDER;
  change.path = path;
  bool failed = r.NextFails();
  if (!failed) {
    if (r.Planning()) {
      failed = !MayMake(path);
    } else if (!remove()) {
      std::vector<std::string> names;
      if (vel::platform::ListDirectory(path, names) && !names.empty()) return false;
      failed = true;
    }
  }
  if (failed) {
    change.failed = 1;
    r.Add(std::move(change));
    return false;
  }
  if (r.Planning()) r.files[FileKey(path)] = -1;
  r.Add(std::move(change));
  return true;
}

bool RecordedDeleteFile(const std::string& path, const std::function<bool()>& remove) {
  Recorder& r = *t_active;
  Suspend suspend;
  if (EntryState(r, path) != 0) return r.Planning() ? false : remove();
  VELChange change;
  change.kind = VEL_CHANGE_DELETE_FILE;
  change.path = path;
  std::string bytes;
  if ((!r.Planning() || r.files.find(FileKey(path)) == r.files.end()) && ReadBytes(path, bytes)) {
    change.replaced = 1;
    KeepBytes(change, bytes);
    change.old = std::move(bytes);
  }
  const bool failed = r.NextFails() || (r.Planning() ? !MayMake(path) : !remove());
  if (failed) {
    change.failed = 1;
    r.Add(std::move(change));
    return false;
  }
  if (r.Planning()) r.files[FileKey(path)] = -1;
  r.Add(std::move(change));
  return true;
}

bool RecordedMakeFolders(const std::string& path, const std::function<bool()>& make) {
  Recorder& r = *t_active;
  Suspend suspend;
  // The missing levels, innermost first, up to the first that is there.
  std::vector<std::string> missing;
  for (std::string level = path; EntryState(r, level) != 1;) {
    missing.push_back(level);
    const std::string parent = ParentOf(level);
    if (parent == level) break;
    level = parent;
  }
  if (missing.empty()) return r.Planning() ? true : make();
  auto failed = [&](const std::string& level) {
    VELChange change;
    change.kind = VEL_CHANGE_MAKE_FOLDER;
    change.path = level;
    change.failed = 1;
    r.Add(std::move(change));
    return false;
  };
  if (r.NextFails()) return failed(missing.back());
  if (r.Planning()) {
    const std::string& outermost = missing.back();
    if (EntryState(r, ParentOf(outermost)) != 1 || !MayMake(outermost))
      return failed(outermost);
  } else {
    make();
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (!r.Planning() && !vel::platform::IsDirectory(*level)) return failed(*level);
    VELChange change;
    change.kind = VEL_CHANGE_MAKE_FOLDER;
    change.path = *level;
    if (r.Planning()) r.files[FileKey(*level)] = 1;
    r.Add(std::move(change));
  }
  return true;
}

bool RecordedSaveFile(const std::string& path, const std::string& before,
                      const std::string& content, int* error, const std::function<bool()>& save) {
  Recorder& r = *t_active;
  Suspend suspend;
  VELChange change;
  change.kind = VEL_CHANGE_WRITE_FILE;
  change.path = path;
  change.replaced = 1;
  change.old = before;
  KeepBytes(change, content);
  if (r.NextFails() || (!r.Planning() && !save())) {
    if (error && *error == 0) *error = EIO;
    change.failed = 1;
    r.Add(std::move(change));
    return false;
  }
  r.Add(std::move(change));
  return true;
}

bool PlannedEntry(const std::string& path, int& exists) {
  Recorder* active = t_active;
  if (!active) return false;
  Suspend suspend;
  for (std::string p = path;;) {
    auto it = active->files.find(FileKey(p));
    if (it != active->files.end() && (p == path || it->second == -1)) {
      exists = p == path ? it->second : -1;
      return true;
    }
    const std::string parent = ParentOf(p);
    if (parent == p) return false;
    p = parent;
  }
}

void* PlannedDirectoryHandle() {
  static int planned = 0;
  return &planned;
}

IVELShellLink* RecordedShellLink(IVELShellLink* link) { return new RecordedLink(link); }

void NoteSavedLinkBytes(std::string&& bytes) {
  t_savedLink.bytes = std::move(bytes);
  t_savedLink.noted = true;
}

}  // namespace vel::changes

// ---------------------------------------------------------------------------------------------
// VELChangeRecord

struct VELChangeRecord::Impl {
  vel::changes::Recorder recorder;
};

namespace {

using vel::changes::FileKey;
using vel::changes::Fold;
using vel::changes::FoldedHash;
using vel::changes::ReadBytes;
using vel::changes::Recorder;
using vel::changes::RootName;
using vel::changes::Suspend;

const char* PutIn(VELRootKey root, const std::string& name, const std::string& data) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMPutEnv(name.c_str(), data.c_str(), nullptr)
                                        : MVPutEnv(name.c_str(), data.c_str());
}
int DeleteIn(VELRootKey root, const std::string& name) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMDelEnv(name.c_str(), nullptr)
                                        : MVDelEnv(name.c_str());
}
int ClearIn(VELRootKey root, const std::string& path) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMClrEnv(path.c_str(), nullptr)
                                        : MVClrEnv(path.c_str());
}
// The value's data: 1 and data when it is there, 0 when it is not.
// The value's data: 1 and data when it is there, 0 when it is not, -1 when the store cannot be
// read.
int ValueIn(VELRootKey root, const std::string& name, std::string& data) {
  const char* found = nullptr;
  switch (VELRegistryRead(root, name.c_str(), &found)) {
    case VEL_REGISTRY_FOUND:
      data = found ? found : "";
      return 1;
    case VEL_REGISTRY_ABSENT:
      return 0;
    default:
      return -1;
  }
}

std::string EntryName(const VELChange& change) { return change.key + "\\" + change.name; }

bool KeyIsEmpty(VELRootKey root, const std::string& path) {
  VELRegistry key(root, path.c_str());
  char name[512], data[16];
  return key.Enum(name, sizeof name, data, sizeof data, 0) == 0 &&
         VELRegistry(root, path.c_str()).EnumKey(name, sizeof name) == 0;
}

bool Restored(VELRootKey root, const std::string& name, int present, const std::string& data) {
  std::string found;
  const int there = ValueIn(root, name, found);
  return present ? there == 1 && found == data : there == 0;
}

// The file operations of the undoing: below the shell folders, as the core's own calls make them
// there (never through a link); elsewhere as the platform makes them.
bool RemoveFolderAt(const std::string& path) {
  vel::platform::ShellPath below;
  return vel::platform::FindShellPath(path, below) ? vel::platform::RemoveDirectoryBelow(below)
                                                   : vel::platform::RemoveDirectory(path);
}
bool MakeFolderAt(const std::string& path) {
  vel::platform::ShellPath below;
  return (vel::platform::FindShellPath(path, below) ? vel::platform::MakeDirectoryBelow(below)
                                                    : vel::platform::MakeDirectory(path)) == 0;
}
bool DeleteFileAt(const std::string& path) {
  vel::platform::ShellPath below;
  return vel::platform::FindShellPath(path, below) ? vel::platform::DeleteFileBelow(below)
                                                   : vel::platform::DeleteFile(path);
}
bool WriteFileAt(const std::string& path, const std::string& bytes, int* error) {
  vel::platform::ShellPath below;
  return vel::platform::FindShellPath(path, below)
             ? vel::platform::WriteFileBelow(below, bytes, error)
             : vel::platform::ReplaceFile(path, bytes, error);
}

// Takes one change back; true when what it replaced is there again.
bool UndoChange(const VELChange& c) {
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE: {
      const std::string name = EntryName(c);
      if (c.replaced) {
        PutIn(c.root, name, c.old);
      } else {
        DeleteIn(c.root, name);
      }
      return Restored(c.root, name, c.replaced, c.old);
    }
    case VEL_CHANGE_DELETE_VALUE: {
      const std::string name = EntryName(c);
      PutIn(c.root, name, c.old);
      return Restored(c.root, name, 1, c.old);
    }
    case VEL_CHANGE_MAKE_KEY:
      if (!VELRegistry(c.root, c.key.c_str()).IsOpen()) return true;
      // Only an empty key goes: whatever someone else put into it stays.
      return KeyIsEmpty(c.root, c.key) && ClearIn(c.root, c.key) == 1;
    case VEL_CHANGE_REMOVE_KEY: {
      bool ok = true;
      for (const auto& [name, data] : c.values) {
        PutIn(c.root, c.key + "\\" + name, data);
        ok = ok && Restored(c.root, c.key + "\\" + name, 1, data);
      }
      if (c.values.empty()) {
        // A key is made with a value: the unnamed one, removed again at once.
        PutIn(c.root, c.key + "\\", "");
        DeleteIn(c.root, c.key + "\\");
      }
      return ok && VELRegistry(c.root, c.key.c_str()).IsOpen();
    }
    case VEL_CHANGE_MAKE_FOLDER:
      if (!vel::platform::IsDirectory(c.path)) return true;
      return RemoveFolderAt(c.path);
    case VEL_CHANGE_REMOVE_FOLDER:
      return vel::platform::IsDirectory(c.path) || MakeFolderAt(c.path);
    case VEL_CHANGE_WRITE_FILE: {
      int error = 0;
      if (c.replaced) return WriteFileAt(c.path, c.old, &error);
      return vel::platform::Access(c.path, 0) != 0 || DeleteFileAt(c.path);
    }
    case VEL_CHANGE_DELETE_FILE: {
      int error = 0;
      return !c.replaced || WriteFileAt(c.path, c.old, &error);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Text form

using Json = nlohmann::json;

const char* OpName(VELChangeKind kind) {
  switch (kind) {
    case VEL_CHANGE_SET_VALUE:
      return "set-value";
    case VEL_CHANGE_DELETE_VALUE:
      return "delete-value";
    case VEL_CHANGE_MAKE_KEY:
      return "make-key";
    case VEL_CHANGE_REMOVE_KEY:
      return "remove-key";
    case VEL_CHANGE_MAKE_FOLDER:
      return "make-folder";
    case VEL_CHANGE_REMOVE_FOLDER:
      return "remove-folder";
    case VEL_CHANGE_WRITE_FILE:
      return "write-file";
    case VEL_CHANGE_DELETE_FILE:
      return "delete-file";
  }
  return "";
}

bool KindOf(const std::string& op, VELChangeKind& kind) {
  for (VELChangeKind k : {VEL_CHANGE_SET_VALUE, VEL_CHANGE_DELETE_VALUE, VEL_CHANGE_MAKE_KEY,
                          VEL_CHANGE_REMOVE_KEY, VEL_CHANGE_MAKE_FOLDER, VEL_CHANGE_REMOVE_FOLDER,
                          VEL_CHANGE_WRITE_FILE, VEL_CHANGE_DELETE_FILE}) {
    if (op == OpName(k)) {
      kind = k;
      return true;
    }
  }
  return false;
}

bool IsRegistryChange(VELChangeKind kind) {
  return kind == VEL_CHANGE_SET_VALUE || kind == VEL_CHANGE_DELETE_VALUE ||
         kind == VEL_CHANGE_MAKE_KEY || kind == VEL_CHANGE_REMOVE_KEY;
}

Json LinkJson(const VELLinkFields& f) {
  return Json{{"target", f.target},
              {"arguments", f.arguments},
              {"icon", f.iconLocation},
              {"iconIndex", f.iconIndex},
              {"showCommand", f.showCommand}};
}

// With replaced unset, without what the change replaced (a kept record has no use for it).
Json ChangeJson(const VELChange& c, bool replaced) {
  Json j;
  j["op"] = OpName(c.kind);
  if (c.failed) j["failed"] = true;
  if (IsRegistryChange(c.kind)) {
    j["root"] = RootName(c.root);
    j["key"] = c.key;
  } else {
    j["path"] = c.path;
  }
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE:
      j["name"] = c.name;
      // A value set of a kept record's compact text is known by its digest only.
      if (c.digest.empty()) {
        j["data"] = c.data;
      } else {
        j["digest"] = c.digest;
      }
      if (c.replaced && replaced) j["replaced"] = c.old;
      break;
    case VEL_CHANGE_DELETE_VALUE:
      j["name"] = c.name;
      if (replaced) j["replaced"] = c.old;
      break;
    case VEL_CHANGE_REMOVE_KEY: {
      Json values = Json::array();
      for (const auto& [name, data] : c.values) values.push_back(Json::array({name, data}));
      j["values"] = std::move(values);
      break;
    }
    case VEL_CHANGE_WRITE_FILE:
    case VEL_CHANGE_DELETE_FILE:
      if (c.kind == VEL_CHANGE_WRITE_FILE) j["replaced"] = c.replaced != 0;
      if (c.size >= 0) j["size"] = c.size;
      if (!c.digest.empty()) j["digest"] = c.digest;
      if (c.isLink) j["link"] = LinkJson(c.link);
      if (c.hasReadBack) j["readBack"] = LinkJson(c.readBack);
      if (!c.refused.empty()) j["refused"] = c.refused;
      break;
    default:
      break;
  }
  return j;
}

bool Text(const Json& j, const char* name, std::string& out, bool required) {
  auto it = j.find(name);
  if (it == j.end()) return !required;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool IsDigest(std::string_view text) {
  if (text.size() != 24 || text.substr(0, 8) != "fnv1a64:") return false;
  return text.find_first_not_of("0123456789abcdef", 8) == std::string_view::npos;
}

bool Number(const Json& j, const char* name, long long& out) {
  auto it = j.find(name);
  if (it == j.end()) return true;
  if (!it->is_number_integer()) return false;
  out = it->get<long long>();
  return true;
}

bool LinkFrom(const Json& j, VELLinkFields& f) {
  if (!j.is_object()) return false;
  long long index = 0, show = 0;
  if (!Text(j, "target", f.target, false) || !Text(j, "arguments", f.arguments, false) ||
      !Text(j, "icon", f.iconLocation, false) || !Number(j, "iconIndex", index) ||
      !Number(j, "showCommand", show))
    return false;
  f.iconIndex = static_cast<int>(index);
  f.showCommand = static_cast<int>(show);
  return true;
}

bool ChangeFrom(const Json& j, VELChange& c) {
  if (!j.is_object()) return false;
  std::string op;
  if (!Text(j, "op", op, true) || !KindOf(op, c.kind)) return false;
  auto failed = j.find("failed");
  if (failed != j.end()) {
    if (!failed->is_boolean()) return false;
    c.failed = failed->get<bool>() ? 1 : 0;
  }
  if (IsRegistryChange(c.kind)) {
    std::string root;
    if (!Text(j, "root", root, true) || !Text(j, "key", c.key, true)) return false;
    if (root == "HKEY_LOCAL_MACHINE") {
      c.root = VEL_HKEY_LOCAL_MACHINE;
    } else if (root == "HKEY_CURRENT_USER") {
      c.root = VEL_HKEY_CURRENT_USER;
    } else {
      return false;
    }
  } else if (!Text(j, "path", c.path, true)) {
    return false;
  }
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE:
    case VEL_CHANGE_DELETE_VALUE: {
      if (!Text(j, "name", c.name, true)) return false;
      if (c.kind == VEL_CHANGE_SET_VALUE) {
        // The data, or for a value set of a kept record, the digest of the data.
        if (!Text(j, "digest", c.digest, false)) return false;
        if (c.digest.empty() ? !Text(j, "data", c.data, true) : !IsDigest(c.digest)) return false;
      }
      if (j.contains("replaced")) {
        if (!Text(j, "replaced", c.old, true)) return false;
        c.replaced = 1;
      }
      return true;
    }
    case VEL_CHANGE_REMOVE_KEY: {
      auto values = j.find("values");
      if (values == j.end()) return true;
      if (!values->is_array()) return false;
      for (const Json& pair : *values) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          return false;
        c.values.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
      return true;
    }
    case VEL_CHANGE_WRITE_FILE:
    case VEL_CHANGE_DELETE_FILE: {
      auto replaced = j.find("replaced");
      if (replaced != j.end()) {
        if (!replaced->is_boolean()) return false;
        c.replaced = replaced->get<bool>() ? 1 : 0;
      }
      if (!Number(j, "size", c.size) || !Text(j, "digest", c.digest, false)) return false;
      auto link = j.find("link");
      if (link != j.end()) {
        if (!LinkFrom(*link, c.link)) return false;
        c.isLink = 1;
      }
      auto readBack = j.find("readBack");
      if (readBack != j.end()) {
        if (!LinkFrom(*readBack, c.readBack)) return false;
        c.hasReadBack = 1;
      }
      return Text(j, "refused", c.refused, false);
    }
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------------------------
// Replay

// The item a change is about: a value (scope, folded key and name), a key, or a path.
std::string ItemOf(const VELChange& c) {
  switch (c.kind) {
    case VEL_CHANGE_SET_VALUE:
    case VEL_CHANGE_DELETE_VALUE:
      return std::string("v") + (c.root == VEL_HKEY_LOCAL_MACHINE ? 'M' : 'U') + Fold(c.key) +
             '\n' + Fold(c.name);
    case VEL_CHANGE_MAKE_KEY:
    case VEL_CHANGE_REMOVE_KEY:
      return std::string("k") + (c.root == VEL_HKEY_LOCAL_MACHINE ? 'M' : 'U') + Fold(c.key);
    default:
      return "p" + FileKey(c.path);
  }
}

// The changes that made something and are the last of their item, newest first.
std::vector<const VELChange*> LastChanges(const std::vector<VELChange>& changes) {
  std::vector<const VELChange*> last;
  std::unordered_map<std::string, bool> seen;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->failed) continue;
    if (!seen.emplace(ItemOf(*it), true).second) continue;
    last.push_back(&*it);
  }
  return last;
}

// The fields a shortcut is compared by: what its file held when it was saved, or else what it
// was given.
const VELLinkFields& MadeFields(const VELChange& c) { return c.hasReadBack ? c.readBack : c.link; }

std::string FieldDifference(const VELLinkFields& made, const VELLinkFields& found) {
  std::string detail;
  auto add = [&](const char* what, const std::string& a, const std::string& b) {
    if (a == b) return;
    if (!detail.empty()) detail += "; ";
    detail += std::string(what) + " \"" + b + "\" instead of \"" + a + "\"";
  };
  add("target", made.target, found.target);
  add("arguments", made.arguments, found.arguments);
  add("icon", made.iconLocation, found.iconLocation);
  if (made.iconIndex != found.iconIndex) {
    if (!detail.empty()) detail += "; ";
    detail += "icon index " + std::to_string(found.iconIndex) + " instead of " +
              std::to_string(made.iconIndex);
  }
  return detail;
}

}  // namespace

VELChangeRecord::VELChangeRecord(Mode mode) : impl_(std::make_unique<Impl>()) {
  impl_->recorder.mode = mode;
}

VELChangeRecord::~VELChangeRecord() { Stop(); }

VELChangeRecord::Mode VELChangeRecord::GetMode() const { return impl_->recorder.mode; }

void VELChangeRecord::Start() {
  Recorder& r = impl_->recorder;
  if (r.active) return;
  r.hidden = vel::changes::t_active;
  r.active = true;
  r.lastKey = nullptr;
  vel::changes::t_active = &r;
  vel::changes::t_planning = r.Planning();
}

void VELChangeRecord::Stop() {
  Recorder& r = impl_->recorder;
  if (!r.active) return;
  r.active = false;
  if (vel::changes::t_active == &r) {
    vel::changes::t_active = r.hidden;
  } else {
    // Stopped under a record started later: that one now hides the record this one hid.
    for (Recorder* a = vel::changes::t_active; a; a = a->hidden) {
      if (a->hidden == &r) {
        a->hidden = r.hidden;
        break;
      }
    }
  }
  vel::changes::t_planning = vel::changes::t_active && vel::changes::t_active->Planning();
  r.hidden = nullptr;
}

int VELChangeRecord::IsActive() const { return impl_->recorder.active ? 1 : 0; }

const std::vector<VELChange>& VELChangeRecord::Changes() const { return impl_->recorder.Changes(); }

void VELChangeRecord::ForEach(int newestFirst, void (*visit)(void* context, const VELChange& change),
                              void* context) const {
  const vel::changes::Recorder& r = impl_->recorder;
  if (r.viewValid && r.view.size() == r.order.size()) {
    // The list is built already.
    const size_t n = r.view.size();
    for (size_t i = 0; i < n; ++i) visit(context, r.view[newestFirst ? n - 1 - i : i]);
    return;
  }
  // A value set is built into the one object, its strings keeping their room from one to the
  // next; any other change is given as the record holds it.
  VELChange set;
  const size_t n = r.order.size();
  for (size_t i = 0; i < n; ++i) {
    const size_t at = newestFirst ? n - 1 - i : i;
    const uint32_t entry = r.order[at];
    if (!(entry & vel::changes::Recorder::kCompact)) {
      visit(context, r.others[entry]);
      continue;
    }
    const auto& c = r.sets[entry & ~vel::changes::Recorder::kCompact];
    set.kind = c.deleted ? VEL_CHANGE_DELETE_VALUE : VEL_CHANGE_SET_VALUE;
    set.root = c.Root();
    set.key.assign(r.keyPaths[c.key]);
    set.name.assign(r.texts.View(c.nameAt, c.nameSize));
    set.data.assign(r.texts.View(c.dataAt, c.dataSize));
    set.replaced = c.replaced() ? 1 : 0;
    if (c.replaced()) {
      set.old.assign(r.OldOf(c));
    } else {
      set.old.clear();
    }
    if (c.digested) {
      static const char digits[] = "0123456789abcdef";
      set.digest.assign("fnv1a64:");
      for (int shift = 60; shift >= 0; shift -= 4) set.digest.push_back(digits[(c.dataAt >> shift) & 0xF]);
    } else {
      set.digest.clear();
    }
    visit(context, set);
  }
}

int VELChangeRecord::FailedCount() const { return impl_->recorder.failed; }

#ifdef KT4_TEST_HOOKS
struct VELChangeRecordTestAccess {
  static void FailChange(VELChangeRecord& record, int n) {
    record.impl_->recorder.failAt = n > 0 ? n : 0;
  }
};

void VELTestFailChange(VELChangeRecord& record, int n) {
  VELChangeRecordTestAccess::FailChange(record, n);
}
#endif

void VELChangeRecord::KeepDigests(int on) { impl_->recorder.digests = on != 0; }

void VELChangeRecord::Add(const VELChange& change) {
  VELChange copy = change;
  impl_->recorder.Add(std::move(copy));
}

void VELChangeRecord::Append(const VELChangeRecord& other) {
  const Recorder& from = other.impl_->recorder;
  for (size_t at = 0; at < from.order.size(); ++at) impl_->recorder.AddFrom(from, at);
}

void VELChangeRecord::Compact() {
  Recorder& r = impl_->recorder;
  // Newest first: a change is kept when it is the first of its item met.
  std::unordered_map<std::string, bool> seen;
  std::vector<uint32_t> kept;
  for (size_t at = r.order.size(); at-- > 0;) {
    bool keep = false;
    r.WithChange(
        at, [&](const VELChange& c) { keep = !c.failed && seen.emplace(ItemOf(c), true).second; });
    if (keep) kept.push_back(r.order[at]);
  }
  r.order.assign(kept.rbegin(), kept.rend());
  r.failed = 0;
  r.view.clear();
  r.viewValid = false;
  r.keys.clear();
  r.files.clear();
  r.lastKey = nullptr;
}

namespace {

// The items (ItemOf) of a record's changes, by the hash of their names, for the question whether
// the record changes an item too; a match of hashes is compared.
class ItemIndex {
 public:
  explicit ItemIndex(const vel::changes::Recorder& record) : record_(record) {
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
  const vel::changes::Recorder& record_;
  std::vector<std::pair<uint64_t, uint32_t>> items_;
};

}  // namespace

void VELChangeRecord::Supersede(const VELChangeRecord& later) {
  Recorder& r = impl_->recorder;
  const ItemIndex items(later.impl_->recorder);
  std::vector<uint32_t> kept;
  for (size_t at = 0; at < r.order.size(); ++at) {
    bool failed = false;
    std::string item;
    r.WithChange(at, [&](const VELChange& c) {
      failed = c.failed != 0;
      if (!failed) item = ItemOf(c);
    });
    if (failed) continue;
    if (!items.Holds(item)) kept.push_back(r.order[at]);
  }
  r.order = std::move(kept);
  r.failed = 0;
  r.view.clear();
  r.viewValid = false;
  r.keys.clear();
  r.files.clear();
  r.lastKey = nullptr;
}

int VELChangeRecord::Undo() {
  Recorder& r = impl_->recorder;
  if (r.Planning()) return 0;  // nothing was made
  Suspend suspend;
  int left = 0;
  const std::vector<VELChange>& changes = r.Changes();
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (!it->failed && !UndoChange(*it)) ++left;
  }
  return left;
}

int VELChangeRecord::UndoFiles() {
  Recorder& r = impl_->recorder;
  if (r.Planning()) return 0;
  Suspend suspend;
  int left = 0;
  const std::vector<VELChange>& changes = r.Changes();
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (!it->failed && !IsRegistryChange(it->kind) && !UndoChange(*it)) ++left;
  }
  return left;
}

void VELChangeRecord::ForEachJson(int made, void (*sink)(void*, const char*, size_t),
                                  void* context) const {
  const Recorder& r = impl_->recorder;
  std::string text;
  for (size_t at = 0; at < r.order.size(); ++at) {
    r.WithChange(at, [&](const VELChange& c) {
      if (made && c.failed) return;
      // Texts that are not UTF-8 (never made by the core, which converts) get U+FFFD.
      text = ChangeJson(c, made < 2).dump(-1, ' ', false, Json::error_handler_t::replace);
      sink(context, text.data(), text.size());
    });
  }
}

std::string VELChangeRecord::ToJson(int made) const {
  std::string text = "[";
  ForEachJson(
      made,
      [](void* context, const char* json, size_t size) {
        std::string& out = *static_cast<std::string*>(context);
        if (out.size() > 1) out.push_back(',');
        out.append(json, size);
      },
      &text);
  text.push_back(']');
  return text;
}

int VELChangeRecord::FromJson(const std::string& text, VELChangeRecord& record) {
  // Each change is taken into the record as soon as it is read, and dropped from the parse, so
  // that reading a large record never holds it twice; a text that turns out not to be a record
  // takes them out again.
  Recorder& r = record.impl_->recorder;
  const size_t order = r.order.size(), others = r.others.size(), sets = r.sets.size();
  const size_t olds = r.olds.size();
  const int failed = r.failed;
  bool bad = false;
  const Json::parser_callback_t take = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth != 1 || event != Json::parse_event_t::object_end) return true;
    VELChange c;
    if (!ChangeFrom(parsed, c)) {
      bad = true;
    } else if (c.kind == VEL_CHANGE_SET_VALUE && !c.failed && c.digest.empty()) {
      // Value sets, the bulk of a kept record, are kept compact as a run keeps them.
      r.AddSet(c.root, c.key, c.name, c.data, c.replaced ? &c.old : nullptr);
    } else {
      r.Add(std::move(c));
    }
    return false;
  };
  const Json doc = Json::parse(text, take, false);
  // What is left is what was not a change: an array holds nothing else.
  if (!bad && !doc.is_discarded() && doc.is_array() && doc.empty()) return 0;
  r.order.resize(order);
  r.others.resize(others);
  r.sets.resize(sets);
  r.olds.resize(olds);
  r.failed = failed;
  r.viewValid = false;
  return -1;
}

namespace {

// The fields of a kept record's line: a byte below 0x20, 0x7F and '%' as '%' and two hex digits,
// so that no name or key breaks its line or its fields.
// Whether any of the eight bytes of word is a control character (below 0x20, or 0x7F) or '%':
// the bytes AppendEscaped escapes. Bytes above 0x7F never count.
bool AnyEscaped(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t below = (word - 0x20 * kOnes) & ~word & kHigh;  // a byte below 0x20
  return (below | zeroByte(word ^ (0x25 * kOnes)) | zeroByte(word ^ (0x7F * kOnes))) != 0;
}

void AppendEscaped(std::string& out, std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  // Names and key paths seldom hold a byte to escape: eight bytes are tested at a time, and a
  // text without any goes in at once.
  size_t start = 0;
  for (; start + 8 <= text.size(); start += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + start, sizeof word);
    if (AnyEscaped(word)) break;
  }
  if (start + 8 > text.size()) {
    uint64_t word = 0x4141414141414141ULL;  // "A" in the bytes past the end
    // An empty text may have no storage at all: nothing to copy then.
    if (start < text.size()) std::memcpy(&word, text.data() + start, text.size() - start);
    if (!AnyEscaped(word)) {
      out.append(text);
      return;
    }
  }
  size_t plain = 0;  // where the bytes not yet appended start
  for (size_t i = start; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // One test for the common byte: printable ASCII but '%' and 0x7F, or any byte of UTF-8 above.
    if (static_cast<unsigned char>(c - 0x20) < 0x5F && c != '%') continue;
    if (c >= 0x80) continue;
    // A run of bytes that need no escape goes in at once.
    out.append(text.data() + plain, i - plain);
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// 16 lowercase hex digits, as the digest's text ends.
bool ParseDigest(std::string_view text, uint64_t& digest) {
  if (text.size() != 16) return false;
  digest = 0;
  for (const char c : text) {
    const int d = HexDigit(c);
    if (d < 0 || (c >= 'A' && c <= 'F')) return false;
    digest = digest << 4 | static_cast<uint64_t>(d);
  }
  return true;
}

}  // namespace

void VELChangeRecord::ForEachKeptLine(void (*sink)(void*, const char*, size_t),
                                      void* context) const {
  const Recorder& r = impl_->recorder;
  // "000102...ff": the two hex digits of each byte.
  static const struct HexPairs {
    char text[513];
    HexPairs() {
      static const char digits[] = "0123456789abcdef";
      for (int b = 0; b < 256; ++b) {
        text[2 * b] = digits[b >> 4];
        text[2 * b + 1] = digits[b & 0xF];
      }
      text[512] = 0;
    }
  } hexPairs;
  const char* const pairs = hexPairs.text;
  // Lines are handed on some kilobytes at a time, not one by one.
  constexpr size_t kPiece = 16384;
  std::string text;
  text.reserve(kPiece + 512);
  auto flush = [&](size_t above) {
    if (text.size() <= above) return;
    sink(context, text.data(), text.size());
    text.clear();
  };
  bool keyed = false;
  VELRootKey lastRoot = VEL_HKEY_CURRENT_USER;
  std::string_view lastKey;
  // A value set: the key line when the key is another than the last one's, then its own line.
  // The key paths of the compact sets are the record's own, one string a key: the same string
  // is the same key, without comparing its text.
  auto set = [&](VELRootKey root, std::string_view key, std::string_view name, uint64_t digest) {
    const bool same = keyed && root == lastRoot &&
                      ((key.data() == lastKey.data() && key.size() == lastKey.size()) ||
                       key == lastKey);
    if (!same) {
      text += "K\t";
      text += RootName(root);
      text.push_back('\t');
      AppendEscaped(text, key);
      text.push_back('\n');
      keyed = true;
      lastRoot = root;
      lastKey = key;
    }
    text.push_back('V');
    text.push_back('\t');
    AppendEscaped(text, name);
    // The digest's 16 hex digits two at a time.
    char tail[18];
    tail[0] = '\t';
    for (int i = 0; i < 8; ++i)
      std::memcpy(tail + 1 + 2 * i, pairs + 2 * ((digest >> (56 - 8 * i)) & 0xFF), 2);
    tail[17] = '\n';
    text.append(tail, sizeof tail);
    flush(kPiece);
  };
  for (size_t at = 0; at < r.order.size(); ++at) {
    const uint32_t entry = r.order[at];
    if (entry & Recorder::kCompact) {
      const Recorder::CompactSet& c = r.sets[entry & ~Recorder::kCompact];
      if (c.deleted) {
        // A removal is kept as its JSON object, as one held whole.
        r.WithChange(at, [&](const VELChange& d) {
          text += ChangeJson(d, false).dump(-1, ' ', false, Json::error_handler_t::replace);
          text.push_back('\n');
        });
        flush(kPiece);
        continue;
      }
      set(c.Root(), r.keyPaths[c.key], r.texts.View(c.nameAt, c.nameSize),
          c.digested ? c.dataAt : vel::changes::Fnv1a(r.texts.View(c.dataAt, c.dataSize)));
      continue;
    }
    const VELChange& c = r.others[entry];
    if (c.failed) continue;
    uint64_t digest = 0;
    if (c.kind == VEL_CHANGE_SET_VALUE &&
        (c.digest.empty() ? (digest = vel::changes::Fnv1a(c.data), true)
                          : ParseDigest(std::string_view(c.digest).substr(8), digest))) {
      set(c.root, c.key, c.name, digest);
      continue;
    }
    // Texts that are not UTF-8 (never made by the core, which converts) get U+FFFD.
    text += ChangeJson(c, false).dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    flush(kPiece);
  }
  flush(0);
}

int VELChangeRecord::FromKeptText(std::string_view text, VELChangeRecord& record) {
  return FromKeptTextInto(text, record, nullptr);
}

int VELChangeRecord::FromKeptText(std::string_view text, VELChangeRecord& record,
                                  const VELChangeRecord& later) {
  const ItemIndex items(later.impl_->recorder);
  return FromKeptTextInto(text, record, &items);
}

int VELChangeRecord::FromKeptTextInto(std::string_view text, VELChangeRecord& record,
                                      const void* supersededBy) {
  const ItemIndex* later = static_cast<const ItemIndex*>(supersededBy);
  // Whether a change read is one that Supersede(later) drops: one that failed, or whose item
  // later changes too.
  auto superseded = [&](const VELChange& c) {
    return later && (c.failed || later->Holds(ItemOf(c)));
  };
  Recorder& r = record.impl_->recorder;
  const size_t order = r.order.size(), others = r.others.size(), sets = r.sets.size();
  const size_t keyPaths = r.keyPaths.size(), olds = r.olds.size();
  const int failed = r.failed;
  bool keyed = false, bad = false;
  VELRootKey root = VEL_HKEY_CURRENT_USER;
  uint32_t key = 0;
  std::string field, name;
  for (size_t at = 0; at < text.size() && !bad;) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] == '{') {
      VELChange c;
      const Json j = Json::parse(line, nullptr, false);
      if (j.is_discarded() || !ChangeFrom(j, c)) {
        bad = true;
      } else if (superseded(c)) {
        // Read, checked, and left out.
      } else if (c.kind == VEL_CHANGE_SET_VALUE && !c.failed && c.digest.empty()) {
        r.AddSet(c.root, c.key, c.name, c.data, nullptr);
      } else {
        r.Add(std::move(c));
      }
      continue;
    }
    const size_t tab = line.find('\t', 2);
    if (line.size() < 2 || line[1] != '\t' || tab == std::string_view::npos ||
        line.find('\t', tab + 1) != std::string_view::npos) {
      bad = true;
    } else if (line[0] == 'K') {
      const std::string_view rootName = line.substr(2, tab - 2);
      if (rootName == "HKEY_LOCAL_MACHINE") {
        root = VEL_HKEY_LOCAL_MACHINE;
      } else if (rootName == "HKEY_CURRENT_USER") {
        root = VEL_HKEY_CURRENT_USER;
      } else {
        bad = true;
      }
      if (!bad && Unescape(line.substr(tab + 1), field) && !field.empty()) {
        key = r.PathIndex(field);
        keyed = true;
      } else {
        bad = true;
      }
    } else if (line[0] == 'V' && keyed) {
      uint64_t digest = 0;
      if (Unescape(line.substr(2, tab - 2), name) && ParseDigest(line.substr(tab + 1), digest)) {
        if (later) {
          VELChange c;
          c.kind = VEL_CHANGE_SET_VALUE;
          c.root = root;
          c.key = r.keyPaths[key];
          c.name = name;
          if (superseded(c)) continue;
        }
        r.AddDigestedSet(root, key, name, digest);
      } else {
        bad = true;
      }
    } else {
      bad = true;
    }
  }
  if (!bad) return 0;
  r.order.resize(order);
  r.others.resize(others);
  r.sets.resize(sets);
  r.olds.resize(olds);
  r.keyPaths.resize(keyPaths);
  r.failed = failed;
  r.viewValid = false;
  return -1;
}

std::vector<VELChangeDifference> VELChangeRecord::Compare() const {
  Suspend suspend;
  std::vector<VELChangeDifference> differences;
  const std::vector<const VELChange*> last = LastChanges(impl_->recorder.Changes());
  // Oldest first, as the record made them.
  for (auto it = last.rbegin(); it != last.rend(); ++it) {
    const VELChange& c = **it;
    VELChangeDifference d;
    d.change = c;
    if (c.kind == VEL_CHANGE_SET_VALUE) {
      const int there = ValueIn(c.root, EntryName(c), d.found);
      if (there < 0) {
        d.what = VELChangeDifference::Unreadable;
        VELString reason;
        VELRegistryLastError(&reason);
        d.detail = "the value cannot be read: " + reason.Text();
      } else if (there == 0) {
        d.what = VELChangeDifference::Missing;
        d.detail = "the value is missing";
      } else if (!VELChangeStored(c, d.found)) {
        d.what = VELChangeDifference::Changed;
        d.detail = "the value holds other data";
      } else {
        continue;
      }
    } else if (c.kind == VEL_CHANGE_WRITE_FILE) {
      if (vel::platform::Access(c.path, 0) != 0) {
        d.what = VELChangeDifference::Missing;
        d.detail = "the file is missing";
      } else if (!c.isLink) {
        std::string bytes;
        if (ReadBytes(c.path, bytes) && VELChangeDigest(bytes) == c.digest) continue;
        d.what = VELChangeDifference::Changed;
        d.detail = "the file holds other bytes";
      } else if (VELReadLinkFields(c.path.c_str(), d.foundLink) != 0) {
        d.what = VELChangeDifference::Changed;
        d.detail = "the file is no shortcut";
      } else if (const std::string detail = FieldDifference(MadeFields(c), d.foundLink);
                 !detail.empty()) {
        d.what = VELChangeDifference::Changed;
        d.detail = detail;
      } else if (VELFileAccess(d.foundLink.target.c_str(), 0) != 0) {
        d.what = VELChangeDifference::TargetMissing;
        d.detail = "its target is missing";
      } else {
        continue;
      }
    } else {
      continue;
    }
    differences.push_back(std::move(d));
  }
  return differences;
}

int VELChangeRecord::TakeBack(std::vector<VELChangeDifference>& left, int keys) {
  const size_t before = left.size();
  auto leave = [&](const VELChange& c, VELChangeDifference::What what, const std::string& detail) {
    VELChangeDifference d;
    d.what = what;
    d.change = c;
    d.detail = detail;
    left.push_back(std::move(d));
  };
  // The removals below are the core's own calls: recorded when a record is active.
  for (const VELChange* change : LastChanges(impl_->recorder.Changes())) {
    const VELChange& c = *change;
    if (keys) {
      if (c.kind != VEL_CHANGE_MAKE_KEY) continue;
      if (!VELRegistry(c.root, c.key.c_str()).IsOpen()) continue;
      bool empty = false;
      {
        Suspend suspend;
        empty = KeyIsEmpty(c.root, c.key);
      }
      if (!empty || ClearIn(c.root, c.key) != 1)
        leave(c, VELChangeDifference::Kept, "the key holds what it was not given");
      continue;
    }
    switch (c.kind) {
      case VEL_CHANGE_SET_VALUE: {
        std::string found;
        const int there = ValueIn(c.root, EntryName(c), found);
        if (there == 0) break;
        if (there < 0) {
          leave(c, VELChangeDifference::Unreadable, "the value cannot be read: left");
        } else if (!VELChangeStored(c, found)) {
          leave(c, VELChangeDifference::Changed, "the value holds other data: left");
        } else if (!DeleteIn(c.root, EntryName(c))) {
          leave(c, VELChangeDifference::Kept, "the value could not be removed");
        }
        break;
      }
      case VEL_CHANGE_WRITE_FILE: {
        if (vel::platform::Access(c.path, 0) != 0) break;
        std::string bytes;
        bool same = false;
        {
          Suspend suspend;
          same =
              !c.digest.empty() && ReadBytes(c.path, bytes) && VELChangeDigest(bytes) == c.digest;
        }
        const VELUnicodeString file(c.path.c_str());
        if (!same) {
          leave(c, VELChangeDifference::Changed, "the file changed since it was made: left");
        } else if (VELDeleteFile(&file) != 0) {
          leave(c, VELChangeDifference::Kept, "the file could not be removed");
        }
        break;
      }
      case VEL_CHANGE_MAKE_FOLDER: {
        if (!vel::platform::IsDirectory(c.path)) break;
        const VELUnicodeString folder(c.path.c_str());
        if (!VELRemoveDirectoryW(folder.ConvertToUCChar()))
          leave(c, VELChangeDifference::Kept, "the folder holds what it was not given: left");
        break;
      }
      default:
        break;
    }
  }
  return static_cast<int>(left.size() - before);
}

std::string VELChangeDigest(std::string_view bytes) {
  return vel::changes::DigestText(vel::changes::Fnv1a(bytes));
}

int VELChangeStored(const VELChange& change, std::string_view data) {
  if (change.digest.empty()) return data == change.data ? 1 : 0;
  // The digest's text made on the stack: verify asks this of every value of an environment.
  static const char digits[] = "0123456789abcdef";
  char text[8 + 16] = {'f', 'n', 'v', '1', 'a', '6', '4', ':'};
  const uint64_t hash = vel::changes::Fnv1a(data);
  for (int i = 0; i < 16; ++i) text[8 + i] = digits[(hash >> (60 - 4 * i)) & 0xF];
  return change.digest == std::string_view(text, sizeof text) ? 1 : 0;
}

int VELReadLinkFields(const char* path, VELLinkFields& fields) {
  fields = VELLinkFields();
  VELShellLinkInfo info;
  if (VELReadShellLink(path, info) != 0) return -1;
  vel::changes::FieldsOf(info, fields);
  // What the shortcut starts, as the system reads it: on Windows the shell's own IShellLinkW,
  // which gives the whole Unicode target where the file's link information holds the code page
  // only.
  VELShellLinkTarget link;
  if (VELReadShellLinkTarget(path, link) == 0) {
    fields.target = link.target.ToUtf8();
    fields.arguments = link.arguments.ToUtf8();
    fields.iconLocation = link.iconLocation.ToUtf8();
  }
  return 0;
}
