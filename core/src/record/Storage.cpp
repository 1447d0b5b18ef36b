// The record's storage and index: the compact value sets kept in blocks that never move, the
// open table of a key's values by the hash of their folded names, the names as the registry
// compares them, the model of the keys the record touched, and VELChangeRecord's own life (its
// start and stop on the thread, the changes it gives, the records it appends).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../CaseFold.h"
#include "Recorder.h"
#include "VELChangeRecord.h"
#include "VELUnicodeString.h"
#ifdef KT4_TEST_HOOKS
#include "VELTestHooks.h"
#endif

namespace vel::changes {

// The digest as a change gives it: "fnv1a64:" and 16 hex digits.
std::string DigestText(uint64_t hash) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "fnv1a64:";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(digits[(hash >> shift) & 0xF]);
  return out;
}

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

namespace {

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

}  // namespace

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

}  // namespace vel::changes

using vel::changes::Recorder;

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

