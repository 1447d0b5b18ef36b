// Path-list helpers: the ";"-separated concatenations of installation directories.
#include "PathList.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include "KT4INITENV.h"

namespace {

constexpr char16_t kSeparator = u';';
constexpr char16_t kBackslash = u'\\';

// The set of the elements DisableDoubleStrings has kept so far, so that a repeat is found
// without walking the list again: the pass stays linear in the length of the list. It is open
// addressing over one array of 64-bit slots, sized to the list. A slot holds where a kept element
// now starts in the list being compacted (plus one: 0 marks a free slot) and, in the bits that
// position does not need, bits of the element's hash, so that a probe reads one slot and the text
// of the earlier element only when those bits agree. On a long list the slots of successive
// elements lie far apart in memory (the table outgrows the processor's caches), and a lookup
// would wait for each of them in turn: the caller therefore prefetches the slot of an element
// some elements before it looks it up.
class SeenElements {
 public:
  // text is the list being compacted, size its length in characters, expected the number of
  // elements it holds at most.
  SeenElements(const char16_t* text, size_t size, size_t expected)
      : text_(text), size_(size), positionBits_(std::bit_width(size)),
        // At most two thirds full, so that probes stay short; sized exactly, not to a power of
        // two, so that the table of a long list stays as small as that of a short one per element.
        slots_(std::max<size_t>(16, expected + expected / 2), 0) {}

  static uint64_t Hash(const char16_t* element, size_t length) {
    return std::hash<std::u16string_view>{}(std::u16string_view(element, length));
  }

  void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots_[Home(hash)]); }

  // True when the element (length characters, with its hash) was new: it is then remembered as
  // kept at position keptAt of the text. A kept element is always followed in the text by a
  // separator (or the end of the text), which is what ends the comparison with a longer one.
  bool Insert(const char16_t* element, size_t length, uint64_t hash, size_t keptAt) {
    // The slot's upper bits hold the hash's lower bits; the hash's upper bits pick the home
    // slot (Home), so that the two are independent.
    const uint64_t tag = hash << positionBits_;
    const uint64_t positionMask = (uint64_t{1} << positionBits_) - 1;
    const size_t capacity = slots_.size();
    for (size_t i = Home(hash);; i = i + 1 == capacity ? 0 : i + 1) {
      const uint64_t slot = slots_[i];
      if (!slot) {
        slots_[i] = tag | (keptAt + 1);
        return true;
      }
      if ((slot & ~positionMask) != tag) continue;
      const size_t at = static_cast<size_t>(slot & positionMask) - 1;
      if (at + length <= size_ &&
          std::char_traits<char16_t>::compare(text_ + at, element, length) == 0 &&
          (at + length == size_ || text_[at + length] == kSeparator))
        return false;
    }
  }

 private:
  // The hash scaled to the table: its upper bits pick the slot, for a table of any size.
  size_t Home(uint64_t hash) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * slots_.size()) >> 64);
  }

  const char16_t* text_;
  size_t size_;
  int positionBits_;
  std::vector<uint64_t> slots_;
};

// Position of the first separator at or after from; size when there is none. Blocks of eight
// characters are tested at once, which the compiler turns into a few vector instructions.
size_t FindSeparator(const char16_t* text, size_t size, size_t from) {
  size_t i = from;
  for (; i + 8 <= size; i += 8) {
    bool any = false;
    for (size_t k = 0; k < 8; ++k) any |= text[i + k] == kSeparator;
    if (any) break;
  }
  while (i < size && text[i] != kSeparator) ++i;
  return i;
}

// The separators of a text. Each block's count fits 16 bits, so that the compiler counts eight
// characters at once in vector registers.
size_t CountSeparators(const char16_t* text, size_t size) {
  size_t count = 0;
  for (size_t i = 0; i < size;) {
    const size_t end = std::min(size, i + 0xFFFF);
    uint16_t block = 0;
    for (; i < end; ++i) block += text[i] == kSeparator;
    count += block;
  }
  return count;
}

}  // namespace

template <typename Char>
BasicConcatBuilder<Char>::BasicConcatBuilder(View list) : list_(list) {
  if (list.empty()) return;
  // Only the end of the whole list loses its backslash; elements inside keep theirs. A
  // separator at the end of the list adds no element of its own.
  if (list.back() == Char(kBackslash)) list.remove_suffix(1);
  endsWithSeparator_ = !list.empty() && list.back() == Char(kSeparator);
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(Char(kSeparator), start);
    if (end == View::npos) {
      if (start < list.size() || elements_.empty()) elements_.push_back(list.substr(start));
      break;
    }
    elements_.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  for (View element : elements_) elementChars_ += element.size();
}

template <typename Char>
bool BasicConcatBuilder<Char>::Build(View suffix, std::basic_string<Char>& out) const {
  if (list_.empty()) return false;
  if (suffix.empty()) {
    out.assign(list_);
    return true;
  }
  if (suffix.front() == Char(kBackslash)) suffix.remove_prefix(1);
  // Every element gives itself, a backslash and the suffix; the results are joined by ";". The
  // size is known up front, so the result is reserved once and written without growing.
  const size_t elements = elements_.size();
  out.clear();
  out.reserve(elementChars_ + elements * (1 + suffix.size()) + (elements - 1));
  for (size_t e = 0; e < elements; ++e) {
    if (e) out.push_back(Char(kSeparator));
    out.append(elements_[e]);
    out.push_back(Char(kBackslash));
    out.append(suffix);
  }
  // The joined text loses one final ";". After a list that ends with ";" that is the separator
  // of the last element, which was never written; after any other list it is the suffix's own
  // last character, when the suffix ends with one.
  if (!endsWithSeparator_ && !out.empty() && out.back() == Char(kSeparator)) out.pop_back();
  return true;
}

template class BasicConcatBuilder<char16_t>;
template class BasicConcatBuilder<char>;

bool BuildConcat(std::u16string_view list, std::u16string_view suffix, std::u16string& out) {
  return ConcatBuilder(list).Build(suffix, out);
}

int VELMakeConcat(const VELUnicodeString& list, const VELUnicodeString& suffix,
                  VELUnicodeString& result) {
  // Built aside and moved in at the end, so result may be list or suffix itself.
  std::u16string out;
  if (!BuildConcat(list.View(), suffix.View(), out)) return 1;
  result = VELUnicodeString(std::move(out));
  return 0;
}

void DisableDoubleStrings(VELUnicodeString list, VELUnicodeString& result) {
  if (list.IsEmpty()) return;
  // The list is this call's own copy: it is compacted in place, each kept element moved left
  // over the repeats removed before it, and then becomes the result.
  std::u16string text = list.TakeText();
  char16_t* const buffer = text.data();
  const size_t size = text.size();

  const size_t elements = CountSeparators(buffer, size) + 1;
  SeenElements seen(buffer, size, elements);

  // Elements are split and hashed kAhead elements before they are looked up, and their slots
  // prefetched then. Splitting reads only text to the right of what has been written so far:
  // a kept element moves left, never over text not yet split.
  struct Element {
    size_t start, length;
    uint64_t hash;
  };
  constexpr size_t kAhead = 16;
  Element ahead[kAhead];
  size_t split = 0, next = 0;
  bool more = true;
  auto splitOne = [&] {
    if (!more) return;
    const size_t end = FindSeparator(buffer, size, next);
    Element& e = ahead[split++ % kAhead];
    e = {next, end - next, 0};
    if (e.length) {
      e.hash = SeenElements::Hash(buffer + next, e.length);
      seen.Prefetch(e.hash);
    }
    more = end < size;
    next = end + 1;
  };
  for (size_t i = 0; i < kAhead; ++i) splitOne();

  // The first occurrence of each element keeps its place; a repeat goes together with the
  // separator in front of it. Empty elements are never taken as repeats. written is the end of
  // the compacted text; a kept element lands one separator after it (the first one at 0).
  size_t written = 0;
  for (size_t done = 0; done < split; ++done) {
    const Element e = ahead[done % kAhead];
    splitOne();
    const size_t at = done ? written + 1 : 0;
    if (e.length && !seen.Insert(buffer + e.start, e.length, e.hash, at)) continue;
    std::char_traits<char16_t>::move(buffer + at, buffer + e.start, e.length);
    written = at + e.length;
    // The separator after the kept element, written at once: later comparisons stop there, and
    // the next kept element follows it.
    if (written < size) buffer[written] = kSeparator;
  }
  text.resize(written);
  result = VELUnicodeString(std::move(text));
}
