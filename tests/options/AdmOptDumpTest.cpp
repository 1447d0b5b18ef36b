// The command-line trace: the summary written at the analysis, the "Found an argument" lines and
// the "ALL OK" line of the second level, character for character.
#include "AdmOptTest.h"

namespace {

// The trace text goes to standard output, so these tests set the stage, capture the stream and
// compare what was written. AnalysisOutput serves the tests of the first level; the tests of the
// second level and of a trace's lifetime do their own capturing, because they must separate the
// output of the construction from that of later calls.
class AdmOptTraceTest : public AdmOptTest {
 protected:
  // The standard output written while the analysis of args runs, with traces on.
  static std::string AnalysisOutput(const std::vector<std::string>& args) {
    Given(args);
    // The stage has to be set before the object exists: a trace created while the stage is 0 stays
    // silent for the whole analysis, even if the stage is raised later.
    VELSetDevelopmentStage(1);
    testing::internal::CaptureStdout();
    std::string out;
    {
      VELAdmOpt opt;
      // Read while opt is still alive, so the result holds the output of the construction alone
      // and nothing its destruction might write.
      out = testing::internal::GetCapturedStdout();
    }
    return out;
  }
};

// The raw string starts right after the parenthesis and ends with a line break, both of which
// count in the comparison. With no arguments, no "Found an argument" line precedes the frame; text
// values show 'Undefined', and mode, type and the switches show 'No Option in command line'.
const char kEmptyDump[] = R"(----------------------------------------------
|  "V E L A d m O p t"  --> Trace "maintools"|
----------------------------------------------
###### Manipulated Environment Informations
> Name           = 'Undefined'
> Dir            = 'Undefined'
> Path           = 'Undefined'
> LP             = 'Undefined'
> Mode           = 'No Option in command line'
> Type           = 'No Option in command line'
###### Manipulated Variable Informations
> Name and Value = 'Undefined'
> Update         = 'Undefined'
> Replace        = 'Undefined'
> Comment        = 'Undefined'
> Company Name   = 'Undefined'
> Optional Include = 'Undefined'
> Mandatory Include = 'Undefined'
> PXA            = 'Undefined'
> CopyFrom       = 'Undefined'
###### Miscelaneous Informations
> new            = 'No Option in command line'
> desktop        = 'No Option in command line'
> menu           = 'No Option in command line'
> icone          = 'No Option in command line'
> i              = 'No Option in command line'
> del            = 'No Option in command line'
> tools          = 'No Option in command line'
> verbose        = 'No Option in command line'
> append         = 'No Option in command line'
> regserver      = 'No Option in command line'
> unregserver    = 'No Option in command line'
> notms          = 'No Option in command line'
> rm_includes    = 'No Option in command line'
> litteral       = 'No Option in command line'
> short          = 'No Option in command line'
> refresh        = 'No Option in command line'
> help           = 'No Option in command line'
###### Command Line Analysis, first Level
All options/Cmds are expected options
----------------------------------------------
)";

// "-desktop" without its required word is neither yes nor no, hence 'Undefined status' and the
// closing line "An Option is not expected". Neither "-a user" nor "-desktop" produces a "Found an
// argument" line.
const char kUserDesktopDump[] = R"(----------------------------------------------
|  "V E L A d m O p t"  --> Trace "maintools"|
----------------------------------------------
###### Manipulated Environment Informations
> Name           = 'Undefined'
> Dir            = 'Undefined'
> Path           = 'Undefined'
> LP             = 'Undefined'
> Mode           = 'User'
> Type           = 'No Option in command line'
###### Manipulated Variable Informations
> Name and Value = 'Undefined'
> Update         = 'Undefined'
> Replace        = 'Undefined'
> Comment        = 'Undefined'
> Company Name   = 'Undefined'
> Optional Include = 'Undefined'
> Mandatory Include = 'Undefined'
> PXA            = 'Undefined'
> CopyFrom       = 'Undefined'
###### Miscelaneous Informations
> new            = 'No Option in command line'
> desktop        = 'Undefined status'
> menu           = 'No Option in command line'
> icone          = 'No Option in command line'
> i              = 'No Option in command line'
> del            = 'No Option in command line'
> tools          = 'No Option in command line'
> verbose        = 'No Option in command line'
> append         = 'No Option in command line'
> regserver      = 'No Option in command line'
> unregserver    = 'No Option in command line'
> notms          = 'No Option in command line'
> rm_includes    = 'No Option in command line'
> litteral       = 'No Option in command line'
> short          = 'No Option in command line'
> refresh        = 'No Option in command line'
> help           = 'No Option in command line'
###### Command Line Analysis, first Level
An Option is not expected
----------------------------------------------
)";

// Both "-var" values get their own "Found an argument" line, but the summary shows just the first,
// X=1. "-k no" is plain text and stays 'no', whereas "-new no" is a yes/no command and appears as
// 'No'. A bare "-v" counts as 'Yes'.
const char kEverythingDump[] = R"(Found an argument: -e = ENV
Found an argument: -d = DIR
Found an argument: -p = P
Found an argument: -cs = LP
Found an argument: -var = X=1
Found an argument: -var = Y=2
Found an argument: -u = U
Found an argument: -k = no
Found an argument: -com = COMMENT
Found an argument: -cn = ACME
Found an argument: -add_opt_inc = O
Found an argument: -add_mand_inc = M
Found an argument: -pxa = PX
Found an argument: -cf = FROM
----------------------------------------------
|  "V E L A d m O p t"  --> Trace "maintools"|
----------------------------------------------
###### Manipulated Environment Informations
> Name           = 'ENV'
> Dir            = 'DIR'
> Path           = 'P'
> LP             = 'LP'
> Mode           = 'Global'
> Type           = 'Server'
###### Manipulated Variable Informations
> Name and Value = 'X=1'
> Update         = 'U'
> Replace        = 'no'
> Comment        = 'COMMENT'
> Company Name   = 'ACME'
> Optional Include = 'O'
> Mandatory Include = 'M'
> PXA            = 'PX'
> CopyFrom       = 'FROM'
###### Miscelaneous Informations
> new            = 'No'
> desktop        = 'Yes'
> menu           = 'No'
> icone          = 'Yes'
> i              = 'No'
> del            = 'Yes'
> tools          = 'Yes'
> verbose        = 'Yes'
> append         = 'Yes'
> regserver      = 'Yes'
> unregserver    = 'Yes'
> notms          = 'Yes'
> rm_includes    = 'Yes'
> litteral       = 'Yes'
> short          = 'Yes'
> refresh        = 'Yes'
> help           = 'Yes'
###### Command Line Analysis, first Level
All options/Cmds are expected options
----------------------------------------------
)";

struct DumpCase {
  std::vector<std::string> args;
  // The complete output, including any "Found an argument" lines ahead of the summary.
  const char* expected;
};

// The last row gives "-a global" at the very end, yet the mode stands near the top of its dump:
// the summary is written once all arguments have been analysed.
const DumpCase kDumpCases[] = {
    {{}, kEmptyDump},
    {{"-a", "user", "-desktop"}, kUserDesktopDump},
    {{"-e", "ENV", "-d", "DIR", "-p", "P", "-cs", "LP", "-var", "X=1", "-var", "Y=2", "-u", "U",
      "-k", "no", "-com", "COMMENT", "-cn", "ACME", "-add_opt_inc", "O", "-add_mand_inc", "M",
      "-pxa", "PX", "-cf", "FROM", "-server", "-new", "no", "-desktop", "yes", "-menu", "no",
      "-icon", "yes", "-i", "no", "-del", "-tools", "-v", "-append", "-regserver",
      "-unregserver", "-notms", "-rm_includes", "-l", "-short", "-refresh", "-help", "-a",
      "global"},
     kEverythingDump},
};

class DumpTable : public AdmOptTraceTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpTable, WritesTheSummaryExactly) {
  const DumpCase& c = GetParam();
  // A std::string compared with a C string compares contents, so one extra, missing or reordered
  // line fails the row.
  EXPECT_EQ(AnalysisOutput(c.args), c.expected) << Describe(c.args);
}

INSTANTIATE_TEST_SUITE_P(ArgumentLists, DumpTable, ::testing::ValuesIn(kDumpCases));

TEST_F(AdmOptTraceTest, InactiveTraceWritesNothing) {
  Given({"-e", "ENV", "-var", "X=1", "bogus"});
  VELSetDevelopmentStage(0);
  testing::internal::CaptureStdout();
  {
    VELAdmOpt opt;
    // "-var" and "bogus" both lie outside All_EnvName, so the answer is Yes. The queries must give
    // their normal answers while the trace is silent.
    EXPECT_EQ(opt.IsOtherOpt(VELAdmOpt::All_EnvName), VELAdmOpt::Yes);
    EXPECT_EQ(opt.IsInvalidCommandLine(), VELAdmOpt::No);
  }
  // Read after the scope has closed, so the construction, both queries and the destruction are all
  // covered.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(AdmOptTraceTest, LongValuesAreWrittenWhole) {
  const std::string value(5000, 'v');
  const std::string out = AnalysisOutput({"-com", value, "-var", value + "=1"});
  // The line break or closing quote directly after the value is what proves that nothing was cut
  // off; searching for the value's beginning alone would not.
  EXPECT_NE(out.find("Found an argument: -com = " + value + "\n"), std::string::npos);
  EXPECT_NE(out.find("> Comment        = '" + value + "'\n"), std::string::npos);
  EXPECT_NE(out.find("> Name and Value = '" + value + "=1'\n"), std::string::npos);
}

// Text such as %s or %n would be altered, or worse, if a value were ever used as a printf format
// instead of as its argument.
TEST_F(AdmOptTraceTest, ValuesWithPercentSignsAreWrittenAsGiven) {
  const std::string out = AnalysisOutput({"-e", "%s%d%n", "-d", "100%"});
  EXPECT_NE(out.find("Found an argument: -e = %s%d%n\n"), std::string::npos);
  EXPECT_NE(out.find("> Name           = '%s%d%n'\n"), std::string::npos);
  EXPECT_NE(out.find("> Dir            = '100%'\n"), std::string::npos);
}

TEST_F(AdmOptTraceTest, RepeatedSameValueIsFoundOnce) {
  const std::string out = AnalysisOutput({"-e", "A", "-e", "A", "-var", "V", "-var", "V"});
  // Cuts at the summary's frame. The options here begin with a single dash, so five dashes cannot
  // match earlier. The second "-e A" adds no line, while equal "-var" values are each reported.
  EXPECT_EQ(out.substr(0, out.find("-----")),
            "Found an argument: -e = A\nFound an argument: -var = V\nFound an argument: -var = V\n");
}

TEST_F(AdmOptTraceTest, SecondLevelWritesAllOkOnlyWhenNothingIsOutOfPlace) {
  const std::string allOk = "###### Command Line Analysis, second Level\nALL OK\n";
  struct Query {
    std::vector<std::string> args;
    bool other;     // ask IsOtherOpt with the bits below, else IsInvalidCommandLine
    // Read only when other is true; the rows for IsInvalidCommandLine put 0 here.
    unsigned bits;
    const char* written;
  };
  // With bits 0 even "-e" is out of place, so nothing is written. "bogus" suppresses the line for
  // IsOtherOpt although every bit of the mask is set, but not for IsInvalidCommandLine. "-short"
  // alone suppresses it there.
  const Query queries[] = {
      {{"-e", "E"}, true, VELAdmOpt::All_EnvName, allOk.c_str()},
      {{"-e", "E"}, true, 0, ""},
      {{"-e", "E", "bogus"}, true, 0x7FFFFFFFu, ""},
      {{"-e", "E"}, false, 0, allOk.c_str()},
      {{"-e", "E", "bogus"}, false, 0, allOk.c_str()},
      {{"-short"}, false, 0, ""},
  };
  for (const Query& q : queries) {
    Given(q.args);
    VELSetDevelopmentStage(1);
    // Built before the capture starts, which keeps the first-level summary out of the comparison.
    // Its destruction at the end of each round lets the next round's arguments be analysed.
    VELAdmOpt opt;
    testing::internal::CaptureStdout();
    if (q.other)
      opt.IsOtherOpt(static_cast<VELAdmOpt::AllOpt>(q.bits));
    else
      opt.IsInvalidCommandLine();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), q.written) << Describe(q.args);
  }
}

TEST_F(AdmOptTraceTest, OnlyTheAnalysingConstructionWritesAndANewAnalysisHasANewTrace) {
  Given({"-e", "E"});
  VELSetDevelopmentStage(0);
  {
    VELAdmOpt silent;  // its trace stays inactive for the whole analysis
    VELSetDevelopmentStage(1);
    testing::internal::CaptureStdout();
    VELAdmOpt second;
    // This query would write the "ALL OK" line on an active trace, so the empty capture below
    // shows that raising the stage did not wake the existing one.
    EXPECT_EQ(silent.IsOtherOpt(VELAdmOpt::All_EnvName), VELAdmOpt::No);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // The destruction ended the analysis; the next one creates a trace, active now.
  testing::internal::CaptureStdout();
  {
    // No new Given is needed: the arguments from the start of the test are still in force and are
    // analysed again here, while sharing merely joins that analysis.
    VELAdmOpt first;
    VELAdmOpt sharing;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Found an argument: -e = E\n"), 0u);
  const std::string header = "|  \"V E L A d m O p t\"  --> Trace \"maintools\"|\n";
  ASSERT_NE(out.find(header), std::string::npos);
  // Searching again from one character past the first header finds any second summary, which would
  // mean that sharing had written one too.
  EXPECT_EQ(out.find(header, out.find(header) + 1), std::string::npos) << "written twice";
}

}  // namespace
