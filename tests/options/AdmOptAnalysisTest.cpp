// The analysis of the command line: what each argument list leaves in the class-wide answers.
#include <algorithm>
#include <random>

#include "AdmOptTest.h"

namespace {

struct AnalysisCase {
  std::vector<std::string> args;
  admopt::Snapshot expected;  // everything that differs from the initial state
};

using S = admopt::Snapshot;

const AnalysisCase kAnalysisCases[] = {
    // Nothing given: nothing set, nothing refused.
    {{}, {}},
    {{"-e", "ENV", "-d", "DIR", "-a", "user"}, {{"-e", "ENV"}, {"-d", "DIR"}, {"mode", "1"}}},

    // Every value option, each keeping its own value.
    {{"-e", "N", "-d", "D", "-p", "P", "-var", "V=1", "-cs", "LP", "-u", "U", "-k", "K", "-com",
      "C", "-cn", "CN", "-pxa", "X", "-cf", "F", "-add_opt_inc", "O", "-add_mand_inc", "M"},
     {{"-e", "N"}, {"-d", "D"}, {"-p", "P"}, {"vars", "V=1"}, {"-cs", "LP"}, {"-u", "U"},
      {"-k", "K"}, {"-com", "C"}, {"-cn", "CN"}, {"-pxa", "X"}, {"-cf", "F"},
      {"-add_opt_inc", "O"}, {"-add_mand_inc", "M"}}},
    // Every flag.
    {{"-server", "-del", "-tools", "-regserver", "-unregserver", "-h", "-append", "-notms",
      "-rm_includes", "-refresh", "-l", "-short"},
     {{"server", "1"}, {"del", "1"}, {"tools", "1"}, {"regserver", "1"}, {"unregserver", "1"},
      {"help", "1"}, {"append", "1"}, {"notms", "1"}, {"rm_includes", "1"}, {"refresh", "1"},
      {"litteral", "1"}, {"short", "1"}}},
    // Every yes/no command with a word, in any case.
    {{"-new", "yes", "-desktop", "NO", "-menu", "Yes", "-icon", "no", "-i", "yEs", "-v", "No"},
     {{"new", "1"}, {"desktop", "2"}, {"menu", "1"}, {"icone", "2"}, {"i", "1"}, {"verbose", "2"}}},

    // Mode.
    {{"-a", "GLOBAL"}, {{"mode", "2"}}},
    {{"-a", "User"}, {{"mode", "1"}}},
    {{"-a"}, {{"mode", "3"}, {"refused", "1"}, {"unknown", "-a"}}},
    {{"-a", "other"}, {{"mode", "3"}, {"refused", "1"}, {"unknown", "other"}}},
    {{"-a", "-e", "X"}, {{"mode", "3"}, {"-e", "X"}, {"refused", "1"}, {"unknown", "-a"}}},
    {{"-a", "user", "-a", "USER"}, {{"mode", "1"}}},
    {{"-a", "user", "-a", "global"}, {{"mode", "1"}, {"refused", "1"}, {"unknown", "global"}}},
    {{"-a", "user", "-a"}, {{"mode", "1"}, {"refused", "1"}, {"unknown", "-a"}}},

    // Value options: value missing, beginning with "-", repeated, empty.
    {{"-e", "-d", "DIR"}, {{"-d", "DIR"}, {"refused", "1"}, {"unknown", "-e"}}},
    {{"-e"}, {{"refused", "1"}, {"unknown", "-e"}}},
    {{"-d", "-x"}, {{"refused", "1"}, {"unknown", "-x"}}},
    {{"-e", "-server"}, {{"server", "1"}, {"refused", "1"}, {"unknown", "-e"}}},
    {{"-e", "A", "-e", "A"}, {{"-e", "A"}}},
    {{"-e", "A", "-e", "B"}, {{"-e", "A"}, {"refused", "1"}, {"unknown", "B"}}},
    {{"-e", "A", "-e", "a"}, {{"-e", "A"}, {"refused", "1"}, {"unknown", "a"}}},
    {{"-e", ""}, {{"-e", ""}}},
    {{"-e", "", "-e", ""}, {{"-e", ""}}},
    {{"-e", "A", "extra"}, {{"-e", "A"}, {"refused", "1"}, {"unknown", "extra"}}},
    {{"-cf", "A", "-cf", "B", "-cf", "A"}, {{"-cf", "A"}, {"refused", "1"}, {"unknown", "B"}}},

    // "-var": every value kept in order, a repeated value never compared.
    {{"-var", "X=1", "-var", "Y=2"}, {{"vars", "X=1|Y=2"}}},
    {{"-var", "A", "-var", "A"}, {{"vars", "A|A"}}},
    {{"-var", "", "-var", "B"}, {{"vars", "|B"}}},
    {{"-var"}, {{"refused", "1"}, {"unknown", "-var"}}},
    {{"-var", "A", "-var", "-var", "B"},
     {{"vars", "A|B"}, {"refused", "1"}, {"unknown", "-var"}}},

    // Flags: once each; "-h" and "-help" once each.
    {{"-server", "-server"}, {{"server", "1"}, {"refused", "1"}, {"unknown", "-server"}}},
    {{"-h", "-help"}, {{"help", "1"}}},
    {{"-help"}, {{"help", "1"}}},
    {{"-h", "-h"}, {{"help", "1"}, {"refused", "1"}, {"unknown", "-h"}}},
    {{"-help", "-h", "-help"}, {{"help", "1"}, {"refused", "1"}, {"unknown", "-help"}}},
    {{"-server", "yes"}, {{"server", "1"}, {"refused", "1"}, {"unknown", "yes"}}},

    // Yes/no commands with an optional value.
    {{"-new"}, {{"new", "1"}}},
    {{"-new", "no"}, {{"new", "2"}}},
    {{"-new", "maybe"}, {{"new", "1"}, {"refused", "1"}, {"unknown", "maybe"}}},
    {{"-new", "yes", "-new", "YES"}, {{"new", "1"}}},
    {{"-new", "yes", "-new", "no"}, {{"new", "1"}, {"refused", "1"}, {"unknown", "no"}}},
    {{"-new", "-new"}, {{"new", "1"}, {"refused", "1"}, {"unknown", "-new"}}},
    {{"-v"}, {{"verbose", "1"}}},
    {{"-v", "-e", "X"}, {{"verbose", "1"}, {"-e", "X"}}},
    {{"-v", "no", "-v"}, {{"verbose", "2"}, {"refused", "1"}, {"unknown", "-v"}}},

    // Yes/no commands with a required value.
    {{"-desktop"}, {{"desktop", "3"}, {"refused", "1"}, {"unknown", "-desktop"}}},
    {{"-desktop", "-e", "X"},
     {{"desktop", "3"}, {"-e", "X"}, {"refused", "1"}, {"unknown", "-desktop"}}},
    {{"-desktop", "No"}, {{"desktop", "2"}}},
    {{"-desktop", "maybe"}, {{"desktop", "3"}, {"refused", "1"}, {"unknown", "maybe"}}},
    {{"-desktop", "-desktop", "yes"}, {{"desktop", "3"}, {"refused", "1"}, {"unknown", "yes"}}},
    {{"-desktop", "yes", "-desktop"}, {{"desktop", "1"}, {"refused", "1"}, {"unknown", "-desktop"}}},
    {{"-menu"}, {{"menu", "3"}, {"refused", "1"}, {"unknown", "-menu"}}},
    {{"-i"}, {{"i", "3"}, {"refused", "1"}, {"unknown", "-i"}}},
    {{"-icon"}, {{"icone", "3"}, {"refused", "1"}, {"unknown", "-icon"}}},
    {{"-icone", "yes", "-icon", "yes"}, {{"icone", "1"}}},
    {{"-icone", "yes", "-icon", "no"}, {{"icone", "1"}, {"refused", "1"}, {"unknown", "no"}}},
    {{"-icon", "NO", "-icone", "no"}, {{"icone", "2"}}},

    // Names compared exactly; anything outside the vocabulary refused; the last refusal kept.
    {{"-E", "ENV"}, {{"refused", "1"}, {"unknown", "ENV"}}},
    {{"-E"}, {{"refused", "1"}, {"unknown", "-E"}}},
    {{"-Server", "-HELP", "-e=ENV", "--e", "e"}, {{"refused", "1"}, {"unknown", "e"}}},
    {{"-x", "-e", "ENV"}, {{"-e", "ENV"}, {"refused", "1"}, {"unknown", "-x"}}},
    {{""}, {{"refused", "1"}}},
    {{"-", "-e", "A"}, {{"-e", "A"}, {"refused", "1"}, {"unknown", "-"}}},
    // A word that is a value elsewhere stays refused when it stands alone.
    {{"yes", "user"}, {{"refused", "1"}, {"unknown", "user"}}},
};

class AnalysisTable : public AdmOptTest,
                      public ::testing::WithParamInterface<AnalysisCase> {};

TEST_P(AnalysisTable, LeavesExactlyTheExpectedAnswers) {
  const AnalysisCase& c = GetParam();
  EXPECT_EQ(Analyse(c.args), c.expected) << Describe(c.args);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, AnalysisTable, ::testing::ValuesIn(kAnalysisCases));

// ---------------------------------------------------------------------------------------------
// State and lifecycle

TEST_F(AdmOptTest, LaterObjectsShareTheAnalysisButNotTheRefusedText) {
  Given({"-e", "ENV", "-server", "bogus"});
  VELAdmOpt first;
  const admopt::Snapshot firstView = admopt::Take(first);
  EXPECT_EQ(firstView.at("unknown"), "bogus");

  // New arguments are not looked at while the analysis is in force.
  Given({"-e", "OTHER"});
  VELAdmOpt second;
  admopt::Snapshot secondView = admopt::Take(second);
  EXPECT_EQ(secondView.count("unknown"), 0u);
  secondView["unknown"] = "bogus";
  EXPECT_EQ(secondView, firstView);
}

TEST_F(AdmOptTest, DestroyingAnyObjectEndsTheAnalysisForAll) {
  Given({"-e", "ENV", "-var", "A=1", "-a", "global", "-desktop", "yes", "-help", "x"});
  VELAdmOpt survivor;
  {
    VELAdmOpt other;
    EXPECT_EQ(std::string(other.GetOption(VELAdmOpt::EnvName)), "ENV");
  }
  // Everything back to the initial state, also for the surviving object.
  EXPECT_EQ(admopt::Take(survivor), (admopt::Snapshot{{"unknown", "x"}}));
  EXPECT_EQ(survivor.GetOption(VELAdmOpt::EnvName), nullptr);
  EXPECT_EQ(survivor.GetVarOption(), nullptr);
  EXPECT_EQ(survivor.IsOtherOpt(static_cast<VELAdmOpt::AllOpt>(0)), VELAdmOpt::No);

  // The next construction analyses the arguments in force now.
  Given({"-d", "DIR", "-short"});
  VELAdmOpt fresh;
  EXPECT_EQ(admopt::Take(fresh), (admopt::Snapshot{{"-d", "DIR"}, {"short", "1"}}));
}

TEST_F(AdmOptTest, CopiesTakeTheRefusedTextAndNeverAnalyse) {
  Given({"-e", "ENV", "bogus"});
  VELAdmOpt original;
  VELAdmOpt copy(original);
  EXPECT_EQ(copy.GetUnknownOpt(), VELUnicodeString("bogus"));

  Given({"-d", "DIR"});
  VELAdmOpt later;
  EXPECT_TRUE(later.GetUnknownOpt().IsEmpty());
  later = original;
  EXPECT_EQ(later.GetUnknownOpt(), VELUnicodeString("bogus"));
  EXPECT_EQ(std::string(later.GetOption(VELAdmOpt::EnvName)), "ENV");

  // A copy's destruction ends the analysis too; the next object sees the new arguments.
  { VELAdmOpt another(copy); }
  EXPECT_EQ(original.GetOption(VELAdmOpt::EnvName), nullptr);
  VELAdmOpt fresh;
  EXPECT_EQ(admopt::Take(fresh), (admopt::Snapshot{{"-d", "DIR"}}));
}

TEST_F(AdmOptTest, ValuesAreCopiesThatOutliveTheHandedOverArguments) {
  {
    std::vector<std::string> args{"-e", "ENV", "-var", "N=V"};
    Given(args);
  }
  VELAdmOpt opt;
  // Replacing the arguments frees the core's texts; the analysis keeps its own copies.
  Given({"-e", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "-var", "YYYYYYYYYYYYYYYYYYYYYYYYYYYYYYYY"});
  EXPECT_EQ(std::string(opt.GetOption(VELAdmOpt::EnvName)), "ENV");
  EXPECT_EQ(std::string(opt.GetOption(VELAdmOpt::EnvVar)), "N=V");
}

// ---------------------------------------------------------------------------------------------
// Any number, any length and any bytes

TEST_F(AdmOptTest, ThousandsOfVarValuesKeepTheirOrder) {
  std::vector<std::string> args{"-e", "ENV"};
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    args.push_back("-var");
    args.push_back("V" + std::to_string(i) + "=" + std::to_string(i * 7));
    if (i) expected += '|';
    expected += args.back();
  }
  args.push_back("-d");
  args.push_back("DIR");
  EXPECT_EQ(Analyse(args), (admopt::Snapshot{{"-e", "ENV"}, {"-d", "DIR"}, {"vars", expected}}));
}

TEST_F(AdmOptTest, LongAndBinaryArgumentsAreKeptWhole) {
  const std::string longValue(100000, 'L');
  std::string binary;
  for (int c = 1; c < 256; ++c) binary += static_cast<char>(c == '-' ? 'x' : c);
  // Value members keep the bytes as given; "-var" values go through the core's text, where
  // bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(Analyse({"-e", longValue, "-d", binary, "-var", "A=\xff", longValue + "\xfe"}),
            (admopt::Snapshot{{"-e", longValue},
                              {"-d", binary},
                              {"vars", "A=\xef\xbf\xbd"},
                              {"refused", "1"},
                              {"unknown", longValue + "\xef\xbf\xbd"}}));
}

// Random argument lists drawn from the vocabulary, its value words and odd texts: the analysis
// always ends, never goes past the arguments, and what it reports comes from them.
TEST_F(AdmOptTest, RandomArgumentListsAreAnalysedSafely) {
  const std::vector<std::string> words{
      "-e", "-d", "-p", "-var", "-cs", "-u", "-k", "-com", "-cn", "-pxa", "-cf", "-add_opt_inc",
      "-add_mand_inc", "-server", "-del", "-tools", "-regserver", "-unregserver", "-h", "-help",
      "-append", "-notms", "-rm_includes", "-refresh", "-l", "-short", "-new", "-desktop",
      "-menu", "-icone", "-icon", "-i", "-v", "-a", "yes", "NO", "user", "Global", "", "-",
      "value", "\xff\xfe", "%s%n%s", "A=1"};
  std::mt19937 random(20240611u);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> args(random() % 12);
    for (auto& a : args) a = words[random() % words.size()];
    const admopt::Snapshot s = Analyse(args);
    int offered = 0;
    for (size_t i = 0; i + 1 < args.size(); ++i) offered += args[i] == "-var" ? 1 : 0;
    int kept = 0;
    if (s.count("vars")) kept = 1 + static_cast<int>(std::count(s.at("vars").begin(), s.at("vars").end(), '|'));
    ASSERT_LE(kept, offered) << Describe(args);
    if (s.count("unknown")) {
      ASSERT_EQ(s.count("refused"), 1u) << Describe(args);
      bool fromArgs = false;
      for (const auto& a : args)
        fromArgs = fromArgs || s.at("unknown") == VELUnicodeString(a.c_str()).ConvertToChar();
      ASSERT_TRUE(fromArgs) << Describe(args);
    }
  }
}

}  // namespace
