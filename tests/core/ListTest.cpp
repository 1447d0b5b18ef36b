// VELListValVELUnicodeString (indexed from 1) and the VELToken tokenizer.
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Reads through the 1-based operator[], so the loop runs from 1 to Size() inclusive. The entries
// are copied into std::string, which lets a test compare content, order and length in one
// expectation.
std::vector<std::string> Entries(const VELListValVELUnicodeString& list) {
  std::vector<std::string> out;
  for (int i = 1; i <= list.Size(); ++i) out.push_back(list[i].ConvertToChar());
  return out;
}

TEST(List, IsIndexedFromOne) {
  VELListValVELUnicodeString list;
  EXPECT_EQ(list.Size(), 0);
  list.Append(VELUnicodeString("first"));
  list.Append(VELUnicodeString("second"));
  EXPECT_EQ(list.Size(), 2);
  EXPECT_EQ(list[1], "first");
  EXPECT_EQ(list[2], "second");
  // Outside the list: an empty text, and a write there changes nothing.
  EXPECT_TRUE(list[0].IsEmpty());
  EXPECT_TRUE(list[3].IsEmpty());
  // With two entries, 0 and -7 both lie outside 1..2. The writes go to whatever object operator[]
  // hands out there, so list[3] is read again afterwards: a shared placeholder that kept "lost"
  // would show up in it.
  list[0] = VELUnicodeString("lost");
  list[-7].Append("lost");
  EXPECT_TRUE(list[3].IsEmpty());
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"first", "second"}));
  const VELListValVELUnicodeString& constant = list;
  EXPECT_TRUE(constant[0].IsEmpty());
  EXPECT_EQ(constant[2], "second");
}

TEST(List, LocateGivesTheFirstIndexOrZero) {
  VELListValVELUnicodeString list;
  for (const char* s : {"A", "B", "A"}) list.Append(VELUnicodeString(s));
  EXPECT_EQ(list.Locate(VELUnicodeString("A")), 1);
  EXPECT_EQ(list.Locate(VELUnicodeString("B")), 2);
  // The comparison respects case. 0 can mean "not found" because no entry has that index.
  EXPECT_EQ(list.Locate(VELUnicodeString("a")), 0);
}

TEST(List, RemoveDuplicatesKeepsTheFirstOfEachInOrder) {
  VELListValVELUnicodeString list;
  // Entries 3 and 6 repeat 1 and 2, and the empty text at 7 repeats the one at 4. "prdx" differs
  // from "PRDX" in case and stays, so seven entries become four.
  for (const char* s : {"Foo Bar", "PRDX", "Foo Bar", "", "prdx", "PRDX", ""})
    list.Append(VELUnicodeString(s));
  list.RemoveDuplicates();
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"Foo Bar", "PRDX", "", "prdx"}));
}

TEST(List, CopiesAreIndependentAndResetEmpties) {
  VELListValVELUnicodeString a;
  a.Append(VELUnicodeString("x"));
  VELListValVELUnicodeString b(a);
  b.Append(VELUnicodeString("y"));
  EXPECT_EQ(a.Size(), 1);
  EXPECT_EQ(b.Size(), 2);
  a = b;
  // b is emptied before a is read, so a must hold entries of its own after the assignment.
  b.Reset();
  EXPECT_EQ(Entries(a), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(b.Size(), 0);
}

struct TokenCase {
  const char* text;
  const char* separators;
  std::vector<std::string> tokens;  // before the empty token at the end
};

const TokenCase kTokenCases[] = {
    {"a;b;c", ";", {"a", "b", "c"}},
    {"PRDX.R19.Test", ".", {"PRDX", "R19", "Test"}},
    {";;a;;b;", ";", {"a", "b"}},        // separators are skipped, never give empty tokens
    {"a b\tc", " \t", {"a", "b", "c"}},  // any of several separators
    {"", ";", {}},
    {";;;", ";", {}},
    {"abc", "", {"abc"}},  // no separators: the whole text
    {"C:\\A;D:\\B", ";", {"C:\\A", "D:\\B"}},
    {"\xC3\xA9;\xE2\x82\xAC", ";", {"\xC3\xA9", "\xE2\x82\xAC"}},
};

class Tokenizer : public ::testing::TestWithParam<TokenCase> {};

TEST_P(Tokenizer, GivesTheTokensThenEmptyText) {
  const TokenCase& c = GetParam();
  VELToken token(VELUnicodeString(c.text));
  const VELUnicodeString separators(c.separators);
  std::vector<std::string> got;
  // Asks for exactly as many tokens as the row lists. A surplus token would not show in got; the
  // two checks for empty text after the comparison catch it.
  for (size_t i = 0; i < c.tokens.size(); ++i)
    got.push_back(token.GetNextToken(separators).ConvertToChar());
  EXPECT_EQ(got, c.tokens);
  // At the end: the empty text, as often as asked.
  EXPECT_TRUE(token.GetNextToken(separators).IsEmpty());
  EXPECT_TRUE(token.GetNextToken(separators).IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, Tokenizer, ::testing::ValuesIn(kTokenCases));

TEST(Token, SeparatorsMayChangeBetweenCalls) {
  VELToken token(VELUnicodeString("PRDX.R19 Display Name"));
  // The separator that ends a token is consumed with it: "." gives "PRDX", and " " then gives
  // "R19" and takes the blank. The empty separator list returns the rest whole, "Display Name",
  // without a leading blank.
  EXPECT_EQ(token.GetNextToken(VELUnicodeString(".")), "PRDX");
  EXPECT_EQ(token.GetNextToken(VELUnicodeString(" ")), "R19");
  EXPECT_EQ(token.GetNextToken(VELUnicodeString("")), "Display Name");
  EXPECT_TRUE(token.GetNextToken(VELUnicodeString(".")).IsEmpty());
}

}  // namespace
