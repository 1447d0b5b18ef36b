// VELUnicodeString and VELString: UTF-16 inside, UTF-8 outside, and no input that makes them fail.
#include <string>

#include "TestSupport.h"

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string expected;
};

// Well-formed text of every length class, and malformed input that must become U+FFFD.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "Path=C:\\A", u"Path=C:\\A"},
    {"two bytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
    {"four bytes (surrogate pair)", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
    {"truncated sequence at the end", "a\xE2\x82", u"a\uFFFD"},
    {"truncated sequence before ASCII", "\xE2\x82z", u"\uFFFDz"},
    {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
    {"byte FF", "\xFF", u"\uFFFD"},
    {"latin-1 text taken as UTF-8", "caf\xE9!", u"caf\uFFFD!"},
};

class Utf8Conversion : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Conversion, DecodesOrReplaces) {
  const Utf8Case& c = GetParam();
  VELUnicodeString text(c.bytes.c_str());
  EXPECT_EQ(text.Text(), c.expected);
  // The narrow form is always valid UTF-8 that converts back to the same text.
  VELUnicodeString again(text.ConvertToChar());
  EXPECT_EQ(again.Text(), c.expected);
  EXPECT_EQ(text.GetLengthInByte(), static_cast<int>(c.expected.size() * 2));
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Conversion, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (auto& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(UnicodeString, EveryByteSequenceOfTwoBytesConvertsWithoutFailing) {
  for (int a = 1; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char bytes[] = {static_cast<char>(a), static_cast<char>(b), 0};
      VELUnicodeString text(bytes, b == 0 ? 1 : 2);
      const std::string narrow = text.ConvertToChar();
      // The narrow form of any input converts back unchanged: it is valid UTF-8.
      ASSERT_EQ(VELUnicodeString(narrow.c_str()).Text(), text.Text()) << a << " " << b;
    }
  }
}

// The check of UTF-8 agrees with the decoder: a text is valid exactly when decoding it needs no
// replacement (a text that holds U+FFFD itself aside).
TEST(UnicodeString, Utf8CheckAgreesWithTheDecoder) {
  auto agrees = [](const std::string& bytes) {
    const bool replaced = VELUtf8ToUtf16(bytes).find(u'\uFFFD') != std::u16string::npos;
    return VELIsUtf8(bytes) == !replaced;
  };
  for (const Utf8Case& c : kUtf8Cases) EXPECT_TRUE(agrees(c.bytes)) << c.name;
  EXPECT_TRUE(VELIsUtf8("\xEF\xBF\xBD"));  // U+FFFD written as such is valid text
  EXPECT_TRUE(VELIsUtf8(""));
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_TRUE(agrees(two)) << a << " " << b;
      // Every lead byte of a longer form, with every second and third byte.
      if (a < 0xE0 || a > 0xF4) continue;
      for (int c = 0; c < 256; ++c) {
        const std::string three = two + static_cast<char>(c);
        if (three == "\xEF\xBF\xBD") continue;
        ASSERT_TRUE(agrees(three)) << a << " " << b << " " << c;
        if (a >= 0xF0) {
          ASSERT_TRUE(agrees(three + "\x80")) << a << " " << b << " " << c;
        }
      }
    }
  }
}

TEST(UnicodeString, Windows1252GivesOneCharacterPerByte) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"M\xFCller", u"M\u00FCller"},
      {"\x80 \x8A \x9F", u"\u20AC \u0160 \u0178"},
      // The five bytes the code page leaves undefined are the C1 controls of the same number.
      {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(VELWindows1252ToUtf16(c.bytes), c.expected) << c.bytes;
}

TEST(UnicodeString, LoneSurrogateHasAReplacementAsNarrowForm) {
  const VELUnicodeChar units[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  VELUnicodeString text(units);
  EXPECT_EQ(text.GetLengthInChar(), 4);
  EXPECT_STREQ(text.ConvertToChar(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(UnicodeString, NullAndEmptyInputs) {
  EXPECT_TRUE(VELUnicodeString(static_cast<const char*>(nullptr)).IsEmpty());
  EXPECT_TRUE(VELUnicodeString(static_cast<const VELUnicodeChar*>(nullptr)).IsEmpty());
  EXPECT_TRUE(VELUnicodeString("abc", -5).IsEmpty());
  VELUnicodeString text("x");
  text = static_cast<const char*>(nullptr);
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(text.GetLengthInByte(), 0);
  EXPECT_STREQ(text.ConvertToChar(), "");
  EXPECT_EQ(text.ConvertToUCChar()[0], 0);
  text.BuildFromWChar(nullptr);
  EXPECT_TRUE(text.IsEmpty());
}

TEST(UnicodeString, SearchSubString) {
  VELUnicodeString text("C:\\A;D:\\B;C:\\A");
  EXPECT_EQ(text.SearchSubString("C:\\A", 0, 1), 0);
  EXPECT_EQ(text.SearchSubString("C:\\A", 1, 1), 10);
  EXPECT_EQ(text.SearchSubString(";", 5, 1), 9);
  EXPECT_EQ(text.SearchSubString("X", 0, 1), -1);
  EXPECT_EQ(text.SearchSubString("A", 100, 1), -1);
  // Searching backwards from the end, and from a position.
  EXPECT_EQ(text.SearchSubString("C:\\A", -1, 0), 10);
  EXPECT_EQ(text.SearchSubString("C:\\A", 9, 0), 0);
  // Positions count UTF-16 units: U+1F600 takes two.
  VELUnicodeString wide("\xF0\x9F\x98\x80;x");
  EXPECT_EQ(wide.SearchSubString(";", 0, 1), 2);
}

TEST(UnicodeString, SubStringIsClampedToTheText) {
  VELUnicodeString text("abcdef");
  EXPECT_EQ(text.SubString(2, 3), "cde");
  EXPECT_EQ(text.SubString(4, 100), "ef");
  EXPECT_EQ(text.SubString(3, -1), "def");
  EXPECT_EQ(text.SubString(-3, 2), "ab");
  EXPECT_TRUE(text.SubString(6, 1).IsEmpty());
  EXPECT_TRUE(text.SubString(100, 1).IsEmpty());
  EXPECT_TRUE(text.SubString(1, 0).IsEmpty());
}

TEST(UnicodeString, CompareGivesTwoForIdenticalTexts) {
  EXPECT_EQ(VELUnicodeString("PRDX").Compare(VELUnicodeString("PRDX")), 2);
  EXPECT_EQ(VELUnicodeString("PRDX").Compare(VELUnicodeString("prdx")), 0);
  EXPECT_EQ(VELUnicodeString("").Compare(VELUnicodeString("")), 2);
  EXPECT_EQ(VELUnicodeString("a").Compare(VELUnicodeString("")), 0);
}

TEST(UnicodeString, ReplaceSubStringReplacesTheFirstOccurrence) {
  VELUnicodeString text("Foo Bar Baz");
  EXPECT_EQ(text.ReplaceSubString(" ", "_"), 3);
  EXPECT_EQ(text, "Foo_Bar Baz");
  EXPECT_EQ(text.ReplaceSubString(" ", "_"), 7);
  EXPECT_EQ(text.ReplaceSubString(" ", "_"), -1);
  EXPECT_EQ(text, "Foo_Bar_Baz");
  // A replacement that holds the searched text does not loop: the next search finds the rest.
  VELUnicodeString grow("a");
  EXPECT_EQ(grow.ReplaceSubString("a", "aa"), 0);
  EXPECT_EQ(grow, "aa");
  EXPECT_EQ(grow.ReplaceSubString("", "x"), -1);
}

TEST(UnicodeString, EditingKeepsTheNarrowFormCurrent) {
  VELUnicodeString text("abc");
  EXPECT_STREQ(text.ConvertToChar(), "abc");
  text.Append("d\xC3\xA9");
  EXPECT_STREQ(text.ConvertToChar(), "abcd\xC3\xA9");
  text.Insert(0, VELUnicodeString(">"));
  text.Insert(100, VELUnicodeString("<"));
  EXPECT_STREQ(text.ConvertToChar(), ">abcd\xC3\xA9<");
  text.Remove(1, 2);
  EXPECT_STREQ(text.ConvertToChar(), ">cd\xC3\xA9<");
  text.Remove(3, 100);
  EXPECT_STREQ(text.ConvertToChar(), ">cd");
  text.Remove(-1, 1);
  text.Remove(10, 1);
  EXPECT_STREQ(text.ConvertToChar(), ">cd");
  text.Resize(1);
  EXPECT_STREQ(text.ConvertToChar(), ">");
  text.Append(static_cast<VELUnicodeChar>(u'!'));
  EXPECT_STREQ(text.ConvertToChar(), ">!");
  text += VELUnicodeString("?");
  EXPECT_STREQ(text.ConvertToChar(), ">!?");
  text.Reset();
  EXPECT_STREQ(text.ConvertToChar(), "");
  EXPECT_EQ(text.GetLengthInByte(), 0);
}

TEST(UnicodeString, TakeTextLeavesTheTextEmpty) {
  VELUnicodeString text("ab\xC3\xA9");
  EXPECT_STREQ(text.ConvertToChar(), "ab\xC3\xA9");
  EXPECT_EQ(text.TakeText(), u"ab\u00e9");
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_STREQ(text.ConvertToChar(), "");
  text.Append("x");
  EXPECT_STREQ(text.ConvertToChar(), "x");
  // A copy has a narrow form of its own, which a change of the original does not touch.
  VELUnicodeString copy(text);
  EXPECT_STREQ(copy.ConvertToChar(), "x");
  text.Append("y");
  EXPECT_STREQ(copy.ConvertToChar(), "x");
  EXPECT_STREQ(text.ConvertToChar(), "xy");
}

TEST(UnicodeString, CopiesAndMovesAreIndependent) {
  VELUnicodeString a("one");
  VELUnicodeString b(a);
  b.Append("!");
  EXPECT_EQ(a, "one");
  EXPECT_EQ(b, "one!");
  VELUnicodeString c(std::move(b));
  EXPECT_EQ(c, "one!");
  a = c;
  c.Reset();
  EXPECT_STREQ(a.ConvertToChar(), "one!");
  a = a;  // self-assignment keeps the text
  EXPECT_EQ(a, "one!");
}

TEST(UnicodeString, Utf16FormAndIndexing) {
  VELUnicodeString text("\xE2\x82\xAC" "1");
  const VELUnicodeChar* units = text.ConvertToUCChar();
  EXPECT_EQ(units[0], 0x20AC);
  EXPECT_EQ(units[1], u'1');
  EXPECT_EQ(units[2], 0);
  EXPECT_EQ(text[0], 0x20AC);
  EXPECT_EQ(text[5], 0);
  EXPECT_EQ(text[-1], 0);
  VELUnicodeString built;
  built.BuildFromWChar(units, 1);
  EXPECT_STREQ(built.ConvertToChar(), "\xE2\x82\xAC");
  EXPECT_EQ(VELUnicodeString("a") + VELUnicodeString("b"), "ab");
}

TEST(UnicodeString, CompareWithNarrowText) {
  EXPECT_TRUE(VELUnicodeString("abc") == "abc");
  EXPECT_FALSE(VELUnicodeString("abc") == "ab");
  EXPECT_FALSE(VELUnicodeString("ab") == "abc");
  EXPECT_TRUE(VELUnicodeString("\xC3\xA9") == "\xC3\xA9");
  EXPECT_TRUE(VELUnicodeString("") == nullptr);
  EXPECT_TRUE(VELUnicodeString("x") != "y");
}

TEST(String, NarrowText) {
  VELString s(static_cast<const char*>(nullptr));
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetLengthInChar(), 0);
  s = "VELAdministration";
  EXPECT_EQ(s.GetLengthInChar(), 17);
  EXPECT_TRUE(s == "VELAdministration");
  s.Append(".msg").Append(nullptr);
  EXPECT_STREQ(s.ConvertToChar(), "VELAdministration.msg");
  s = static_cast<const char*>(nullptr);
  EXPECT_STREQ(s.ConvertToChar(), "");
}

}  // namespace
