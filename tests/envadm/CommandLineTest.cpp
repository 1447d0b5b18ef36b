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
    std::string message;  // a line of the standard output or of the standard error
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
      // An option the verb needs, missing: named by the tool.
      {{"lines"}, 8, "envadm: lines needs the installation directories (-p)"},
      {{"create", "-p", P}, 18, "envadm: create needs the environment name (-e)"},
      {{"create", "-e", missing}, 8, "envadm: create needs the installation directories (-p)"},
      {{"plan", "-e", "", "-p", P}, 18, "envadm: plan needs the environment name (-e)"},
      {{"remove"}, 18, "envadm: remove needs the environment name (-e)"},
      {{"verify"}, 18, "envadm: verify needs the environment name (-e)"},
      {{"set", "-d", file}, 23, "envadm: set needs the variable (-var)"},
      // A name that cannot be one, said so with why.
      {{"create", "-e", "bad/name", "-p", P}, 18,
       "envadm: the environment name \"bad/name\" is invalid: it holds a path separator (\\ or /)"},
      {{"show", "-e", "../x"}, 18,
       "envadm: the environment name \"../x\" is invalid: it holds a path separator (\\ or /)"},
      {{"plan", "-e", "CON", "-p", P}, 18,
       "envadm: the environment name \"CON\" is invalid: it is a reserved device name (CON, PRN, "
       "AUX, NUL, COM1-COM9, LPT1-LPT9)"},
      {{"remove", "-e", "a?b"}, 18,
       "envadm: the environment name \"a?b\" is invalid: it holds one of the characters <>:\"|?* "
       "that a file name cannot hold"},
      {{"export", "-e", "x."}, 18,
       "envadm: the environment name \"x.\" is invalid: it ends in a dot or a blank"},
      // An environment that does not exist.
      {{"remove", "-e", missing}, 3, "Can Not Remove User Environment: " + userKey},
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
  const std::set<std::string> verbs = {"create", "plan",   "remove", "verify", "repair", "list",
                                       "show",   "export", "get",    "set",    "lines"};
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE("envadm" + shown);
    const Result r = Envadm(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(statuses.find("\n.B " + std::to_string(r.status) + "\n"), std::string::npos)
        << "envadm(1) does not list the exit status " << r.status;
    std::vector<std::string> lines = Lines(r.out);
    const std::vector<std::string> errLines = Lines(r.err);
    lines.insert(lines.end(), errLines.begin(), errLines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.message), lines.end()) << r.out << r.err;
    // The standard error says that it failed; no line is said twice.
    EXPECT_FALSE(r.err.empty()) << r.out;
    std::set<std::string> said;
    for (const std::string& line : lines)
      EXPECT_TRUE(line.empty() || said.insert(line).second) << "said twice: " << line;
    // Under -json the document alone is on the standard output, with the status, and the
    // message among its messages (envadm's own without their "envadm: ").
    if (!c.args.empty() && verbs.count(c.args[0])) {
      std::vector<std::string> args = c.args;
      args.push_back("-json");
      const Result j = Envadm(args);
      EXPECT_EQ(j.status, c.status) << j.out << j.err;
      ASSERT_FALSE(j.out.empty()) << j.err;
      EXPECT_EQ(j.out.find('\n'), j.out.size() - 1) << j.out;
      const nlohmann::json doc = Document(j);
      ASSERT_TRUE(doc.is_object()) << j.out;
      EXPECT_EQ(doc.value("command", ""), c.args[0]);
      EXPECT_EQ(doc.value("status", -1), c.status);
      const std::string own = c.message.rfind("envadm: ", 0) == 0 ? c.message.substr(8) : c.message;
      bool found = false;
      for (const auto& m : doc["messages"]) {
        for (const std::string& line : Lines(m.get<std::string>())) found = found || line == own;
      }
      EXPECT_TRUE(found) << own << "\n" << j.out;
      const std::vector<std::string> jsonErr = Lines(j.err);
      EXPECT_NE(std::find(jsonErr.begin(), jsonErr.end(), c.message), jsonErr.end()) << j.err;
    }
    EXPECT_EQ(State(), before);
    EXPECT_EQ(Values(VEL_HKEY_CURRENT_USER, env), values);
    EXPECT_EQ(ReadFile(file), text);
    EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, missing));
    EXPECT_FALSE(kt4test::Exists(Work("nofile.txt")));
  }
}

// -json on the verbs that print lines or a file: one document each, with the status and what
// the verb gives; the ctest entry envadm-documents checks them against the schema.
TEST_F(CommandLineTest, EveryVerbPrintsADocument) {
  const std::string env = NewEnv("PRDX");
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", SampleInstall()}).status, 0);
  const std::string file = Work("env.txt");
  WriteFile(file, "VEL_A=1\nVEL_B=${VEL_A}/b\n");
  struct Case {
    std::vector<std::string> args;
    std::string member;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {{"get", "-d", file, "-var", "VEL_B"}, "value", "1/b"},
      {{"get", "-d", file, "-var", "VEL_B", "-l"}, "value", "${VEL_A}/b"},
      {{"set", "-d", file, "-var", "VEL_A=2"}, "value", "2"},
      {{"lines", "-p", SampleInstall()}, "productLines", {"PRDX", "Admin Tools"}},
      {{"remove", "-e", env}, "kept", nlohmann::json::array()},
  };
  // export first, while the environment is there: its registry file as text.
  const Result exported = Envadm({"export", "-e", env, "-json"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::string text = Document(exported).value("registryFile", "");
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u) << text;
  EXPECT_NE(text.find(env), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back("-json");
    const Result r = Envadm(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    const nlohmann::json doc = Document(r);
    EXPECT_EQ(doc.value("command", ""), c.args[0]);
    EXPECT_EQ(doc.value("status", -1), 0);
    EXPECT_EQ(doc[c.member], c.expected) << r.out;
  }
  EXPECT_EQ(ReadFile(file), "VEL_A=2\nVEL_B=${VEL_A}/b\n");
  EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, env));
}

// What create keeps and says: a relative storage folder made absolute before the manifest and
// the shortcuts keep it; a name without a product-line part gives no shortcut, and says so; a
// removal of it says nothing of shell folders.
TEST_F(CommandLineTest, CreateKeepsAbsolutePathsAndSaysWhyItMadeNoShortcut) {
  const std::string env = NewEnv("PRDX");
  // The sample installation as a path from the current folder, and as the absolute path that
  // the platform makes of it.
  const std::filesystem::path here = std::filesystem::current_path();
  const std::filesystem::path sample = EnvadmFsPath(ExamplesPath("install/rootA"));
  const std::u8string relative = std::filesystem::relative(sample, here).u8string();
  const std::u8string full =
      (here / std::filesystem::relative(sample, here)).lexically_normal().u8string();
  ASSERT_FALSE(relative.empty());
  const Result made = Envadm({"create", "-e", env, "-p",
                             std::string(relative.begin(), relative.end()), "-d", "rel", "-json"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::u8string cwd = (here / "rel").u8string();
  const std::string absolute(cwd.begin(), cwd.end());
  const nlohmann::json shown = Document(Envadm({"show", "-e", env, "-json"}));
  EXPECT_EQ(shown["creation"].value("storageDir", ""), absolute) << shown.dump();
  EXPECT_EQ(shown["creation"].value("installPaths", ""), std::string(full.begin(), full.end()))
      << shown.dump();
  ASSERT_FALSE(shown["shortcuts"].empty());
  for (const auto& link : shown["shortcuts"])
    EXPECT_NE(link.value("arguments", "").find("-direnv \"" + absolute + "\""), std::string::npos)
        << link.dump();
  EXPECT_EQ(Envadm({"remove", "-e", env}).status, 0);

  const std::string plain = NewEnv();
  const Result r = Envadm({"create", "-e", plain, "-p", SampleInstall()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("envadm: no shortcut is made for " + plain +
                       ": its name has no product-line part (PRODUCTLINE.RELEASE.NAME) and no "
                       "-cs names the product line"),
            std::string::npos)
      << r.err;
  const Result removed = Envadm({"remove", "-e", plain});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "Environment " + plain + " removed (user scope).\n");
  EXPECT_EQ(removed.err, "");
}

// A descriptor longer than the part that is read is created from that part, with a warning that
// names the file and how much of it was left out.
TEST_F(CommandLineTest, ACutDescriptorIsWarnedOf) {
  std::string descriptor;
  for (const char* name : {"VEL_A", "VEL_B"})
    descriptor += std::string("\\Reference Variables\\") + name + "=\"" + std::string(204700, 'v') +
                  "\"\n";
  const size_t limit = 409600;
  ASSERT_LT(descriptor.size(), limit);
  for (int i = 0; descriptor.size() < limit + 500; ++i)
    descriptor += "\\Reference Variables\\VEL_LATE" + std::to_string(i) + "=\"late\"\n";
  const std::string rest = descriptor.substr(limit);
  const std::string root = MakeInstall("long", descriptor.c_str(), true);
  const std::string env = NewEnv();
  const Result r = Envadm({"create", "-e", env, "-p", root, "-json"});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
  const std::string warning =
      "is cut at 409600 bytes: its last " + std::to_string(rest.size()) + " bytes (" +
      std::to_string(std::count(rest.begin(), rest.end(), '\n')) + " lines) are left out";
  bool warned = false;
  const nlohmann::json doc = Document(r);
  for (const auto& m : doc["messages"]) {
    const std::string text = m.get<std::string>();
    warned = warned || (text.find(warning) != std::string::npos &&
                        text.find("FileTreeRegistryDescriptor") != std::string::npos);
  }
  EXPECT_TRUE(warned) << doc["messages"].dump();
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err.substr(0, 2000);
  const RegValues values = Values(VEL_HKEY_CURRENT_USER, env);
  EXPECT_TRUE(
      std::any_of(values.begin(), values.end(), [](const auto& v) { return v.first == "VEL_B"; }));
  EXPECT_FALSE(std::any_of(values.begin(), values.end(),
                           [](const auto& v) { return v.first == "VEL_LATE20"; }));
}

// A change the registry fails is named, not the last one of the run: the store's own failure
// (a full or damaged hive) is a seam of the Windows registry only.
TEST_F(CommandLineTest, AFailedRegistryWriteNamesItsChange) {
  if (!IsWindows()) GTEST_SKIP() << "VELTestFailRegistryWrite is a seam of the Windows registry";
  std::string descriptor;
  for (char c = 'A'; c <= 'F'; ++c)
    descriptor += std::string("\\Reference Variables\\VEL_") + c + "=\"" + c + "\"\n";
  const std::string root = MakeInstall("failing", descriptor.c_str(), true);
  const std::string env = NewEnv();
  const Snapshot before = Everything();
  Result r;
  {
    ScopedSetting fail("VELTestFailRegistryWrite", "4");
    r = Envadm({"create", "-e", env, "-p", root, "-desktop", "no", "-menu", "no", "-json"});
  }
  EXPECT_EQ(r.status, 1) << r.err;
  const nlohmann::json doc = Document(r);
  std::vector<std::string> failed;
  for (const auto& c : doc["changes"])
    if (c.value("failed", false)) failed.push_back(c.value("name", ""));
  ASSERT_EQ(failed.size(), 1u) << doc["changes"].dump();
  EXPECT_NE(failed[0], "VEL_F");
  const std::string named = "this change failed: set HKEY_CURRENT_USER\\" + EnvKey(env) + "\\" +
                            failed[0] + "=" + failed[0].substr(4);
  EXPECT_NE(r.err.find("envadm: " + named + "\n"), std::string::npos) << r.err;
  bool inMessages = false;
  for (const auto& m : doc["messages"]) inMessages = inMessages || m.get<std::string>() == named;
  EXPECT_TRUE(inMessages) << doc["messages"].dump();
  EXPECT_EQ(Difference(before, Everything()), "");
}

// Text from files on a terminal has its control characters shown, not obeyed; a document keeps
// them exact. (The tests' streams are pipes: the test setting VELTestTerminal makes them count
// as terminals.)
TEST_F(CommandLineTest, ATerminalGetsControlCharactersEscaped) {
  const std::string root = MakeInstall("escapes",
                                       "\\Reference Variables\\VEL_RED=\"\x1b[31mred\x07\"\n"
                                       "\\Reference Variables\\VEL_C1=\"a\xc2\x9b"
                                       "2Jb\"\n",
                                       true);
  const std::string env = NewEnv();
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", root, "-desktop", "no", "-menu", "no"}).status, 0);
  {
    ScopedSetting terminal("VELTestTerminal", "1");
    const Result r = Envadm({"show", "-e", env});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("VEL_RED=\\x1B[31mred\\x07\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VEL_C1=a\\u009B2Jb\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    const nlohmann::json doc = Document(Envadm({"show", "-e", env, "-json"}));
    bool exact = false;
    for (const auto& v : doc["values"])
      exact = exact ||
              (v.value("name", "") == "VEL_RED" && v.value("data", "") == "\x1b[31mred\x07");
    EXPECT_TRUE(exact) << doc["values"].dump();
  }
  // A pipe gets the bytes as they are.
  EXPECT_NE(Envadm({"show", "-e", env}).out.find("VEL_RED=\x1b[31mred\x07\n"), std::string::npos);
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
