// Message catalogs: "<folder>/<name>.msg" with Key=Text lines.
#include "VELMsgCatalog.h"

#include <string>
#include <unordered_map>

#include "Platform.h"
#include "Settings.h"
#include "VELNameCheck.h"

// Loads a catalog file into a map from key to text, then fills numbered placeholders in the text
// looked up. Loading checks the name, reads the file and parses it line by line, undoing escapes
// in the texts. A lookup returns a message object with its own copy of the text, so it stays
// usable after the catalog is reloaded or gone. The static BuildMessage runs the whole path in one
// call and falls back to the caller's default text.
struct VELMsgCatalog::Impl {
  std::unordered_map<std::string, std::u16string> texts;
};

namespace {

// A catalog is a text file of modest size; a larger file is read only this far.
constexpr size_t kCatalogLimit = 16u << 20;

// Works on the UTF-8 bytes before conversion, which cannot split a character, since a backslash
// byte never occurs inside a longer sequence. Unknown escapes and a final backslash stay as
// written.
std::u16string Unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      if (raw[i + 1] == 'n') {
        out.push_back('\n');
        ++i;
        continue;
      }
      // Both backslashes are consumed together, so the second cannot start a new escape: two
      // backslashes and an "n" give one backslash and an "n", not a line break.
      if (raw[i + 1] == '\\') {
        out.push_back('\\');
        ++i;
        continue;
      }
    }
    out.push_back(raw[i]);
  }
  return VELUtf8ToUtf16(out);
}

void ParseCatalog(std::string_view content, std::unordered_map<std::string, std::u16string>& out) {
  // A byte order mark is no part of the first key.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) nl = content.size();
    std::string_view line = content.substr(start, nl - start);
    start = nl + 1;
    // Done before the test for an empty line, so that blank lines of a file with CRLF endings are
    // skipped too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // The first "=" splits the line, so the text may hold more of them: "K=a=b" gives K the text
    // "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;  // not a Key=Text line
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
    if (key.empty()) continue;
    // emplace keeps an existing entry, so the first of two lines with the same key wins. Blanks
    // are trimmed from the key only: "K = x" gives the text " x".
    out.emplace(std::string(key), Unescape(line.substr(eq + 1)));
  }
}

}  // namespace

VELMsg::VELMsg() = default;
// A key with an empty text holds no message: the caller's default text shows instead.
VELMsg::VELMsg(const VELUnicodeString& text) : text_(text), empty_(text.IsEmpty() != 0) {}
VELMsg::VELMsg(const VELMsg& other) = default;
VELMsg& VELMsg::operator=(const VELMsg& other) = default;
VELMsg::~VELMsg() = default;

int VELMsg::IsEmpty() const { return empty_ ? 1 : 0; }

VELUnicodeString VELMsg::BuildMessage(const VELUnicodeString* params, int count) const {
  const std::u16string_view t = text_.View();
  // Without parameters the count becomes 0, so "%1" stays in the text while "%%" still turns into
  // "%".
  if (!params || count < 0) count = 0;
  if (count > 10) count = 10;
  std::u16string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size(); ++i) {
    char16_t c = t[i];
    if (c != u'%' || i + 1 >= t.size()) {
      out.push_back(c);
      continue;
    }
    char16_t next = t[i + 1];
    if (next == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    if (next < u'1' || next > u'9') {
      out.push_back(c);
      continue;
    }
    int number = next - u'0';
    size_t length = 2;
    // "%10" is always the tenth parameter, never the first followed by a zero, even when fewer
    // than ten are given.
    if (number == 1 && i + 2 < t.size() && t[i + 2] == u'0') {
      number = 10;
      length = 3;
    }
    if (number <= count) {
      // The parameter goes straight to the output and is not scanned again, so a "%2" inside a
      // parameter's value stays as it is.
      out.append(params[number - 1].View());
    } else {
      out.append(t.substr(i, length));  // no parameter for it: left as written
    }
    // The loop adds the last step itself: for "%10" i moves 2 here and 1 there.
    i += length - 1;
  }
  return VELUnicodeString(std::move(out));
}

VELMsgCatalog::VELMsgCatalog() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because destroying impl_ needs the complete Impl, which is defined only in this
// source.
VELMsgCatalog::~VELMsgCatalog() = default;

int VELMsgCatalog::LoadMsgCatalog(const VELString& name, const char* directory) {
  // Cleared before any check, so a failed load leaves an empty catalog and not the texts of the
  // previous one.
  impl_->texts.clear();
  // The catalog name is a file name inside the catalog folder, never a path.
  if (!VELIsValidName(VELUnicodeString(name.ConvertToChar()))) return 0;
  std::string dir = directory && *directory ? std::string(directory)
                                            : std::string(GetInstalledCatalogDir().ConvertToChar());
  std::string path = vel::platform::NativePath(
      vel::settings::Join(vel::platform::NativePath(dir), name.Text() + ".msg"));
  if (!vel::platform::IsRegularFile(path)) return 0;
  std::string content;
  int error = 0;
  if (!vel::platform::ReadFile(path, content, kCatalogLimit, &error)) return 0;
  ParseCatalog(content, impl_->texts);
  return 1;
}

VELMsg VELMsgCatalog::GetCatalogMsg(const VELString& key) const {
  auto it = impl_->texts.find(key.Text());
  if (it == impl_->texts.end()) return VELMsg();
  return VELMsg(VELUnicodeString(it->second));
}

// Reads the catalog file anew on each call; for many messages, load one catalog and query it.
// defaultText is returned as given, with its placeholders unfilled.
VELUnicodeString VELMsgCatalog::BuildMessage(const VELString& catalog, const VELString& key,
                                             const VELUnicodeString* params, int count,
                                             const VELUnicodeString& defaultText) {
  VELMsgCatalog cat;
  if (cat.LoadMsgCatalog(catalog, "") != 1) return defaultText;
  VELMsg msg = cat.GetCatalogMsg(key);
  if (msg.IsEmpty()) return defaultText;
  return msg.BuildMessage(count > 0 ? params : nullptr, count);
}

VELString VELMsgCatalog::GetInstalledCatalogDir() {
  return VELString(vel::settings::Join(vel::settings::DataDirectory(), "catalogs"));
}
