// The POSIX places of the user's state when no setting names them: VELUserRoot, else
// $XDG_DATA_HOME/kt4initenv, else $HOME/.local/share/kt4initenv (the log: VELLogPath, else
// $XDG_STATE_HOME/kt4initenv/log, else $HOME/.local/state/kt4initenv/log), relative values
// ignored. With none of them there is no place: the shell folders and the store fail, naming the
// reason, the log is not written, and nothing at all goes below the current folder.
#ifndef _WIN32

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace kt4test {
namespace {

const char* const kNoUserRoot =
    "registry store: no folder for the user's state: VELUserRoot is not set, and neither "
    "XDG_DATA_HOME nor HOME names an absolute folder";

// The settings of one case ("" unsets one), the process working in a folder of its own.
class DefaultRoots : public ::testing::Test {
 public:
  struct Settings {
    const char* userRoot;
    const char* dataHome;
    const char* stateHome;
    const char* home;
  };

  void Apply(const Settings& s) {
    auto set = [&](const char* name, const char* value) {
      // "@" stands for the test's own folder, so that the cases can name absolute places.
      std::string v = value ? value : "";
      if (!v.empty() && v[0] == '@') v = dir_.Path() + v.substr(1);
      settings_.emplace_back(
          std::make_unique<ScopedSetting>(name, v.empty() ? nullptr : v.c_str()));
    };
    set("VELUserRoot", s.userRoot);
    set("XDG_DATA_HOME", s.dataHome);
    set("XDG_STATE_HOME", s.stateHome);
    set("HOME", s.home);
    set("VELLogPath", nullptr);
    set("VELMachineRoot", (dir_.Path() + "/machine").c_str());
    set("VELProductLines", ExamplesPath("productlines.json").c_str());
    MakeDirs(Cwd());
    ASSERT_EQ(::chdir(Cwd().c_str()), 0);
  }

 protected:
  void TearDown() override {
    ASSERT_EQ(::chdir(before_.c_str()), 0);
    settings_.clear();
  }

  std::string Cwd() const { return dir_ / "cwd"; }
  std::string Place(const std::string& relative) const {
    return relative.empty() ? std::string() : dir_.Path() + relative;
  }

  TempDir dir_;
  std::string before_ = std::filesystem::current_path().string();
  std::vector<std::unique_ptr<ScopedSetting>> settings_;
};

struct RootCase {
  const char* what;
  DefaultRoots::Settings settings;
  const char* userRoot;  // below the test's folder; "" for none
  const char* logDir;    // below the test's folder; "" for none
};

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.what; }

class DefaultRootsTable : public DefaultRoots, public ::testing::WithParamInterface<RootCase> {};

const RootCase kRootCases[] = {
    {"the settings win", {"@/set", "@/data", "@/state", "@/home"}, "/set", "/state/kt4initenv/log"},
    {"XDG_DATA_HOME", {"", "@/data", "", "@/home"}, "/data/kt4initenv",
     "/home/.local/state/kt4initenv/log"},
    {"HOME only", {"", "", "", "@/home"}, "/home/.local/share/kt4initenv",
     "/home/.local/state/kt4initenv/log"},
    {"relative XDG folders are ignored", {"", "data", "state", "@/home"},
     "/home/.local/share/kt4initenv", "/home/.local/state/kt4initenv/log"},
    {"no HOME", {"", "", "", ""}, "", ""},
    {"a relative HOME", {"", "", "", "home"}, "", ""},
};

TEST_P(DefaultRootsTable, ThePlacesOfTheUsersState) {
  const RootCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Apply(c.settings);
  const std::string root = Place(c.userRoot), log = Place(c.logDir);

  VELUnicodeString desktop;
  int error = 0;
  const int found = VELSHGetFolderPathW(nullptr, VEL_CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop,
                                        error);
  const char* stored = MVPutEnv("Software\\MORVANE\\VELVariables\\DefaultRoots\\A", "1");
  VELString reason;
  VELRegistryLastError(&reason);
  VELSysLog::Write("an entry");
  const std::string logFile = VELSysLog::GetLogFilePath().ConvertToChar();

  if (root.empty()) {
    EXPECT_NE(found, 0);
    EXPECT_EQ(desktop.IsEmpty(), 1);
    EXPECT_EQ(stored, nullptr);
    EXPECT_EQ(std::string(reason.ConvertToChar()), kNoUserRoot);
  } else {
    EXPECT_EQ(found, 0);
    EXPECT_EQ(std::string(desktop.ConvertToChar()), root + "/Desktop");
    EXPECT_NE(stored, nullptr) << reason.ConvertToChar();
    EXPECT_TRUE(Exists(root + "/registry.db"));
  }
  if (log.empty()) {
    EXPECT_EQ(logFile, "");
  } else {
    EXPECT_EQ(logFile, log + "/" + VELSysLog::GetLogFileName().ConvertToChar() + ".log");
    EXPECT_EQ(ReadFile(logFile), "an entry\n");
  }
  EXPECT_EQ(ListFiles(Cwd()), std::vector<std::string>{}) << "written below the current folder";
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultRootsTable, ::testing::ValuesIn(kRootCases));

// Without HOME and any setting, every verb of envadm that needs the user's store fails with the
// store's reason, and writes nothing below the current folder.
TEST_F(DefaultRoots, EnvadmWithoutAPlaceRefusesEveryVerb) {
  Apply({"", "", "", ""});
  const std::string install = ExamplesPath("install/rootA") + ";" + ExamplesPath("install/rootB");
  struct Verb {
    std::vector<std::string> args;
    int status;
  } const verbs[] = {
      {{"list"}, 1},
      {{"create", "-e", "PRDX.R21.SP3", "-p", install, "-d", Cwd() + "/envs"}, 1},
      {{"show", "-e", "PRDX.R21.SP3"}, 1},
      {{"verify", "-e", "PRDX.R21.SP3"}, 1},
      {{"remove", "-e", "PRDX.R21.SP3"}, 3},
  };
  for (const Verb& v : verbs) {
    SCOPED_TRACE(v.args[0]);
    std::string out, err;
    EXPECT_EQ(kt4test::Run(ProgramPath("envadm"), v.args, &out, &err), v.status) << out << err;
    EXPECT_NE((out + err).find(kNoUserRoot), std::string::npos) << out << err;
  }
  EXPECT_EQ(ListFiles(Cwd()), std::vector<std::string>{}) << "written below the current folder";
}

}  // namespace
}  // namespace kt4test

#endif
