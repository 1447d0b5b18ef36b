// The one check of names that become parts of paths or registry keys.
#include "VELNameCheck.h"

#include <initializer_list>
#include <string_view>

namespace {

constexpr size_t kMaxValueNameUnits = 16383;

// dot is the place of the name's first ".", npos when it has none.
bool IsReservedDeviceName(std::u16string_view name, size_t dot) {
  // The device name counts with or without an extension: "CON", "con.txt", "Com1.log".
  std::u16string_view base = name.substr(0, dot);
  // Windows also ignores blanks before the extension ("CON .txt").
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  auto upper = [](char16_t c) -> char16_t { return (c >= u'a' && c <= u'z') ? c - 32 : c; };
  auto equals = [&](std::u16string_view word) {
    if (base.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (upper(base[i]) != word[i]) return false;
    return true;
  };
  if (equals(u"CON") || equals(u"PRN") || equals(u"AUX") || equals(u"NUL")) return true;
  if (base.size() == 4 && base[3] >= u'1' && base[3] <= u'9') {
    std::u16string_view stem = base.substr(0, 3);
    std::u16string prefix{upper(stem[0]), upper(stem[1]), upper(stem[2])};
    if (prefix == u"COM" || prefix == u"LPT") return true;
  }
  return false;
}

// The ASCII characters no name may hold: the controls, and those that separate or match paths.
constexpr struct RefusedCharacters {
  bool refused[0x80] = {};
  constexpr RefusedCharacters() {
    for (int c = 0; c < 0x20; ++c) refused[c] = true;
    refused[0x7F] = true;
    for (char c : {'\\', '/', '<', '>', ':', '"', '|', '?', '*'})
      refused[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator[](char16_t c) const { return refused[c]; }
} kRefused;

// Whether the unit at i is U+FFFD or half of a surrogate pair without its other half. U+FFFD is
// what a narrow text that was not valid UTF-8 becomes, and a lone surrogate has no UTF-8 form
// (it becomes U+FFFD on the way to the store): two different names would meet as the same one.
bool IsUnfaithful(std::u16string_view text, size_t& i) {
  const char16_t c = text[i];
  if (c == 0xFFFD) return true;
  if (c < 0xD800 || c > 0xDFFF) return false;
  if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    ++i;  // a whole pair
    return false;
  }
  return true;
}

}  // namespace

const char* VELNameRefusal(const VELUnicodeString& name) {
  const std::u16string_view text = name.View();
  if (text.empty()) return "it is empty";
  if (text.size() > 255) return "it is longer than 255 characters";
  bool onlyDots = true;
  size_t dot = std::u16string_view::npos;  // the first "."
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80 && kRefused[c]) {
      if (c == u'\\' || c == u'/') return "it holds a path separator (\\ or /)";
      if (c < 0x20 || c == 0x7F) return "it holds a control character";
      return "it holds one of the characters <>:\"|?* that a file name cannot hold";
    }
    if (c >= 0xD800 && IsUnfaithful(text, i))
      return "it holds a character that was not valid UTF-8 (U+FFFD) or a lone surrogate";
    if (c != u'.') {
      onlyDots = false;
    } else if (dot == std::u16string_view::npos) {
      dot = i;
    }
  }
  if (onlyDots) return "it is made of dots only";
  if (text.back() == u'.' || text.back() == u' ') return "it ends in a dot or a blank";
  if (IsReservedDeviceName(text, dot))
    return "it is a reserved device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)";
  return nullptr;
}

int VELIsValidName(const VELUnicodeString& name) { return VELNameRefusal(name) ? 0 : 1; }

int VELIsValidValueName(const VELUnicodeString& name) {
  const std::u16string_view text = name.View();
  // The registry holds a value name of at most 16,383 UTF-16 units: a longer one could be stored
  // by no build, so none stores it (and an export of it could not be imported).
  if (text.empty() || text.size() > kMaxValueNameUnits) return 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A backslash would name a value of another key; a control character has no place in a
    // name that people read and type.
    if (c == u'\\' || c < 0x20 || c == 0x7F) return 0;
    if (c >= 0xD800 && IsUnfaithful(text, i)) return 0;
  }
  return 1;
}
