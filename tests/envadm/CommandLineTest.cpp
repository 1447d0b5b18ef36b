// envadm's command line, run as a process: refused input gives the library's message, its result
// code as the exit status and no change; -h and -help give the usage; -v yes turns the traces on.
#include "EnvAdmTest.h"

namespace kt4test {
namespace {

const char* const kBadOptions = "The arguments are not correct. Check your command line.";

class CommandLineTest : public EnvAdmTest {};

// Every case runs against an installation with one environment in place and an environment file;
// none may change the registry, the shell folders or the file.
TEST_F(CommandLineTest, BadInputChangesNothing) {
  const std::string env = NewEnv();
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", SampleInstall(), "-cs", "PRDX"}).status, 0);
  const std::string file = Work("env.txt");
  const std::string text = "# sample\nVEL_A=1\nVEL_B=${VEL_A}/b\n";
  WriteFile(file, text);
  const std::string missing = NewEnv();
  const std::string noDescriptor = MakeInstall("nodescriptor", nullptr, true);
  const std::string P = SampleInstall();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // a line of the standard output
  };
  const std::string userKey = "Software\\MORVANE\\VELVariables\\" + missing;
  const Case cases[] = {
      {{}, 8, kBadOptions},
      {{"bogus", "-e", env}, 8, kBadOptions},
      {{"Create", "-e", env, "-p", P}, 8, kBadOptions},
      // An option the verb does not take.
      {{"create", "-e", missing, "-p", P, "-k", "x"}, 8, kBadOptions},
      {{"create", "-e", missing, "-p", P, "-cn", "x"}, 8, kBadOptions},
      {{"create", "-e", missing, "-p", P, "-l"}, 8, kBadOptions},
      {{"remove", "-e", env, "-p", P}, 8, kBadOptions},
      {{"remove", "-e", env, "-desktop", "no"}, 8, kBadOptions},
      {{"list", "-e", env}, 8, kBadOptions},
      {{"show", "-e", env, "-tools"}, 8, kBadOptions},
      {{"export", "-e", env, "-cs", "PRDX"}, 8, kBadOptions},
      // -json belongs to the verbs that print a document, and the analysis never sees it.
      {{"export", "-e", env, "-json"}, 8, kBadOptions},
      {{"get", "-d", file, "-var", "VEL_A", "-json"}, 8, kBadOptions},
      {{"repair", "-e", env, "-new", "no"}, 8, kBadOptions},
      {{"verify", "-e", env, "-p", P}, 8, kBadOptions},
      {{"get", "-d", file, "-var", "VEL_A", "-e", env}, 8, kBadOptions},
      {{"set", "-d", file, "-var", "VEL_A=2", "-l"}, 8, kBadOptions},
      {{"lines", "-p", P, "-a", "user"}, 8, kBadOptions},
      {{"-h", "-e", env}, 8, kBadOptions},
      {{"--version", "-e", env}, 8, kBadOptions},
      {{"-version", "create"}, 8, kBadOptions},
      // An argument outside the vocabulary, a missing or refused value.
      {{"remove", "-e", env, "extra"}, 8, kBadOptions},
      {{"remove", "-e"}, 8, kBadOptions},
      {{"remove", "-E", env}, 8, kBadOptions},
      {{"create", "-e", missing, "-p"}, 8, kBadOptions},
      {{"create", "-e", missing, "-p", P, "-desktop"}, 8, kBadOptions},
      {{"create", "-e", missing, "-p", P, "-a", "everyone"}, 8, kBadOptions},
      {{"create", "-e", missing, "-e", "other", "-p", P}, 8, kBadOptions},
      {{"set", "-d", file, "-var", "VEL_A=2", "-var", "VEL_B=3"}, 8, kBadOptions},
      {{"lines"}, 8, kBadOptions},
      // Arguments the library refuses.
      {{"create", "-p", P}, 1, "Argument list not properly set"},
      {{"create", "-e", missing}, 1, "Argument list not properly set"},
      {{"create", "-e", "bad/name", "-p", P}, 1, "Argument list not properly set"},
      // An environment that does not exist.
      {{"remove", "-e", missing}, 3, "Can Not Remove User Environment: " + userKey},
      {{"verify"}, 18, "The environment name must be specified in the \"-e\" option."},
      {{"show", "-e", "../x"}, 18, "The environment name must be specified in the \"-e\" option."},
      {{"show", "-e", missing}, 40, "The environment file was not found."},
      {{"verify", "-e", missing}, 40, "The environment file was not found."},
      {{"repair", "-e", missing, "-p", P}, 40, "The environment file was not found."},
      {{"export", "-e", missing}, 40, "The environment file was not found."},
      {{"show", "-e", env, "-a", "global"}, 40, "The environment file was not found."},
      // An installation without descriptor.
      {{"create", "-e", missing, "-p", noDescriptor},
       1,
       " Can Not Find File: reffiles\\registry\\FileTreeRegistryDescriptor "},
      {{"plan", "-e", missing, "-p", noDescriptor},
       1,
       " Can Not Find File: reffiles\\registry\\FileTreeRegistryDescriptor "},
      // Environment files.
      {{"get", "-d", Work("nofile.txt"), "-var", "VEL_A"}, 3, "The environment file was not found."},
      {{"get", "-d", Work(""), "-var", "VEL_A"}, 27, "The environment file was not found."},
      {{"get", "-d", file, "-var", "VEL_NONE"}, 4,
       "This Variable was  not found in the environment file"},
      {{"get", "-d", file}, 23, "The \"-var\" option must be specified ."},
      {{"get", "-var", "VEL_A"}, 19, "The \"-d\" option must specifie a valid directory."},
      {{"set", "-d", file, "-var", "VEL_A"}, 21,
       "The \"-var\" option must be followed by the name of a Q7 variable name ."},
      {{"set", "-d", file, "-var", "=2"}, 21,
       "The \"-var\" option must be followed by the name of a Q7 variable name ."},
      {{"set", "-d", Work("nofile.txt"), "-var", "VEL_A=2"}, 3,
       "The environment file was not found."},
  };
  const auto before = State();
  const RegValues values = Values(VEL_HKEY_CURRENT_USER, env);
  // The manual page's EXIT STATUS lists every status the tool gives.
  const std::string manual = ReadFile(SourcePath("tools/envadm/envadm.1"));
  const size_t exitStatus = manual.find(".SH EXIT STATUS");
  ASSERT_NE(exitStatus, std::string::npos);
  const std::string statuses = manual.substr(exitStatus, manual.find(".SH", exitStatus + 1) - exitStatus);
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE("envadm" + shown);
    const Result r = Envadm(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(statuses.find("\n.B " + std::to_string(r.status) + "\n"), std::string::npos)
        << "envadm(1) does not list the exit status " << r.status;
    const std::vector<std::string> lines = Lines(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end()) << r.out;
    EXPECT_EQ(State(), before);
    EXPECT_EQ(Values(VEL_HKEY_CURRENT_USER, env), values);
    EXPECT_EQ(ReadFile(file), text);
    EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, missing));
    EXPECT_FALSE(kt4test::Exists(Work("nofile.txt")));
  }
}

// -h and -help, alone or after a verb, and --help print the usage of every verb and exit with 0.
TEST_F(CommandLineTest, HelpShowsEveryVerb) {
  const std::vector<std::vector<std::string>> asks = {
      {"-h"}, {"-help"}, {"--help"}, {"create", "-h"}, {"get", "-help", "-d", "x"},
      {"-h", "-help"}};
  for (const auto& args : asks) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const Result r = Envadm(args);
    EXPECT_EQ(r.status, 0);
    for (const char* verb : {"create", "plan", "remove", "verify", "repair", "list", "show",
                             "export", "get", "set", "lines"})
      EXPECT_NE(r.out.find(std::string("  ") + verb + " "), std::string::npos) << verb;
    EXPECT_NE(r.out.find("-v [yes|no]"), std::string::npos);
  }
}

// --version and -version print the version of the library the tool loaded, which is the version
// the project was built as.
TEST_F(CommandLineTest, VersionIsTheLibrarys) {
  EXPECT_STREQ(VELGetLibraryVersion(), KT4_VERSION);
  for (const char* ask : {"--version", "-version"}) {
    SCOPED_TRACE(ask);
    const Result r = Envadm({ask});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("envadm (KT4INITENV) ") + KT4_VERSION + "\n");
  }
}

// -v yes turns the library's development traces on for the run; without it, or with -v no, the
// output holds none of their lines.
TEST_F(CommandLineTest, VerboseTurnsTheTracesOn) {
  const std::string banner = "#INTUSRENV# Creating the desktop shortcuts :";
  struct Case {
    std::vector<std::string> extra;
    bool traced;
  };
  for (const Case& c : {Case{{"-v", "yes"}, true}, Case{{"-v"}, true}, Case{{}, false},
                        Case{{"-v", "no"}, false}}) {
    const std::string env = NewEnv();
    std::vector<std::string> args = {"create", "-e", env, "-p", SampleInstall(), "-cs", "PRDX"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = Envadm(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(banner) != std::string::npos, c.traced) << r.out;
    EXPECT_EQ(Envadm({"remove", "-e", env, "-cs", "PRDX"}).status, 0);
  }
}

// Under -json the standard output holds the document alone, whether the traces are turned on by
// -v (from the analysis on) or by the setting (the analysis's own trace too): their lines go to
// the standard error.
TEST_F(CommandLineTest, TracesOfAJsonRunGoToTheStandardError) {
  const std::string shortcuts = "#INTUSRENV# Creating the desktop shortcuts :";
  const std::string analysis = "###### Manipulated Environment Informations";
  struct Case {
    const char* verb;
    std::vector<std::string> extra;
    const char* setting;
    std::vector<std::string> traced;  // lines on the standard error
  };
  const Case cases[] = {{"plan", {"-v", "yes"}, nullptr, {shortcuts}},
                        {"plan", {}, "1", {analysis, shortcuts}},
                        {"create", {"-v"}, nullptr, {shortcuts}},
                        {"list", {}, "1", {analysis}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + (c.setting ? " VELDevelopmentStage=1" : " -v"));
    ScopedSetting stage("VELDevelopmentStage", c.setting);
    const std::string env = NewEnv();
    std::vector<std::string> args = {c.verb};
    if (std::string(c.verb) != "list")
      args.insert(args.end(), {"-e", env, "-p", SampleInstall(), "-cs", "PRDX"});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("-json");
    const Result r = Envadm(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    const nlohmann::json doc = Document(r);
    EXPECT_TRUE(doc.is_object()) << r.out;
    EXPECT_EQ(doc.value("command", ""), c.verb);
    EXPECT_EQ(doc.value("status", -1), 0);
    const std::vector<std::string> err = Lines(r.err);
    for (const std::string& line : c.traced)
      EXPECT_NE(std::find(err.begin(), err.end(), line), err.end()) << line << "\n" << r.err;
    if (std::string(c.verb) == "create") {
      EXPECT_EQ(Envadm({"remove", "-e", env, "-cs", "PRDX"}).status, 0);
    }
  }
}

}  // namespace
}  // namespace kt4test
