// The one check of names that become parts of paths or registry keys.
#include "VELNameCheck.h"

#include <string_view>

namespace {

bool IsReservedDeviceName(std::u16string_view name) {
  // The device name counts with or without an extension: "CON", "con.txt", "Com1.log".
  auto dot = name.find(u'.');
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

}  // namespace

int VELIsValidName(const VELUnicodeString& name) {
  const std::u16string_view text = name.View();
  if (text.empty() || text.size() > 255) return 0;
  bool onlyDots = true;
  for (char16_t c : text) {
    if (c < 0x20 || c == 0x7F) return 0;
    switch (c) {
      case u'\\': case u'/': case u'<': case u'>': case u':': case u'"': case u'|':
      case u'?': case u'*':
        return 0;
      default:
        break;
    }
    if (c != u'.') onlyDots = false;
  }
  if (onlyDots) return 0;
  if (text.back() == u'.' || text.back() == u' ') return 0;
  if (IsReservedDeviceName(text)) return 0;
  return 1;
}
