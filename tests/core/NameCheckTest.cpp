// The one check of names that become parts of paths and registry keys.
#include <string>

#include "TestSupport.h"

namespace {

struct NameCase {
  std::string name;
  int valid;
  const char* why;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

const NameCase kNames[] = {
    // Refused
    {"", 0, "empty"},
    {".", 0, "dots only"},
    {"..", 0, "dots only"},
    {"...", 0, "dots only"},
    {"a\\b", 0, "backslash"},
    {"\\", 0, "backslash"},
    {"a/b", 0, "slash"},
    {"../etc", 0, "slash"},
    {"a<b", 0, "forbidden character <"},
    {"a>b", 0, "forbidden character >"},
    {"C:x", 0, "forbidden character :"},
    {"a\"b", 0, "forbidden character \""},
    {"a|b", 0, "forbidden character |"},
    {"a?b", 0, "forbidden character ?"},
    {"a*b", 0, "forbidden character *"},
    {std::string("a\0b", 3), 0, "control character NUL"},
    {"a\tb", 0, "control character tab"},
    {"a\nb", 0, "control character line feed"},
    {"a\rb", 0, "control character carriage return"},
    {"a\x1F" "b", 0, "control character 0x1F"},
    {"a\x7F" "b", 0, "control character DEL"},
    {"name.", 0, "trailing dot"},
    {"name ", 0, "trailing blank"},
    {"CON", 0, "device"},
    {"con", 0, "device, any case"},
    {"PRN", 0, "device"},
    {"AUX", 0, "device"},
    {"NUL", 0, "device"},
    {"nul.txt", 0, "device with extension"},
    {"CON.tar.gz", 0, "device with two extensions"},
    {"COM1", 0, "device"},
    {"com5.log", 0, "device with extension"},
    {"COM9", 0, "device"},
    {"LPT1", 0, "device"},
    {"Lpt9.x", 0, "device with extension"},
    {"CON .txt", 0, "device, blank before the extension"},
    {Repeat('a', 256), 0, "256 characters"},
    // Accepted
    {"PRDX", 1, "plain"},
    {"PRDX.R19.Test", 1, "dots inside"},
    {".hidden", 1, "leading dot"},
    {" lead", 1, "leading blank"},
    {"My Environment", 1, "blank inside"},
    {"a_b-c+d(e)[f]{g}'h`~!@#$%^&=,;", 1, "punctuation Windows allows"},
    {"CONSOLE", 1, "longer than a device name"},
    {"ACON", 1, "device name inside"},
    {"COM0", 1, "COM0 is no device"},
    {"LPT10", 1, "LPT10 is no device"},
    {"COM", 1, "COM without a number"},
    {"xCON.txt", 1, "device name not at the start"},
    {"\xC3\xA9t\xC3\xA9", 1, "non-ASCII letters"},
    {"\xE6\x97\xA5\xE6\x9C\xAC", 1, "CJK"},
    {Repeat('a', 255), 1, "255 characters"},
    // 255 characters counted as characters, not bytes: 255 two-byte letters.
    {[] {
       std::string s;
       for (int i = 0; i < 255; ++i) s += "\xC3\xA9";
       return s;
     }(),
     1, "255 two-byte characters"},
};

class NameCheck : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameCheck, RefusesOrAccepts) {
  const NameCase& c = GetParam();
  const VELUnicodeString name(c.name.data(), static_cast<int>(c.name.size()));
  EXPECT_EQ(VELIsValidName(name), c.valid) << c.why << ": \"" << c.name << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, NameCheck, ::testing::ValuesIn(kNames));

TEST(NameCheckExtra, ControlCharactersAreAllRefused) {
  for (char16_t c = 1; c < 0x20; ++c) {
    const VELUnicodeChar text[] = {u'a', c, u'b', 0};
    EXPECT_EQ(VELIsValidName(VELUnicodeString(text)), 0) << static_cast<int>(c);
  }
}

TEST(NameCheckExtra, EveryDeviceNumberIsRefused) {
  for (const char* device : {"COM", "LPT", "com", "lpt"}) {
    for (char digit = '1'; digit <= '9'; ++digit) {
      const std::string name = std::string(device) + digit;
      EXPECT_EQ(VELIsValidName(VELUnicodeString(name.c_str())), 0) << name;
      EXPECT_EQ(VELIsValidName(VELUnicodeString((name + ".dat").c_str())), 0) << name;
    }
  }
}

}  // namespace
