// Hostile names through every exported function that takes an environment, variable or link
// name: each is refused, or, where the name cannot leave its place, handled; in every case no
// file or registry key outside the environment's own places moves.
#include <cstdlib>
#include <string>
#include <vector>

#include "ReliabilityTest.h"

namespace kt4test {
namespace {

struct HostileName {
  const char* label;
  std::string name;
  // The environment file takes any name that keeps its line (no "=" or line break, no leading
  // comment character): the name stays inside that file.
  bool variableAccepted;
  // As a start-menu sub-folder, whose "\" separates levels: whether every level is accepted.
  bool subFolderAccepted;
  // As a link name: whether the file name made of it, with ".lnk", is a good file name.
  bool linkAccepted = false;
  // As the name of a variable in the registry, a value name of the environment's key: anything
  // but the empty name, a backslash, a control character and text that is not UTF-8.
  bool valueNameAccepted = false;
};

void PrintTo(const HostileName& n, std::ostream* os) { *os << n.label; }

const std::vector<HostileName>& Names() {
  static const std::vector<HostileName> names = {
      {"DotDotBackslash", "..\\x", true, false, false, false},
      {"DeeperDotDot", "..\\..\\x", true, false, false, false},
      {"DotDot", "..", true, false, true, true},
      {"Backslash", "a\\b", true, true, false, false},
      {"Slash", "a/b", true, false, false, true},
      {"DriveRelative", "C:x", true, false, false, true},
      {"Device", "CON", true, false, false, true},
      {"DeviceWithExtension", "lpt1.txt", true, false, false, true},
      {"TrailingDot", "x.", true, false, true, true},
      {"TrailingBlank", "x ", true, false, true, true},
      {"Tab", "a\tb", true, false, false, false},
      {"ControlCharacter", "a\x01" "b", true, false, false, false},
      {"Escape", "a\x1b[2Jb", true, false, false, false},
      {"LineFeed", "a\nb", false, false, false, false},
      {"CarriageReturn", "a\rb", false, false, false, false},
      {"DoubleQuote", "a\"b", true, false, false, true},
      {"OnlyDoubleQuotes", "\"\"", true, false, false, true},
      {"Wildcards", "a*b?", true, false, false, true},
      {"Pipe", "a|b", true, false, false, true},
      {"Angles", "<a>", true, false, false, true},
      {"TenThousandCharacters", std::string(10000, 'x'), true, false, false, true},
      {"Empty", "", false, true, false, false},
      // Bytes that are not UTF-8 would become U+FFFD, and "caf\xE8" meet "caf\xE9": refused
      // everywhere, in an environment file too.
      {"NotUtf8", "caf\xE9", false, false, false, false},
      {"NotUtf8Either", "caf\xE8", false, false, false, false},
      // U+FFFD written as such is the same name as those: refused as a name, while an
      // environment file, which compares bytes, takes it.
      {"ReplacementCharacter", "caf\xEF\xBF\xBD", true, false, false, false},
  };
  return names;
}

const int kShellFolders[] = {VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY,
                             VEL_CSIDL_COMMON_PROGRAMS, VEL_CSIDL_COMMON_DESKTOPDIRECTORY};

std::string Folder(int id) {
  VELUnicodeString path;
  int error = 0;
  if (VELSHGetFolderPathW(nullptr, id, nullptr, 0, path, error) != 0) return std::string();
  return path.ConvertToChar();
}

class HostileNames : public ReliabilityTest, public ::testing::WithParamInterface<HostileName> {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    com_ = VELCoInitialize(nullptr);
    // What the shell folders hold before the test: what the test makes there, its own shortcut
    // folders among it, goes again after it.
    for (int id : kShellFolders) shellBefore_.push_back(TreeSnapshot(Folder(id)));
    // The places the names could reach, made beforehand: both stores with an environment, the
    // four shell folders with a shortcut folder, and an environment file with its lock.
    valid_ = NewEnv();
    ASSERT_EQ(Create(valid_, "no"), 0);
    ASSERT_EQ(Create(valid_, "yes"), 0);
    for (const char* option : {"no", "yes"})
      ASSERT_EQ(Link("Fine", "Sub", option), 0) << "the shortcut folders cannot be made";
    envFile_ = Work("files/Vars.env");
    WriteFile(envFile_, "# variables\nFIRST=1\n");
    ASSERT_EQ(VELChVELEnv(envFile_.c_str(), "FIRST", "2"), 0);
  }
  void TearDown() override {
    // Under Wine the shell folders are the prefix's, shared by all tests: take away what came.
    for (size_t i = 0; i < std::size(kShellFolders); ++i) {
      const std::string folder = Folder(kShellFolders[i]);
      for (const auto& [path, data] : TreeSnapshot(folder)) {
        if (shellBefore_.size() > i && shellBefore_[i].count(path)) continue;
        std::error_code ec;
        const std::string full = Join(folder, path);
        std::filesystem::remove_all(std::filesystem::path(std::u8string(full.begin(), full.end())),
                                    ec);
      }
    }
    if (com_ == VEL_S_OK || com_ == VEL_S_FALSE) VELCoUninitialize();
    ReliabilityTest::TearDown();
  }

  // The shortcut starts a program that exists (Windows' shell link refuses a target it cannot
  // find): the worker of these tests.
  static int Link(const std::string& name, const std::string& sub, const char* option) {
    const std::string command = "\"" + Worker() + "\" -a";
    return VELAdmLink(VELUnicodeString(command.c_str()), VELUnicodeString(name.c_str()),
                      VELUnicodeString(sub.c_str()), VELUnicodeString(""), VELUnicodeString(""),
                      VELUnicodeString(option), 3, 0, 0);
  }

  // Everything the names could reach: the sandbox (without the log, which records the calls),
  // the four shell folders and both registry scopes.
  Snapshot Everything() const {
    Snapshot out;
    for (const auto& [path, data] :
         TreeSnapshot(Work(""), {"log", "user/Desktop", "user/Start Menu", "machine/Desktop",
                                 "machine/Start Menu"}))
      out["sandbox:" + path] = data;
    for (int id : kShellFolders)
      for (const auto& [path, data] : TreeSnapshot(Folder(id)))
        out["folder" + std::to_string(id) + ":" + path] = data;
    for (const auto& [path, data] : RegistrySnapshot()) out["registry:" + path] = data;
    return out;
  }

  std::string valid_, envFile_;
  std::vector<Snapshot> shellBefore_;
  VELHRESULT com_ = 0;
};

TEST_P(HostileNames, AreRefusedOrKeptInTheirPlace) {
  const HostileName& n = GetParam();
  const std::string roots = SampleRoots(), os = Os();
  Snapshot before = Everything();

  // Environment names: refused by every operation, in both scopes.
  for (const char* option : {"no", "yes"}) {
    SCOPED_TRACE(std::string("install option ") + option);
    EXPECT_EQ(Create(n.name, option), 1) << "VELInitEnv";
    VELUnicodeString env(n.name.c_str()), paths(roots.c_str()), dir("C:\\Storage"),
        osDir(os.c_str()), newOption("yes"), install(option), unused(""), product("PRDX");
    EXPECT_EQ(VELWriteEnvInit(env, paths, dir, osDir, newOption, install), 1) << "VELWriteEnvInit";
    VELUnicodeString validEnv(valid_.c_str()), variable("VAR"), type("Reference Variables"),
        value("v"), path(""), hostile(n.name.c_str());
    MarkerPending = 1;
    EXPECT_EQ(VELWriteEnv(env, paths, variable, type, value, path, install), 4) << "VELWriteEnv";
    // The environment's entry is there already: only the variable is written, if at all.
    MarkerPending = 0;
    EXPECT_EQ(VELWriteEnv(validEnv, paths, hostile, type, value, path, install),
              n.valueNameAccepted ? 0 : 4)
        << "VELWriteEnv, variable name";
    if (n.valueNameAccepted) {
      // Stored as a value of the valid environment's key, and nowhere else: read back and taken
      // away again, the comparison below shows whether anything else moved.
      const std::string entry = EnvKey(valid_) + "\\" + n.name;
      const bool machine = std::string(option) == "yes";
      const char* stored = machine ? MVADMGetEnv(entry.c_str(), nullptr) : MVGetEnv(entry.c_str());
      EXPECT_STREQ(stored ? stored : "<none>", "v");
      EXPECT_EQ(machine ? MVADMDelEnv(entry.c_str(), nullptr) : MVDelEnv(entry.c_str()), 1);
    }
    MarkerPending = 1;
    VELUnicodeString kenex("");
    EXPECT_EQ(VELInitEnvUser(env, paths, dir, install, osDir, kenex, product, 0, 1, 1, 0), 1)
        << "VELInitEnvUser";
    EXPECT_EQ(PXAInitEnvUser(env, paths, dir, install, osDir, VELUnicodeString("PRDXLOAD"), 0, 0,
                             1, 1, 0, product),
              1)
        << "PXAInitEnvUser";
    EXPECT_EQ(CheckDesktopShortcuts(env, std::string(option) == "yes" ? VELSysEnv::Global
                                                                      : VELSysEnv::User,
                                    product),
              0)
        << "CheckDesktopShortcuts";
    EXPECT_EQ(Remove(n.name, option), 1) << "VELDelEnv";
    EXPECT_EQ(VELDelEnvUser(env, install, unused, product, 0), 1) << "VELDelEnvUser";
  }
  if (n.valueNameAccepted) {
    // The value was stored and taken away again: the stores' files hold other bytes now, their
    // content (the registry part of the comparison) is what it was.
    for (const char* store : {"sandbox:user/registry.db", "sandbox:machine/registry.db"}) {
      if (before.count(store)) before[store] = ReadFile(Work(std::string(store).substr(8)));
    }
  }
  Snapshot after = Everything();
  EXPECT_EQ(Difference(before, after), "") << "environment names";

  // Variable names of an environment file: kept inside the file, or refused.
  const std::string text = ReadFile(envFile_);
  const int changed = VELChVELEnv(envFile_.c_str(), n.name.c_str(), "hostile value");
  char* value = nullptr;
  const int read = VELReadVELEnv(envFile_.c_str(), n.name.c_str(), &value);
  const std::string plain = read == 0 && value ? value : "<none>";
  std::free(value);
  value = nullptr;
  const int readExpanded = VELReadVELEnvExp(envFile_.c_str(), n.name.c_str(), &value, 0);
  const std::string expanded = readExpanded == 0 && value ? value : "<none>";
  std::free(value);
  if (n.variableAccepted) {
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(plain, "hostile value");
    EXPECT_EQ(expanded, "hostile value");
    EXPECT_EQ(ReadFile(envFile_), text + n.name + "=hostile value\n");
    before["sandbox:files/Vars.env"] = ReadFile(envFile_);
  } else {
    EXPECT_EQ(changed, -1);
    EXPECT_EQ(read, -1);
    EXPECT_EQ(readExpanded, -1);
  }
  after = Everything();
  EXPECT_EQ(Difference(before, after), "") << "variable names";
  before = after;

  // Link names (checked as the names of the shortcut files, ".lnk" included) and start-menu
  // sub-folders.
  EXPECT_EQ(Link(n.name, "Sub", "no"), n.linkAccepted ? 0 : 3) << "VELAdmLink";
  EXPECT_EQ(Link("SubFolder", n.name, "no"), n.subFolderAccepted ? 0 : 3)
      << "VELAdmLink, sub-folder";
  after = Everything();
  const std::string programs = "folder" + std::to_string(VEL_CSIDL_PROGRAMS) + ":";
  const std::string desktop = "folder" + std::to_string(VEL_CSIDL_DESKTOPDIRECTORY) + ":";
  if (n.linkAccepted) {
    // The file stays in its place: in the sub-folder and on the desktop, nowhere else.
    for (const std::string& made :
         {programs + "Sub/" + n.name + ".lnk", desktop + n.name + ".lnk"}) {
      EXPECT_TRUE(after.count(made)) << made << " was not made";
      after.erase(made);
    }
  }
  if (n.subFolderAccepted) {
    // The levels of the sub-folder below the programs folder, the shortcut in the last one.
    std::string level = programs;
    std::string sub = n.name;
    for (size_t p; (p = sub.find('\\')) != std::string::npos;) sub[p] = '/';
    if (!sub.empty()) sub += "/";
    const std::string made = programs + sub + "SubFolder.lnk";
    EXPECT_TRUE(after.count(made)) << made << " was not made";
    after.erase(made);
    for (size_t p = 0; (p = sub.find('/', p)) != std::string::npos; ++p)
      after.erase(programs + sub.substr(0, p));
    after.erase(desktop + "SubFolder.lnk");
  }
  EXPECT_EQ(Difference(before, after), "") << "link names";
}

// The comparison above sees what an accepted name changes, in each kind of place.
TEST_F(HostileNames, AnAcceptedNameShowsInTheComparison) {
  const Snapshot before = Everything();
  const std::string env = NewEnv();
  ASSERT_EQ(Create(env, "no"), 0);
  ASSERT_EQ(Link(env, "Sub", "no"), 0);
  ASSERT_EQ(VELChVELEnv(envFile_.c_str(), "ACCEPTED", "1"), 0);
  const std::string diff = Difference(before, Everything());
  EXPECT_NE(diff.find("added registry:HKCU\\" + EnvKey(env) + "\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("added folder" + std::to_string(VEL_CSIDL_PROGRAMS) + ":Sub/" + env + ".lnk"),
            std::string::npos)
      << diff;
  EXPECT_NE(diff.find("changed sandbox:files/Vars.env\n"), std::string::npos) << diff;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileNames, ::testing::ValuesIn(Names()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kt4test
