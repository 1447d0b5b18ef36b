// VELUnicodeString and VELString, and the UTF-8 <-> UTF-16 conversions of the core.
#include "VELString.h"
#include "VELUnicodeString.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Length of the leading ASCII run. Blocks of 16 units are tested at once (their OR stays below
// 0x80 only when every unit of the block is ASCII), which the compiler turns into a few vector
// instructions; the rest goes unit by unit.
template <typename Unit>
size_t AsciiPrefix(const Unit* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    unsigned bits = 0;
    for (size_t k = 0; k < 16; ++k) bits |= s[i + k];
    if (bits >= 0x80) break;
  }
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::u16string VELUtf8ToUtf16(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  // Most texts are ASCII from end to end: their leading ASCII run is widened in one tight pass,
  // and only what follows it goes through the decoder below.
  size_t i = AsciiPrefix(s, n);
  std::u16string out(i, u'\0');
  // Through a local pointer: a store through out[k] would make the compiler reload the string's
  // own pointer for every character.
  char16_t* w = out.data();
  for (size_t k = 0; k < i; ++k) w[k] = s[k];
  if (i == n) return out;
  out.reserve(n);
  while (i < n) {
    // Runs of ASCII are the common case of every text the suite handles.
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    char32_t min;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1; cp = c & 0x1F; min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2; cp = c & 0x0F; min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3; cp = c & 0x07; min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n || (s[j] & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (s[j] & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // One replacement for the invalid sequence; a byte that broke it starts the next one.
      out.push_back(kReplacement);
      i = j;
      continue;
    }
    AppendUtf16(out, cp);
    i = j;
  }
  return out;
}

std::string VELUtf16ToUtf8(std::u16string_view in) {
  const size_t n = in.size();
  // The leading ASCII run (nearly always the whole text) is narrowed in one tight pass.
  const size_t ascii = AsciiPrefix(in.data(), n);
  std::string out(ascii, '\0');
  char* w = out.data();  // see VELUtf8ToUtf16
  const char16_t* r = in.data();
  for (size_t k = 0; k < ascii; ++k) w[k] = static_cast<char>(r[k]);
  if (ascii == n) return out;
  out.reserve(n + (n - ascii) * 2);
  for (size_t i = ascii; i < n; ++i) {
    char32_t cp = in[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool VELIsUtf8(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = AsciiPrefix(s, n);
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The shortest form only, no surrogate, nothing above U+10FFFF: what the decoder above takes
    // without a replacement.
    size_t extra;
    unsigned char low = 0x80, high = 0xBF;  // range of the byte after the first
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i <= extra) return false;  // cut short by the end of the text
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (size_t k = 2; k <= extra; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

std::u16string VELWindows1252ToUtf16(std::string_view in) {
  // 0x80 to 0x9F are the code page's own characters; the five it leaves undefined map to the C1
  // control of the same number, as Windows does. Every other byte is its Latin-1 character.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::u16string out(in.size(), u'\0');
  char16_t* w = out.data();
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    w[i] = (c >= 0x80 && c <= 0x9F) ? kHigh[c - 0x80] : c;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// VELUnicodeString

VELUnicodeString::VELUnicodeString() = default;
VELUnicodeString::VELUnicodeString(const char* utf8)
    : text_(utf8 ? VELUtf8ToUtf16(utf8) : std::u16string()) {}
VELUnicodeString::VELUnicodeString(const char* utf8, int byteLength)
    : text_(utf8 && byteLength > 0 ? VELUtf8ToUtf16(std::string_view(utf8, byteLength))
                                   : std::u16string()) {}
VELUnicodeString::VELUnicodeString(const VELUnicodeChar* utf16)
    : text_(utf16 ? std::u16string(utf16) : std::u16string()) {}
VELUnicodeString::VELUnicodeString(const VELUnicodeChar* utf16, int length)
    : text_(utf16 && length > 0 ? std::u16string(utf16, length) : std::u16string()) {}
VELUnicodeString::VELUnicodeString(std::u16string text) : text_(std::move(text)) {}
VELUnicodeString::VELUnicodeString(const VELUnicodeString& other) : text_(other.text_) {}
VELUnicodeString::VELUnicodeString(VELUnicodeString&& other) noexcept
    : text_(std::move(other.text_)) {
  other.Changed();
}
VELUnicodeString::~VELUnicodeString() = default;

VELUnicodeString& VELUnicodeString::operator=(const VELUnicodeString& other) {
  if (this != &other) {
    text_ = other.text_;
    Changed();
  }
  return *this;
}
VELUnicodeString& VELUnicodeString::operator=(VELUnicodeString&& other) noexcept {
  if (this != &other) {
    text_ = std::move(other.text_);
    other.text_.clear();
    other.Changed();
    Changed();
  }
  return *this;
}
VELUnicodeString& VELUnicodeString::operator=(const char* utf8) {
  text_ = utf8 ? VELUtf8ToUtf16(utf8) : std::u16string();
  Changed();
  return *this;
}

int VELUnicodeString::GetLengthInChar() const { return static_cast<int>(text_.size()); }
int VELUnicodeString::GetLengthInByte() const {
  return static_cast<int>(text_.size() * sizeof(char16_t));
}
int VELUnicodeString::IsEmpty() const { return text_.empty() ? 1 : 0; }

int VELUnicodeString::SearchSubString(const VELUnicodeString& text, int start,
                                      int direction) const {
  const auto n = static_cast<int>(text_.size());
  if (direction == 1) {
    if (start < 0) start = 0;
    if (start > n) return -1;
    auto pos = text_.find(text.text_, static_cast<size_t>(start));
    return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
  }
  size_t from = (start < 0 || start >= n) ? std::u16string::npos : static_cast<size_t>(start);
  auto pos = text_.rfind(text.text_, from);
  return pos == std::u16string::npos ? -1 : static_cast<int>(pos);
}

VELUnicodeString VELUnicodeString::SubString(int start, int length) const {
  const auto n = static_cast<int>(text_.size());
  if (start < 0) start = 0;
  if (start >= n || length == 0) return VELUnicodeString();
  size_t count = length < 0 ? std::u16string::npos : static_cast<size_t>(length);
  return VELUnicodeString(text_.substr(static_cast<size_t>(start), count));
}

int VELUnicodeString::Compare(const VELUnicodeString& other) const {
  return text_ == other.text_ ? 2 : 0;
}

int VELUnicodeString::ReplaceSubString(const VELUnicodeString& oldText,
                                       const VELUnicodeString& newText) {
  if (oldText.text_.empty()) return -1;
  auto pos = text_.find(oldText.text_);
  if (pos == std::u16string::npos) return -1;
  text_.replace(pos, oldText.text_.size(), newText.text_);
  Changed();
  return static_cast<int>(pos);
}

void VELUnicodeString::Remove(int start, int length) {
  const auto n = static_cast<int>(text_.size());
  if (start < 0 || start >= n || length <= 0) return;
  text_.erase(static_cast<size_t>(start), static_cast<size_t>(length));
  Changed();
}

void VELUnicodeString::Insert(int position, const VELUnicodeString& text) {
  const auto n = static_cast<int>(text_.size());
  if (position < 0) position = 0;
  if (position > n) position = n;
  text_.insert(static_cast<size_t>(position), text.text_);
  Changed();
}

void VELUnicodeString::Resize(int length) {
  text_.resize(length < 0 ? 0 : static_cast<size_t>(length));
  Changed();
}

VELUnicodeString& VELUnicodeString::Append(const VELUnicodeString& text) {
  text_.append(text.text_);
  Changed();
  return *this;
}
VELUnicodeString& VELUnicodeString::Append(const char* utf8) {
  if (utf8) {
    // ASCII appends (separators, fixed words) need no conversion buffer.
    const char* p = utf8;
    while (*p && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (*p == 0) {
      text_.append(utf8, p);
    } else {
      text_.append(VELUtf8ToUtf16(utf8));
    }
  }
  Changed();
  return *this;
}
VELUnicodeString& VELUnicodeString::Append(VELUnicodeChar c) {
  text_.push_back(c);
  Changed();
  return *this;
}
void VELUnicodeString::Reset() {
  text_.clear();
  Changed();
}

const char* VELUnicodeString::ConvertToChar() const {
  if (!narrowValid_) {
    narrow_ = VELUtf16ToUtf8(text_);
    narrowValid_ = true;
  }
  return narrow_.c_str();
}
std::string VELUnicodeString::ToUtf8() const { return VELUtf16ToUtf8(text_); }
const VELUnicodeChar* VELUnicodeString::ConvertToUCChar() const { return text_.c_str(); }
void VELUnicodeString::BuildFromWChar(const VELUnicodeChar* utf16) {
  text_ = utf16 ? std::u16string(utf16) : std::u16string();
  Changed();
}
void VELUnicodeString::BuildFromWChar(const VELUnicodeChar* utf16, int length) {
  text_ = utf16 && length > 0 ? std::u16string(utf16, static_cast<size_t>(length))
                              : std::u16string();
  Changed();
}

VELUnicodeChar VELUnicodeString::operator[](int index) const {
  if (index < 0 || index >= static_cast<int>(text_.size())) return 0;
  return text_[static_cast<size_t>(index)];
}

int VELUnicodeString::operator==(const char* utf8) const {
  if (!utf8) return text_.empty();
  // Compare without building a temporary when the narrow text is ASCII.
  size_t i = 0;
  for (; utf8[i]; ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) return text_ == VELUtf8ToUtf16(utf8);
    if (i >= text_.size() || text_[i] != c) return 0;
  }
  return i == text_.size();
}

VELUnicodeString operator+(const VELUnicodeString& a, const VELUnicodeString& b) {
  std::u16string t;
  t.reserve(a.Text().size() + b.Text().size());
  t.append(a.Text());
  t.append(b.Text());
  return VELUnicodeString(std::move(t));
}

// ---------------------------------------------------------------------------------------------
// VELString

VELString::VELString() = default;
VELString::VELString(const char* text) : text_(text ? text : "") {}
VELString::VELString(const std::string& text) : text_(text) {}
VELString::VELString(const VELString& other) = default;
VELString::VELString(VELString&& other) noexcept = default;
VELString::~VELString() = default;
VELString& VELString::operator=(const VELString& other) = default;
VELString& VELString::operator=(VELString&& other) noexcept = default;
VELString& VELString::operator=(const char* text) {
  text_ = text ? text : "";
  return *this;
}
int VELString::GetLengthInChar() const { return static_cast<int>(text_.size()); }
int VELString::IsEmpty() const { return text_.empty() ? 1 : 0; }
const char* VELString::ConvertToChar() const { return text_.c_str(); }
int VELString::operator==(const char* text) const { return text_ == (text ? text : ""); }
VELString& VELString::Append(const char* text) {
  if (text) text_.append(text);
  return *this;
}
