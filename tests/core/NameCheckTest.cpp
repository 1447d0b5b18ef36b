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
    // Bytes that are not UTF-8 become U+FFFD: two such names would be one.
    {"caf\xE9", 0, "not UTF-8"},
    {"caf\xE8", 0, "not UTF-8"},
    {"\xEF\xBF\xBD", 0, "U+FFFD"},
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
    {"\xF0\x9F\x98\x80", 1, "outside the first plane: a whole surrogate pair"},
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

TEST(NameCheckExtra, LoneSurrogatesAreRefusedByBothChecks) {
  const std::u16string cases[] = {u"a\xD800", u"\xDC00" u"a", u"a\xDBFF\xDBFF\xDC00",
                                  u"\xDC00\xD800"};
  for (const std::u16string& text : cases) {
    EXPECT_EQ(VELIsValidName(VELUnicodeString(text)), 0) << text.size();
    EXPECT_EQ(VELIsValidValueName(VELUnicodeString(text)), 0) << text.size();
  }
  const std::u16string pair = u"a\xD83D\xDE00";
  EXPECT_EQ(VELIsValidName(VELUnicodeString(pair)), 1);
  EXPECT_EQ(VELIsValidValueName(VELUnicodeString(pair)), 1);
}

// Variable names are registry value names: only what could leave the environment's key, the
// empty name, control characters and names that are not faithful text are refused.
struct ValueNameCase {
  std::string name;
  int valid;
};

const ValueNameCase kValueNames[] = {
    {"", 0},           {"a\\b", 0},       {"\\", 0},          {"a\tb", 0},
    {"a\nb", 0},       {"a\rb", 0},        {"a\x7F", 0},        {std::string("a\0b", 3), 0},
    {"caf\xE9", 0},    {"\xEF\xBF\xBD", 0},
    {"VEL:X", 1},      {"COM1", 1},        {"a*b", 1},          {"..", 1},
    {"a/b", 1},        {"x.", 1},          {"x ", 1},           {"<a>|\"?\"", 1},
    {"VEL_NAM\xC3\x89", 1}, {Repeat('v', 1000), 1},
    // The registry's limit: 16,383 UTF-16 units, whatever their UTF-8 length.
    {Repeat('v', 16383), 1}, {Repeat('v', 16384), 0},
    {Repeat('v', 16382) + "\xC3\x89", 1}, {Repeat('v', 16381) + "\xF0\x9F\x98\x80", 1},
    {Repeat('v', 16382) + "\xF0\x9F\x98\x80", 0},
};

TEST(NameCheckExtra, VariableNamesAreCheckedAsRegistryValueNames) {
  for (const ValueNameCase& c : kValueNames) {
    const VELUnicodeString name(c.name.data(), static_cast<int>(c.name.size()));
    EXPECT_EQ(VELIsValidValueName(name), c.valid) << "\"" << c.name << "\"";
  }
  for (char16_t c = 1; c < 0x20; ++c) {
    const VELUnicodeChar text[] = {u'a', c, 0};
    EXPECT_EQ(VELIsValidValueName(VELUnicodeString(text)), 0) << static_cast<int>(c);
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
