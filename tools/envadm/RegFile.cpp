#include "RegFile.h"

#include <cstdio>

#include <KT4INITENV.h>

namespace envadm {

namespace {

const char16_t* const kLineEnd = u"\r\n";

bool HoldsControl(const std::u16string& text, bool tabAllowed) {
  for (char16_t c : text) {
    if (c < 0x20 && !(tabAllowed && c == u'\t')) return true;
    if (c == 0x7F) return true;
  }
  return false;
}

std::u16string Quoted(const std::u16string& text) {
  std::u16string out(1, u'"');
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  out.push_back(u'"');
  return out;
}

// hex(1): the value's UTF-16 little-endian bytes and its terminating zero, two hexadecimal digits
// a byte, wrapped with "\" at the end of a line as regedit does.
std::u16string Hexadecimal(const std::u16string& prefix, const std::u16string& text) {
  std::u16string out = prefix + u"hex(1):";
  // A line feed alone as data gives 0a,00,00,00: its own two bytes, then the terminating zero's.
  std::u16string data(text);
  data.push_back(u'\0');
  size_t column = out.size();
  bool first = true;
  for (char16_t unit : data) {
    for (unsigned byte : {static_cast<unsigned>(unit & 0xFF), static_cast<unsigned>(unit >> 8)}) {
      if (!first) {
        out.push_back(u',');
        ++column;
        // The break follows a comma, so no byte is split. A continuation line takes 25 bytes: 2
        // blanks and 25 times 3 characters make 77, the first count here past 75.
        if (column >= 76) {
          out += u"\\";
          out += kLineEnd;
          out += u"  ";
          column = 2;
        }
      }
      first = false;
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      out.push_back(static_cast<char16_t>(digits[0]));
      out.push_back(static_cast<char16_t>(digits[1]));
      column += 2;
    }
  }
  return out;
}

}  // namespace

bool RegFileRefuses(const std::string& name) {
  // Bytes below 0x80 are the characters themselves in UTF-8 (and what is not UTF-8 reads as
  // U+FFFD), so the name's bytes tell.
  if (name.empty()) return true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

namespace {

void AppendUnits(std::string& bytes, std::u16string_view text) {
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
}

}  // namespace

void AppendRegFileHead(std::string& bytes, const std::string& rootName, const std::string& keyPath) {
  bytes.append("\xFF\xFE", 2);
  std::u16string text = u"Windows Registry Editor Version 5.00";
  text += kLineEnd;
  text += kLineEnd;
  text += u"[" + VELUtf8ToUtf16(rootName) + u"\\" + VELUtf8ToUtf16(keyPath) + u"]";
  text += kLineEnd;
  AppendUnits(bytes, text);
}

namespace {

// Whether the text is ASCII without a control character: its UTF-16 units are its bytes.
bool PlainAscii(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) return false;
  }
  return true;
}

// "text" with \ and \" escaped, in UTF-16 little-endian, from ASCII.
void AppendQuotedAscii(std::string& bytes, const std::string& text) {
  size_t units = text.size() + 2;
  for (char c : text) units += c == '\\' || c == '"';
  const size_t at = bytes.size();
  bytes.resize(at + 2 * units);
  char* out = &bytes[at];
  auto unit = [&out](char c) {
    out[0] = c;
    out[1] = '\0';
    out += 2;
  };
  unit('"');
  for (char c : text) {
    if (c == '\\' || c == '"') unit('\\');
    unit(c);
  }
  unit('"');
}

}  // namespace

void AppendRegFileValue(std::string& bytes, const std::string& name, const std::string& data) {
  if (PlainAscii(name) && PlainAscii(data)) {
    // Nearly every value: written without a UTF-16 copy of its own.
    AppendQuotedAscii(bytes, name);
    bytes.append("=\0", 2);
    AppendQuotedAscii(bytes, data);
    AppendUnits(bytes, kLineEnd);
    return;
  }
  const std::u16string data16 = VELUtf8ToUtf16(data);
  const std::u16string prefix = Quoted(VELUtf8ToUtf16(name)) + u"=";
  AppendUnits(bytes, HoldsControl(data16, true) ? Hexadecimal(prefix, data16) : prefix + Quoted(data16));
  AppendUnits(bytes, kLineEnd);
}

void AppendRegFileEnd(std::string& bytes) { AppendUnits(bytes, kLineEnd); }

std::string RegFileUtf8(const std::string& bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return VELUtf16ToUtf8(text);
}

}  // namespace envadm
