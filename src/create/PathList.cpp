// Path-list helpers: the ";"-separated concatenations of installation directories.
#include "PathList.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "KT4INITENV.h"

namespace {

constexpr char16_t kSeparator = u';';
constexpr char16_t kBackslash = u'\\';

// Open-addressing set of the elements already kept, so that a repeat is found without walking
// the list again: the whole pass stays linear in the length of the list. A byte per slot holds
// a few bits of the element's hash (never 0, which marks a free slot), so that a probe reads the
// element's text only when those bits agree: on a long list the texts lie far apart in memory.
class SeenElements {
 public:
  explicit SeenElements(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, std::u16string_view());
    tags_.assign(capacity, 0);
  }

  // True when the element was new (and is now remembered).
  bool Insert(std::u16string_view element) {
    const size_t hash = std::hash<std::u16string_view>{}(element);
    const unsigned char tag = static_cast<unsigned char>((hash >> 56) | 1);
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      if (!tags_[i]) {
        slots_[i] = element;
        tags_[i] = tag;
        return true;
      }
      if (tags_[i] == tag && slots_[i] == element) return false;
    }
  }

 private:
  std::vector<std::u16string_view> slots_;
  std::vector<unsigned char> tags_;
};

}  // namespace

ConcatBuilder::ConcatBuilder(std::u16string_view list) : list_(list) {
  if (list.empty()) return;
  // Only the end of the whole list loses its backslash; elements inside keep theirs. A
  // separator at the end of the list adds no element of its own.
  if (list.back() == kBackslash) list.remove_suffix(1);
  endsWithSeparator_ = !list.empty() && list.back() == kSeparator;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(kSeparator, start);
    if (end == std::u16string_view::npos) {
      if (start < list.size() || elements_.empty()) elements_.push_back(list.substr(start));
      break;
    }
    elements_.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  for (std::u16string_view element : elements_) elementChars_ += element.size();
}

bool ConcatBuilder::Build(std::u16string_view suffix, std::u16string& out) const {
  if (list_.empty()) return false;
  if (suffix.empty()) {
    out.assign(list_);
    return true;
  }
  if (suffix.front() == kBackslash) suffix.remove_prefix(1);
  // Every element gives itself, a backslash and the suffix; the results are joined by ";". The
  // size is known up front, so the result is reserved once and written without growing.
  const size_t elements = elements_.size();
  out.clear();
  out.reserve(elementChars_ + elements * (1 + suffix.size()) + (elements - 1));
  for (size_t e = 0; e < elements; ++e) {
    if (e) out.push_back(kSeparator);
    out.append(elements_[e]);
    out.push_back(kBackslash);
    out.append(suffix);
  }
  // The joined text loses one final ";". After a list that ends with ";" that is the separator
  // of the last element, which was never written; after any other list it is the suffix's own
  // last character, when the suffix ends with one.
  if (!endsWithSeparator_ && !out.empty() && out.back() == kSeparator) out.pop_back();
  return true;
}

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
  const std::u16string_view all = list.View();

  size_t elements = 1;
  for (char16_t c : all) elements += c == kSeparator;
  SeenElements seen(elements);

  // The first occurrence of each element keeps its place; a repeat goes together with the
  // separator in front of it. Empty elements are never taken as repeats.
  std::u16string out;
  out.reserve(all.size());
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t sep = all.find(kSeparator, start);
    const std::u16string_view element =
        all.substr(start, sep == std::u16string_view::npos ? std::u16string_view::npos : sep - start);
    const bool keep = element.empty() || seen.Insert(element);
    if (keep) {
      if (!first) out.push_back(kSeparator);
      out.append(element);
    }
    first = false;
    if (sep == std::u16string_view::npos) break;
    start = sep + 1;
  }
  result = VELUnicodeString(std::move(out));
}
