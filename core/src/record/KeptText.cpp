// The kept text of a record, the manifest's format: a value set as a "V" line of its name and the
// digest of its data, below the "K" line of its key (given again only when the key changes), and
// every other change as a line of its JSON form. A creation of thousands of values keeps a line a
// value and no data. Read back in one pass, into a record or into one that a later record
// supersedes.
#include <cstring>
#include <string>
#include <string_view>

#include "JsonForm.h"
#include "Recorder.h"

using vel::changes::ChangeFrom;
using vel::changes::ChangeJson;
using vel::changes::ItemIndex;
using vel::changes::ItemOf;
using vel::changes::Json;
using vel::changes::Recorder;
using vel::changes::RootName;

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

