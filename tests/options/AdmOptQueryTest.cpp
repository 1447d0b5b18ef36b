// The queries: IsOtherOpt with the allowed bits, IsInvalidCommandLine, the selectors.
#include "AdmOptTest.h"

namespace {

using Opt = VELAdmOpt;

// Masks joined with | are plain integers, which C++ does not turn back into an enumeration by
// itself, so each combined mask passes through this cast before it reaches IsOtherOpt.
Opt::AllOpt Bits(unsigned bits) { return static_cast<Opt::AllOpt>(bits); }

// Tools compiled against these numbers pass and compare them as plain ints.
static_assert(sizeof(Opt::Answer) == sizeof(int) && sizeof(Opt::Answer2) == sizeof(int) &&
              sizeof(Opt::AllOpt) == sizeof(int));
// The snapshot helper turns these answers into text with std::to_string, so a renumbering would
// also change every expected map that holds "1" or "2".
static_assert(Opt::NoOption == 0 && Opt::Yes == 1 && Opt::No == 2 && Opt::Undefined == 3);
static_assert(Opt::NoMode == 0 && Opt::User == 1 && Opt::Global == 2 && Opt::UndefinedMode == 3);
// Each row pairs a mask with its bit number. Together the rows fill bits 0 to 30, which is exactly
// 0x7FFFFFFF, the "everything allowed" mask. Bit 8 appears twice, for All_EnvCN and All_Server, so
// allowing either one allows both.
constexpr unsigned kBitNumbers[][2] = {
    {Opt::All_EnvName, 0},   {Opt::All_EnvDir, 1},     {Opt::All_EnvPath, 2},
    {Opt::All_EnvVar, 3},    {Opt::All_EnvLP, 4},      {Opt::All_EnvUpd, 5},
    {Opt::All_EnvRep, 6},    {Opt::All_EnvCom, 7},     {Opt::All_EnvCN, 8},
    {Opt::All_EnvPXA, 19},   {Opt::All_EnvCopy, 22},   {Opt::All_EnvMandInc, 26},
    {Opt::All_EnvOptInc, 25}, {Opt::All_Server, 8},    {Opt::All_Del, 9},
    {Opt::All_Tools, 10},    {Opt::All_Reg, 11},       {Opt::All_Unreg, 12},
    {Opt::All_Help, 13},     {Opt::All_Append, 23},    {Opt::All_NoTms, 24},
    {Opt::All_Refresh, 28},  {Opt::All_Litteral, 29},  {Opt::All_Short, 30},
    {Opt::All_RmIncludes, 27}, {Opt::All_New, 14},     {Opt::All_Desktop, 15},
    {Opt::All_StartM, 20},   {Opt::All_Icone, 21},     {Opt::All_I, 16},
    {Opt::All_Verbose, 17},  {Opt::All_EnvMode, 18}};
constexpr bool BitsAsTabled() {
  // For the row {All_EnvPXA, 19} the mask must equal 1u << 19, that is 524288. A mask with a
  // second bit set fails as well, because the whole value is compared.
  for (const auto& row : kBitNumbers)
    if (row[0] != (1u << row[1])) return false;
  return true;
}
// A changed mask stops the build here, but the message does not say which row differs.
static_assert(BitsAsTabled());

// ---------------------------------------------------------------------------------------------
// Each option or command, alone: its bit allows it, and without its bit it is reported by its
// table text (which is not always the text typed).

struct OneOption {
  std::vector<std::string> args;
  unsigned bit;
  // Differs from args[0] where two spellings share one row: "-help" is reported as "-h" and
  // "-icone" as "-icon".
  const char* reported;
};

// Options that need a value are given one, because an argument such as "-desktop" alone is
// refused, and a refusal answers Yes even when its bit is allowed.
const OneOption kOneOption[] = {
    {{"-e", "X"}, Opt::All_EnvName, "-e"},
    {{"-d", "X"}, Opt::All_EnvDir, "-d"},
    {{"-p", "X"}, Opt::All_EnvPath, "-p"},
    {{"-var", "X=1"}, Opt::All_EnvVar, "-var"},
    {{"-cs", "X"}, Opt::All_EnvLP, "-cs"},
    {{"-u", "X"}, Opt::All_EnvUpd, "-u"},
    {{"-k", "X"}, Opt::All_EnvRep, "-k"},
    {{"-com", "X"}, Opt::All_EnvCom, "-com"},
    {{"-cn", "X"}, Opt::All_EnvCN, "-cn"},
    {{"-pxa", "X"}, Opt::All_EnvPXA, "-pxa"},
    {{"-cf", "X"}, Opt::All_EnvCopy, "-cf"},
    {{"-add_mand_inc", "X"}, Opt::All_EnvMandInc, "-add_mand_inc"},
    {{"-add_opt_inc", "X"}, Opt::All_EnvOptInc, "-add_opt_inc"},
    {{"-server"}, Opt::All_Server, "-server"},
    {{"-del"}, Opt::All_Del, "-del"},
    {{"-tools"}, Opt::All_Tools, "-tools"},
    {{"-regserver"}, Opt::All_Reg, "-regserver"},
    {{"-unregserver"}, Opt::All_Unreg, "-unregserver"},
    {{"-h"}, Opt::All_Help, "-h"},
    {{"-help"}, Opt::All_Help, "-h"},
    {{"-append"}, Opt::All_Append, "-append"},
    {{"-notms"}, Opt::All_NoTms, "-notms"},
    {{"-refresh"}, Opt::All_Refresh, "-refresh"},
    {{"-l"}, Opt::All_Litteral, "-l"},
    {{"-short"}, Opt::All_Short, "-short"},
    {{"-rm_includes"}, Opt::All_RmIncludes, "-rm_includes"},
    {{"-new"}, Opt::All_New, "-new"},
    {{"-desktop", "yes"}, Opt::All_Desktop, "-desktop"},
    {{"-menu", "no"}, Opt::All_StartM, "-menu"},
    {{"-icone", "yes"}, Opt::All_Icone, "-icon"},
    {{"-icon", "yes"}, Opt::All_Icone, "-icon"},
    {{"-i", "yes"}, Opt::All_I, "-i"},
    {{"-v", "no"}, Opt::All_Verbose, "-v"},
    {{"-a", "user"}, Opt::All_EnvMode, "-a"},
};

class OneOptionTable : public AdmOptTest, public ::testing::WithParamInterface<OneOption> {};

TEST_P(OneOptionTable, ItsBitAllowsItAndNoOtherBitDoes) {
  const OneOption& c = GetParam();
  // The arguments must be in place before the object is constructed, since the first live object
  // analyses them.
  Given(c.args);
  Opt opt;
  // The allowed query comes first: a Yes writes the unknown text, so the emptiness check below
  // would fail if the two queries were swapped.
  EXPECT_EQ(opt.IsOtherOpt(Bits(c.bit)), Opt::No) << Describe(c.args);
  EXPECT_TRUE(opt.GetUnknownOpt().IsEmpty()) << Describe(c.args);
  // Every bit except the row's own. For "-tools", bit 10, the mask is 0x7FFFFFFF & ~0x400 =
  // 0x7FFFFBFF.
  EXPECT_EQ(opt.IsOtherOpt(Bits(0x7FFFFFFFu & ~c.bit)), Opt::Yes) << Describe(c.args);
  // The std::string makes this a comparison of characters; two char pointers would be compared by
  // address.
  EXPECT_EQ(std::string(opt.GetUnknownOpt().ConvertToChar()), c.reported) << Describe(c.args);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, OneOptionTable, ::testing::ValuesIn(kOneOption));

// ---------------------------------------------------------------------------------------------
// Several given: the first row of the table that is not allowed is the one reported.

struct OtherOptCase {
  std::vector<std::string> args;
  unsigned allowed;
  Opt::Answer answer;
  // An empty text means that nothing was reported.
  const char* reported;  // this object's UnknownOpt afterwards
};

// The order of the option table decides, neither the order typed nor the bit number. "-k X -d DIR
// -e ENV" with nothing allowed reports "-e", and "-rm_includes -short" reports "-short" although
// bit 27 is below bit 30. The rows that cross "-cn" and "-server" answer No because both use bit
// 8.
const OtherOptCase kOtherOptCases[] = {
    {{"-e", "ENV", "-d", "DIR"}, Opt::All_EnvName | Opt::All_EnvDir, Opt::No, ""},
    {{"-e", "ENV", "-d", "DIR"}, Opt::All_EnvName, Opt::Yes, "-d"},
    {{"-e", "ENV", "-d", "DIR", "-k", "X"}, 0, Opt::Yes, "-e"},
    {{"-k", "X", "-d", "DIR", "-e", "ENV"}, 0, Opt::Yes, "-e"},
    {{"-cn", "NAME"}, Opt::All_Server, Opt::No, ""},
    {{"-server"}, Opt::All_EnvCN, Opt::No, ""},
    {{"-server", "-cn", "NAME"}, 0, Opt::Yes, "-cn"},
    {{"-help"}, 0, Opt::Yes, "-h"},
    {{"-var", "X=1"}, 0, Opt::Yes, "-var"},
    {{"-add_opt_inc", "A", "-add_mand_inc", "B"}, 0, Opt::Yes, "-add_mand_inc"},
    {{"-cf", "A", "-pxa", "B"}, 0, Opt::Yes, "-pxa"},
    {{"-rm_includes", "-short"}, 0, Opt::Yes, "-short"},
    {{"-rm_includes", "-short", "-l"}, Opt::All_Litteral, Opt::Yes, "-short"},
    {{"-v", "-i", "no", "-a", "global"}, Opt::All_Verbose, Opt::Yes, "-i"},
    {{"-v", "-a", "global"}, Opt::All_Verbose | Opt::All_EnvMode, Opt::No, ""},
    {{"-new", "-server", "-e", "E"}, Opt::All_EnvName | Opt::All_New, Opt::Yes, "-server"},
    {{}, 0, Opt::No, ""},
    // A refused argument answers Yes whatever is allowed, and only the analysis sets the text.
    {{"-e", "ENV", "bogus"}, 0x7FFFFFFFu, Opt::Yes, "bogus"},
    {{"-e", "ENV", "bogus"}, 0, Opt::Yes, "bogus"},
    {{"-desktop"}, 0x7FFFFFFFu, Opt::Yes, "-desktop"},
};

class OtherOptTable : public AdmOptTest, public ::testing::WithParamInterface<OtherOptCase> {};

TEST_P(OtherOptTable, ReportsTheFirstDisallowedRow) {
  const OtherOptCase& c = GetParam();
  Given(c.args);
  Opt opt;
  EXPECT_EQ(opt.IsOtherOpt(Bits(c.allowed)), c.answer) << Describe(c.args);
  // Read after the query, which fills the text for a disallowed option. For a refused argument the
  // text dates from the analysis and the query leaves it alone: "bogus" stays even when "-e" is
  // not allowed either.
  EXPECT_EQ(std::string(opt.GetUnknownOpt().ConvertToChar()), c.reported) << Describe(c.args);
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherOptTable, ::testing::ValuesIn(kOtherOptCases));

TEST_F(AdmOptTest, RefusedArgumentIsKnownOnlyToTheAnalysingObject) {
  Given({"-e", "ENV", "bogus"});
  // The order of these two declarations matters: the first object performs the analysis, and the
  // second shares its results while the first is alive.
  Opt analysing;
  Opt later;
  EXPECT_EQ(later.IsOtherOpt(admopt::AllBits()), Opt::Yes);
  // "-e" is disallowed here too, yet the text stays empty: the refusal settles the answer before
  // any row is reported.
  EXPECT_EQ(later.IsOtherOpt(Bits(0)), Opt::Yes);
  EXPECT_TRUE(later.GetUnknownOpt().IsEmpty());
  EXPECT_EQ(analysing.GetUnknownOpt(), VELUnicodeString("bogus"));
}

TEST_F(AdmOptTest, IsOtherOptOnAnotherObjectWritesThatObjectsText) {
  Given({"-e", "ENV", "-tools"});
  Opt analysing;
  Opt later;
  // "-e" is allowed and "-tools" is not, so the query has one option to report. The analysis is
  // shared but the text belongs to each object, so the first object's stays empty.
  EXPECT_EQ(later.IsOtherOpt(Opt::All_EnvName), Opt::Yes);
  EXPECT_EQ(later.GetUnknownOpt(), VELUnicodeString("-tools"));
  EXPECT_TRUE(analysing.GetUnknownOpt().IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// IsInvalidCommandLine reads "-short" only.

struct InvalidCase {
  std::vector<std::string> args;
  Opt::Answer invalid;
};

// "-short" gives Yes even with a refused argument after it, a refused argument alone gives No, and
// "-Short" does not count because case matters.
const InvalidCase kInvalidCases[] = {
    {{"-short"}, Opt::Yes},
    {{"-e", "ENV", "-short", "bogus"}, Opt::Yes},
    {{"-e", "ENV", "bogus"}, Opt::No},
    {{"-Short"}, Opt::No},
    {{}, Opt::No},
};

class InvalidTable : public AdmOptTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidTable, AnswersFromShortOnly) {
  const InvalidCase& c = GetParam();
  Given(c.args);
  Opt opt;
  EXPECT_EQ(opt.IsInvalidCommandLine(), c.invalid) << Describe(c.args);
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidTable, ::testing::ValuesIn(kInvalidCases));

TEST_F(AdmOptTest, BogusArgumentIsNotInvalidButIsOther) {
  Given({"-e", "ENV", "bogus"});
  Opt opt;
  // The same refused argument gives No here and Yes from IsOtherOpt, so neither query can stand in
  // for the other.
  EXPECT_EQ(opt.IsInvalidCommandLine(), Opt::No);
  EXPECT_EQ(opt.IsOtherOpt(Opt::All_EnvName), Opt::Yes);
  EXPECT_EQ(opt.GetUnknownOpt(), VELUnicodeString("bogus"));
}

// ---------------------------------------------------------------------------------------------
// Selectors

TEST_F(AdmOptTest, VarValuesAreReadInOrderThroughTheirArray) {
  Given({"-var", "A", "-var", "B"});
  Opt opt;
  // Stops the test on null, since building a std::string from a null pointer is undefined.
  ASSERT_NE(opt.GetOption(Opt::EnvVar), nullptr);
  EXPECT_EQ(std::string(opt.GetOption(Opt::EnvVar)), "A");
  // The count must be right before vars[0] and vars[1] are read. A repeated "-var" adds an entry,
  // while GetOption gives the first.
  ASSERT_EQ(opt.GetNbOfVarOption(), 2);
  const VELUnicodeString* vars = opt.GetVarOption();
  ASSERT_NE(vars, nullptr);
  EXPECT_EQ(vars[0], VELUnicodeString("A"));
  EXPECT_EQ(vars[1], VELUnicodeString("B"));
}

TEST_F(AdmOptTest, NoVarGivesNullAndZero) {
  Given({"-e", "ENV"});
  Opt opt;
  // An option that was not given yields null rather than an empty string.
  EXPECT_EQ(opt.GetOption(Opt::EnvVar), nullptr);
  EXPECT_EQ(opt.GetVarOption(), nullptr);
  EXPECT_EQ(opt.GetNbOfVarOption(), 0);
}

TEST_F(AdmOptTest, SelectorsOutsideTheirEnumerationGiveTheInitialAnswer) {
  // Everything is given, so any answer other than the initial one would come from a member.
  Given({"-e", "N", "-d", "D", "-p", "P", "-var", "V", "-cs", "L", "-u", "U", "-k", "K", "-com",
         "C", "-cn", "CN", "-pxa", "X", "-cf", "F", "-add_opt_inc", "O", "-add_mand_inc", "M",
         "-server", "-del", "-tools", "-regserver", "-unregserver", "-h", "-append", "-notms",
         "-rm_includes", "-refresh", "-l", "-short", "-new", "-desktop", "yes", "-menu", "yes",
         "-icone", "yes", "-i", "yes", "-v", "-a", "global"});
  Opt opt;
  // Valid selectors run from 0 to 12, so 13 is the first value past the end; -1 tests the other
  // side.
  for (int n : {13, 14, 100, -1}) EXPECT_EQ(opt.GetOption(static_cast<Opt::Option>(n)), nullptr) << n;
  // The cast also picks the IsCommand overload, and each overload has its own limit: 12 here, then
  // 6 and 1 below.
  for (int n : {12, 13, -1}) EXPECT_EQ(opt.IsCommand(static_cast<Opt::Command>(n)), Opt::NoOption) << n;
  for (int n : {6, 7, -1})
    EXPECT_EQ(opt.IsCommand(static_cast<Opt::CommandYesNo>(n)), Opt::NoOption) << n;
  for (int n : {1, 2, -1}) EXPECT_EQ(opt.IsCommand(static_cast<Opt::Command2>(n)), Opt::NoMode) << n;
  // ... while the selectors inside give what was given.
  EXPECT_EQ(opt.IsCommand(Opt::Short), Opt::Yes);
  EXPECT_EQ(opt.IsCommand(Opt::Icone), Opt::Yes);
  EXPECT_EQ(opt.IsCommand(Opt::EnvMode), Opt::Global);
  // "-add_opt_inc" was given "O", so a mix-up of the two include options would show here.
  EXPECT_EQ(std::string(opt.GetOption(Opt::EnvMandInc)), "M");
}

}  // namespace
