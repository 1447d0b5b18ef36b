// The analysis of real process arguments: admopt_probe analyses its own command line, as a tool
// does, and prints what it found.
#include "AdmOptTest.h"

namespace {

struct ProbeResult {
  int status = -1;
  std::string output;  // all the probe printed
  std::string trace;   // everything before the probe's own lines
  admopt::Snapshot answers;
  bool complete = false;
};

int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

ProbeResult Probe(const std::vector<std::string>& args) {
  ProbeResult result;
  std::string out;
  result.status = kt4test::Run(kt4test::ProgramPath("admopt_probe"), args, &out);
  result.output = out;
  // The probe's lines start at the first line that begins with "@ ".
  size_t first = out.rfind("@ ", 0) == 0 ? 0 : out.find("\n@ ");
  if (first == std::string::npos) return result;
  if (first != 0) ++first;
  result.trace = out.substr(0, first);
  if (kt4test::IsWindows()) {
    // The C runtime writes a text-mode standard output with "\r\n" line ends.
    for (size_t cr; (cr = result.trace.find("\r\n")) != std::string::npos;)
      result.trace.erase(cr, 1);
  }
  size_t pos = first;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "@ end") {
      result.complete = true;
      break;
    }
    const size_t eq = line.find('=');
    if (line.rfind("@ ", 0) != 0 || eq == std::string::npos) continue;
    std::string value;
    for (size_t i = eq + 1; i + 1 < line.size(); i += 2)
      value += static_cast<char>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1]));
    result.answers[line.substr(2, eq - 2)] = value;
  }
  return result;
}

class AdmOptProcessTest : public ::testing::Test {
 protected:
  kt4test::ScopedSetting stage_{"VELDevelopmentStage", nullptr};
};

struct ProcessCase {
  std::vector<std::string> args;
  admopt::Snapshot expected;
};

const ProcessCase kProcessCases[] = {
    // The program name itself is never analysed.
    {{}, {}},
    {{"-e", "ENV", "-d", "DIR", "-a", "user"}, {{"-e", "ENV"}, {"-d", "DIR"}, {"mode", "1"}}},
    {{"-a", "other"}, {{"mode", "3"}, {"refused", "1"}, {"unknown", "other"}}},
    {{"-icone", "yes", "-icon", "no"}, {{"icone", "1"}, {"refused", "1"}, {"unknown", "no"}}},
    {{"-h", "-help", "-v", "-e", "X"}, {{"help", "1"}, {"verbose", "1"}, {"-e", "X"}}},
    // Non-ASCII text, blanks, quotes and backslashes arrive as typed.
    {{"-e", "PXA.R19.Umgebung-\xc3\x84\xc3\xb6\xc3\x9f-\xe6\x97\xa5\xe6\x9c\xac", "-d",
      "C:\\Program Files\\MORVANE\\envs\\", "-var", "PATH=C:\\a b\\;D:\\\xc3\xbc", "-com",
      "say \"hi\" \\\"there\\\"", "-cn", "\xf0\x9f\x98\x80 Emoji GmbH"},
     {{"-e", "PXA.R19.Umgebung-\xc3\x84\xc3\xb6\xc3\x9f-\xe6\x97\xa5\xe6\x9c\xac"},
      {"-d", "C:\\Program Files\\MORVANE\\envs\\"},
      {"vars", "PATH=C:\\a b\\;D:\\\xc3\xbc"},
      {"-com", "say \"hi\" \\\"there\\\""},
      {"-cn", "\xf0\x9f\x98\x80 Emoji GmbH"}}},
    {{"-E", "\xc3\xa9t\xc3\xa9"}, {{"refused", "1"}, {"unknown", "\xc3\xa9t\xc3\xa9"}}},
    // Empty arguments: a valid value, and refused standing alone.
    {{"-e", "", "", "-d", "D", "-var", ""}, {{"-e", ""}, {"-d", "D"}, {"vars", ""}, {"refused", "1"}}},
    {{"", ""}, {{"refused", "1"}}},
};

class ProcessTable : public AdmOptProcessTest,
                     public ::testing::WithParamInterface<ProcessCase> {};

TEST_P(ProcessTable, AnalysesTheProcessArguments) {
  const ProcessCase& c = GetParam();
  const ProbeResult r = Probe(c.args);
  ASSERT_EQ(r.status, 0) << Describe(c.args) << "\n" << r.output;
  ASSERT_TRUE(r.complete) << Describe(c.args) << "\n" << r.output;
  EXPECT_EQ(r.answers, c.expected) << Describe(c.args);
  EXPECT_EQ(r.trace, "") << "traces are off";
}

INSTANTIATE_TEST_SUITE_P(ArgumentLists, ProcessTable, ::testing::ValuesIn(kProcessCases));

TEST_F(AdmOptProcessTest, ThousandsOfVarArgumentsKeepTheirOrder) {
  // Small enough for the 32767 characters of a Windows command line.
  std::vector<std::string> args;
  std::string expected;
  for (int i = 0; i < 2500; ++i) {
    args.push_back("-var");
    args.push_back("V" + std::to_string(i));
    if (i) expected += '|';
    expected += args.back();
  }
  args.push_back("-e");
  args.push_back("LAST");
  const ProbeResult r = Probe(args);
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.answers, (admopt::Snapshot{{"vars", expected}, {"-e", "LAST"}}));
}

TEST_F(AdmOptProcessTest, LongArgumentsAreKeptWhole) {
  // Together below the 32767 characters of a Windows command line.
  const std::string value(12000, 'x');
  const ProbeResult r = Probe({"-p", value + "\xc3\xa4", value});
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.answers, (admopt::Snapshot{{"-p", value + "\xc3\xa4"}, {"refused", "1"},
                                         {"unknown", value}}));
}

TEST_F(AdmOptProcessTest, BytesThatAreNotUtf8NeverBreakTheAnalysis) {
  if (kt4test::IsWindows())
    GTEST_SKIP() << "a Windows command line is UTF-16: it cannot carry bytes that are not UTF-8";
  // Value members keep the bytes; "-var" values and the refused text go through the core's text,
  // where such bytes become U+FFFD.
  const ProbeResult r = Probe({"-e", "\xff\xfe\x80", "-var", "N=\xc3", "\xc0\xaf"});
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.answers, (admopt::Snapshot{{"-e", "\xff\xfe\x80"},
                                         {"vars", "N=\xef\xbf\xbd"},
                                         {"refused", "1"},
                                         {"unknown", "\xef\xbf\xbd\xef\xbf\xbd"}}));
}

TEST_F(AdmOptProcessTest, TraceOfTheRealCommandLine) {
  kt4test::ScopedSetting on("VELDevelopmentStage", "1");
  const ProbeResult r = Probe({"-e", "\xc3\x84nv", "-var", "X=1", "-a", "global", "-new"});
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(r.complete);
  const std::string& t = r.trace;
  EXPECT_EQ(t.find("Found an argument: -e = \xc3\x84nv\nFound an argument: -var = X=1\n"
                   "----------------------------------------------\n"
                   "|  \"V E L A d m O p t\"  --> Trace \"maintools\"|\n"),
            0u)
      << t;
  for (const char* line : {"> Name           = '\xc3\x84nv'\n", "> Mode           = 'Global'\n",
                           "> Name and Value = 'X=1'\n", "> new            = 'Yes'\n",
                           "> desktop        = 'No Option in command line'\n",
                           "###### Command Line Analysis, first Level\n"
                           "All options/Cmds are expected options\n"
                           "----------------------------------------------\n"
                           "###### Command Line Analysis, second Level\nALL OK\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  // The second-level line comes from the probe's own query, last.
  const std::string allOk = "###### Command Line Analysis, second Level\nALL OK\n";
  ASSERT_GE(t.size(), allOk.size());
  EXPECT_EQ(t.substr(t.size() - allOk.size()), allOk);
}

}  // namespace
