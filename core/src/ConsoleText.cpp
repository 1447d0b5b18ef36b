// The portable part of the console: the route of the standard output, and text for terminals.
#include "ConsoleText.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> g_diverted{false};

bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

}  // namespace

void VELConsoleDivert(int divert) { g_diverted = divert != 0; }

namespace vel::console {

VELStream Target(VELStream stream) {
  return stream == VEL_STDOUT && g_diverted ? VEL_STDERR : stream;
}

// The place of the first character that ForTerminal writes otherwise, or the text's size. Every
// text a tool prints goes through it (show and export: every value), so each byte costs one look
// into a table: 1 for a control, 2 for the lead byte of U+0080 to U+00FF, which is a control
// only when U+0080 to U+009F follows.
size_t FirstControl(std::string_view text) {
  static const auto kinds = [] {
    struct Table {
      unsigned char kind[256];
    } t{};
    for (int c = 0; c < 256; ++c) t.kind[c] = IsControl(static_cast<unsigned char>(c)) ? 1 : 0;
    t.kind[0xC2] = 2;
    return t;
  }();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t first = 0; first < size; ++first) {
    const unsigned char kind = kinds.kind[bytes[first]];
    if (kind == 0) continue;
    if (kind == 1 || (first + 1 < size && (bytes[first + 1] & 0xE0) == 0x80)) return first;
  }
  return size;
}

bool HasControls(std::string_view text) { return FirstControl(text) != text.size(); }

std::string ForTerminal(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  const size_t first = FirstControl(text);
  if (first == text.size()) return std::string(text);
  std::string out(text.substr(0, first));
  for (size_t i = first; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A carriage return that ends a line is the line end; alone it would overwrite the line.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back('\r');
    } else if (IsControl(c)) {
      out += "\\x";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xF]);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      // U+0080 to U+009F, the C1 controls (U+009B starts a sequence as ESC [ does).
      const unsigned char low = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out.push_back(digits[low >> 4]);
      out.push_back(digits[low & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool TestTerminal() {
#ifdef KT4_TEST_HOOKS
  static const bool on = [] {
    const char* value = std::getenv("VELTestTerminal");
    return value && value[0] == '1' && value[1] == '\0';
  }();
  return on;
#else
  return false;
#endif
}

}  // namespace vel::console
