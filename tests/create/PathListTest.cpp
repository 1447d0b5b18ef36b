// The path-list helpers: VELMakeConcat and DisableDoubleStrings.
#include <string>

#include "TestSupport.h"

namespace {

std::string Narrow(const VELUnicodeString& s) { return s.ConvertToChar(); }

struct ConcatCase {
  const char* list;
  const char* suffix;
  const char* expected;
};

class MakeConcatTable : public ::testing::TestWithParam<ConcatCase> {};

TEST_P(MakeConcatTable, GivesOneElementPerElementOfTheList) {
  const ConcatCase& c = GetParam();
  VELUnicodeString result("untouched");
  EXPECT_EQ(VELMakeConcat(VELUnicodeString(c.list), VELUnicodeString(c.suffix), result), 0);
  EXPECT_EQ(Narrow(result), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MakeConcatTable,
    ::testing::Values(
        // Only the end of the whole list is trimmed; an element inside keeps its backslash.
        ConcatCase{R"(C:\A\;D:\B)", R"(code\bin)", R"(C:\A\\code\bin;D:\B\code\bin)"},
        ConcatCase{R"(C:\A\;D:\B)", R"(\code\bin)", R"(C:\A\\code\bin;D:\B\code\bin)"},
        ConcatCase{R"(C:\A\)", R"(code\bin)", R"(C:\A\code\bin)"},
        ConcatCase{R"(C:\A\)", R"(\code\bin)", R"(C:\A\code\bin)"},
        ConcatCase{R"(C:\A;)", R"(code\bin)", R"(C:\A\code\bin)"},
        ConcatCase{R"(C:\A;;D:\B)", R"(code\bin)", R"(C:\A\code\bin;\code\bin;D:\B\code\bin)"},
        ConcatCase{R"(C:\A)", "win64", R"(C:\A\win64)"},
        // One separator: the empty element before it, nothing after it.
        ConcatCase{";", "win64", R"(\win64)"},
        ConcatCase{";;", "x", R"(\x;\x)"},
        ConcatCase{";A", "x", R"(\x;A\x)"},
        // Only one backslash is taken off either side.
        ConcatCase{R"(C:\A\\)", R"(\\x)", R"(C:\A\\\x)"},
        // The empty suffix gives the list back untouched, trailing backslash included.
        ConcatCase{R"(C:\A\)", "", R"(C:\A\)"},
        ConcatCase{R"(C:\A;;D:\B;)", "", R"(C:\A;;D:\B;)"},
        // One final ";" of the joined text goes: the suffix's own, when the list does not end
        // with a separator.
        ConcatCase{"A", "x;", R"(A\x)"},
        ConcatCase{"A;B", ";", R"(A\;;B\)"},
        ConcatCase{"A;B", "x;;", R"(A\x;;;B\x;)"},
        ConcatCase{"A", ";", R"(A\)"},
        // After a list that ends with ";", the separator's ";" is the one that goes.
        ConcatCase{"A;", "x;", R"(A\x;)"},
        ConcatCase{R"(A;\)", "x;", R"(A\x;)"},
        ConcatCase{";", "x;", R"(\x;)"}));

TEST(MakeConcat, EmptyListGivesOneAndLeavesTheResult) {
  VELUnicodeString result("kept text");
  EXPECT_EQ(VELMakeConcat(VELUnicodeString(""), VELUnicodeString("x"), result), 1);
  EXPECT_EQ(Narrow(result), "kept text");
}

TEST(MakeConcat, ResultMayBeTheListOrTheSuffix) {
  VELUnicodeString list(R"(C:\A\;D:\B;)");
  VELUnicodeString suffix(R"(\code\bin)");
  VELUnicodeString separate;
  ASSERT_EQ(VELMakeConcat(list, suffix, separate), 0);

  VELUnicodeString sameList = list;
  EXPECT_EQ(VELMakeConcat(sameList, suffix, sameList), 0);
  EXPECT_EQ(Narrow(sameList), Narrow(separate));

  VELUnicodeString sameSuffix = suffix;
  EXPECT_EQ(VELMakeConcat(list, sameSuffix, sameSuffix), 0);
  EXPECT_EQ(Narrow(sameSuffix), Narrow(separate));
}

TEST(MakeConcat, KeepsNonAsciiText) {
  VELUnicodeString result;
  ASSERT_EQ(VELMakeConcat(VELUnicodeString("C:\\Programme\\Müller;D:\\Ωμέγα"),
                          VELUnicodeString("bin"), result),
            0);
  EXPECT_EQ(Narrow(result), "C:\\Programme\\Müller\\bin;D:\\Ωμέγα\\bin");
}

struct DoubleCase {
  const char* list;
  const char* expected;
};

class DisableDoubleStringsTable : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DisableDoubleStringsTable, KeepsTheFirstOccurrenceOfEachElement) {
  const DoubleCase& c = GetParam();
  VELUnicodeString result("untouched");
  DisableDoubleStrings(VELUnicodeString(c.list), result);
  EXPECT_EQ(Narrow(result), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, DisableDoubleStringsTable,
    ::testing::Values(DoubleCase{"A;B;A;A;C;B", "A;B;C"},
                      // A longer element that begins with an earlier one stays.
                      DoubleCase{"AB;ABC;AB", "AB;ABC"},
                      DoubleCase{R"(C:\A;C:\AB;C:\A)", R"(C:\A;C:\AB)"},
                      // Exact comparison, with case.
                      DoubleCase{R"(C:\A;c:\a;C:\A)", R"(C:\A;c:\a)"},
                      // Empty elements are never repeats and stay where they are.
                      DoubleCase{"A;;A", "A;"},
                      DoubleCase{";;A;;A;", ";;A;;"},
                      DoubleCase{"A;A;A;A", "A"},
                      // The last element goes when it repeats an earlier one.
                      DoubleCase{"B;A;B", "B;A"},
                      DoubleCase{R"(C:\A)", R"(C:\A)"},
                      DoubleCase{";", ";"},
                      DoubleCase{"Ω;ä;Ω;ä", "Ω;ä"}));

TEST(DisableDoubleStrings, EmptyListLeavesTheResult) {
  VELUnicodeString result("kept text");
  DisableDoubleStrings(VELUnicodeString(""), result);
  EXPECT_EQ(Narrow(result), "kept text");
}

TEST(DisableDoubleStrings, ResultMayBeTheList) {
  VELUnicodeString list("x;y;x;z;y");
  DisableDoubleStrings(list, list);
  EXPECT_EQ(Narrow(list), "x;y;z");
}

TEST(DisableDoubleStrings, LongListOfRepeatsKeepsOrder) {
  // Many distinct elements, each repeated: every first occurrence in its place, nothing else.
  std::string list, expected;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5000; ++i) {
      if (!list.empty()) list += ';';
      list += "D:\\dir" + std::to_string(i);
    }
  }
  for (int i = 0; i < 5000; ++i) {
    if (i) expected += ';';
    expected += "D:\\dir" + std::to_string(i);
  }
  VELUnicodeString result;
  DisableDoubleStrings(VELUnicodeString(list.c_str()), result);
  EXPECT_EQ(Narrow(result), expected);
}

}  // namespace
