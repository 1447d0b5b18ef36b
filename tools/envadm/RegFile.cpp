/*
 * Turns registry values into the text of a file for reg import, then into its bytes. RegFileText
 * writes the heading, one key in brackets and a line for each value, quoted or in hexadecimal as
 * its data needs. RegFileBytes encodes that text afterwards; test the text for being empty first,
 * since that is how a refused name shows.
 */
#include "RegFile.h"

#include <cstdio>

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

std::u16string RegFileText(const std::string& rootName, const std::string& keyPath,
                           const std::vector<RegistryValue>& values, std::string& refused) {
  std::u16string text = u"Windows Registry Editor Version 5.00";
  text += kLineEnd;
  text += kLineEnd;
  text += u"[" + VELUtf8ToUtf16(rootName) + u"\\" + VELUtf8ToUtf16(keyPath) + u"]";
  text += kLineEnd;
  for (const RegistryValue& value : values) {
    const std::u16string name = VELUtf8ToUtf16(value.name);
    const std::u16string data = VELUtf8ToUtf16(value.data);
    // An empty name is refused too and leaves refused empty, so only the empty result tells of it.
    if (name.empty() || HoldsControl(name, false)) {
      refused = value.name;
      return std::u16string();
    }
    const std::u16string prefix = Quoted(name) + u"=";
    // A tab may stay in quoted data, though not in a name.
    text += HoldsControl(data, true) ? Hexadecimal(prefix, data) : prefix + Quoted(data);
    text += kLineEnd;
  }
  text += kLineEnd;
  return text;
}

std::string RegFileBytes(const std::u16string& text) {
  std::string bytes("\xFF\xFE", 2);
  bytes.reserve(2 + text.size() * 2);
  for (char16_t unit : text) {
    // Shifts, not a memory copy, keep the low byte first on every host.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace envadm
