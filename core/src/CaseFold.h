// Case folding for the comparisons that Windows makes without regard to case (registry keys and
// value names, file names): every UTF-16 code unit folds as the registry folds it, by the table
// made from the registry's own answers (CaseFoldTable.h, README "Case folding"). Both builds
// compare names through it, so a name is one name on both or two names on both.
#ifndef VEL_CORE_CASE_FOLD_H
#define VEL_CORE_CASE_FOLD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "CaseFoldTable.h"

namespace vel {

namespace casefold {

// The table by pages of 256 units: what a unit adds to itself (modulo 0x10000) to become its
// fold. Page 0 adds nothing: every page without a unit that folds shares it.
constexpr size_t CountPages() {
  bool seen[256] = {};
  size_t pages = 1;
  for (const auto& fold : kFolds) {
    if (!seen[fold[0] >> 8]) {
      seen[fold[0] >> 8] = true;
      ++pages;
    }
  }
  return pages;
}

inline constexpr size_t kPageCount = CountPages();

struct Pages {
  uint8_t page[256] = {};
  uint16_t add[kPageCount][256] = {};
};

constexpr Pages BuildPages() {
  Pages p{};
  size_t used = 1;
  for (const auto& fold : kFolds) {
    const unsigned high = fold[0] >> 8;
    if (p.page[high] == 0) p.page[high] = static_cast<uint8_t>(used++);
    p.add[p.page[high]][fold[0] & 0xFF] = static_cast<uint16_t>(fold[1] - fold[0]);
  }
  return p;
}

inline constexpr Pages kPages = BuildPages();
static_assert(kPageCount < 256, "a page index is one byte");

}  // namespace casefold

// The unit c folds to: the largest unit of its class (for a letter, mostly its small form).
inline char16_t FoldChar(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  const auto& p = casefold::kPages;
  return static_cast<char16_t>(c + p.add[p.page[c >> 8]][c & 0xFF]);
}

inline std::u16string FoldCase(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = FoldChar(c);
  return out;
}

}  // namespace vel

#endif
