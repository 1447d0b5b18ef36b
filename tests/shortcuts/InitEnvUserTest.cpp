// VELInitEnvUser: the environment shortcut and the tool shortcuts of the install option "tools".
#include <thread>

#include "ShortcutTest.h"

#ifdef _WIN32
#include <objbase.h>
#endif

using namespace kt4test;

namespace {

class InitEnvUserTest : public ShortcutTest {
 protected:
  int Init(std::string envName, std::string envPath, std::string storageDir, std::string option,
           std::string os, std::string kenex, const std::string& productLine, int messageSwitch,
           int desktop, int menu, int refresh) {
    VELUnicodeString name(envName.c_str()), path(envPath.c_str()), dir(storageDir.c_str()),
        opt(option.c_str()), o(os.c_str()), k(kenex.c_str());
    return VELInitEnvUser(name, path, dir, opt, o, k, VELUnicodeString(productLine.c_str()),
                          messageSwitch, desktop, menu, refresh);
  }
  // The tool shortcuts of the sample installation, without an environment shortcut.
  int Tools(const std::string& envName, bool bothRoots, const std::string& storageDir = "D",
            const std::string& productLine = "PRDX", int refresh = 0) {
    return Init(envName, SampleRoots(bothRoots), storageDir, "tools", Os(), "", productLine, 0, 0,
                0, refresh);
  }
  static std::string ToolsFolder(const std::string& label = "Product X Suite") {
    return Path(Programs(true), {label, "Tools"});
  }
  static bool Admin() { return VELAdmMainEnv().IsSystemAdmin() != 0; }
};

TEST_F(InitEnvUserTest, EmptyArgumentsStopTheCallAfterTheMessageSwitchIsTaken) {
  PrintMessages = 1;
  int result = -1;
  const std::string trace = TraceOf(
      [&] { result = Init("", SampleRoots(false), "D", "no", Os(), "", "PRDX", 0, 1, 1, 0); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(PrintMessages, 0);
  EXPECT_NE(trace.find("#INTUSRENV# ERROR - One or more argument is not correctly set \n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("#INTUSRENV# Creating the desktop shortcuts :\n"), std::string::npos);
  EXPECT_NE(trace.find("#INTUSRENV#          => Environment Name =\n"), std::string::npos);
  EXPECT_NE(trace.find("#INTUSRENV#          => Kenex Type       =\n"), std::string::npos);
  EXPECT_NE(trace.find("#INTUSRENV#          => Add Menu icon    =1\n"), std::string::npos);
  EXPECT_EQ(Init("Env", "", "D", "no", Os(), "", "PRDX", 1, 1, 1, 0), 1);
  EXPECT_EQ(PrintMessages, 1);
  EXPECT_FALSE(Exists(Path(Desktop(false), {"Env.lnk"})));
}

TEST_F(InitEnvUserTest, UnknownInstallOptionIsRefused) {
  const auto before = AllShortcutFiles();
  for (const char* option : {"bogus", "Tools", ""}) {
    SCOPED_TRACE(option);
    int result = -1;
    const std::string trace = TraceOf(
        [&] { result = Init("Env", SampleRoots(false), "D", option, Os(), "", "PRDX", 0, 1, 1, 0); });
    EXPECT_EQ(result, 1);
    EXPECT_NE(trace.find("#INTUSRENV# ERROR - Incorrect install option \n"), std::string::npos);
  }
  EXPECT_EQ(AllShortcutFiles(), before);
}

TEST_F(InitEnvUserTest, OptionNoMakesTheDesktopShortcutAndNoTools) {
  ASSERT_EQ(Init("Env", SampleRoots(true), "D", "no", Os(), "", "PRDX", 0, 1, 0, 0), 0);
  ExpectShortcut(Path(Desktop(false), {"Env.lnk"}), LauncherIn(SampleFile("rootA", "bin", "")),
                 " -run \"PRDXLOAD.EXE\" -env Env -direnv \"D\" -nowindow ",
                 SampleFile("rootA", "bin", "PRDXLOAD.EXE"));
  EXPECT_FALSE(Exists(Path(Programs(false), {"Product_X Suite"})));
  EXPECT_FALSE(Exists(Path(Programs(true), {"Product X Suite"})));
}

TEST_F(InitEnvUserTest, ModuleNoneSkipsTheEnvironmentShortcutButNotTheTools) {
  int result = -1;
  const std::string trace = TraceOf([&] {
    result = Init("Env", SampleRoots(false), "D", "tools", Os(), "", "Admin Tools", 0, 1, 1, 0);
  });
  EXPECT_EQ(result, 0);
  EXPECT_NE(trace.find("#INTUSRENV# There is no load module to launch for Admin Tools\n"),
            std::string::npos)
      << trace;
  EXPECT_FALSE(Exists(Path(Desktop(true), {"Env.lnk"})));
  EXPECT_FALSE(Exists(Path(Programs(true), {"Administration", "Env.lnk"})));
  // The first tool is started directly, before any launcher was found: no icon.
  ExpectShortcut(Path(ToolsFolder("Administration"), {"Console Q7R19.lnk"}),
                 SampleFile("rootA", "bin", "ADMCONSOLE.EXE"), " -env Env -direnv \"D\" ", "");
}

TEST_F(InitEnvUserTest, ToolShortcutsOfTheSampleInstallation) {
  const std::string launcher = SampleFile("rootA", "bin", "VELSTART.EXE");
  // With the first root only, the viewer's condition does not hold it back, and the tools that
  // live in the second root have no shortcut.
  {
    int result = -1;
    const std::string trace = TraceOf([&] { result = Tools("Env", false); });
    ASSERT_EQ(result, 0);
    EXPECT_NE(trace.find("#INTUSRENV# Creating Tools shortcut:\n"), std::string::npos);
    EXPECT_NE(trace.find("#INTUSRENV# => Creating 4 tools shortcuts for  PRDX : \n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("#INTUSRENV#     |-> Editor Q7R19\n"), std::string::npos);
    EXPECT_NE(trace.find("#INTUSRENV# => ERROR: Unable to find PRDXVIEW2.EXE in "),
              std::string::npos);
    EXPECT_NE(trace.find(" (OPTIONS: -fast) \n"), std::string::npos);
    EXPECT_EQ(ListFiles(ToolsFolder()),
              (std::vector<std::string>{"Editor Q7R19.lnk", "Viewer Q7R19.lnk"}));
    ExpectShortcut(Path(ToolsFolder(), {"Editor Q7R19.lnk"}),
                   SampleFile("rootA", "bin", "PRDXEDIT.EXE"), " -env Env -direnv \"D\" -mode edit",
                   "");
    ExpectShortcut(Path(ToolsFolder(), {"Viewer Q7R19.lnk"}), launcher,
                   " -run PRDXVIEW.EXE -env Env -direnv \"D\" ",
                   SampleFile("rootA", "bin", "PRDXVIEW.EXE"));
  }
  std::error_code ec;
  std::filesystem::remove_all(FsPath(Path(Programs(true), {"Product X Suite"})), ec);
  // With both roots, the second viewer's executable holds the first viewer back, and the
  // database setup is found below code\TalvoraDbSetup.
  ASSERT_EQ(Tools("Env", true), 0);
  EXPECT_EQ(ListFiles(ToolsFolder()),
            (std::vector<std::string>{"Database Setup Q7R19.lnk", "Editor Q7R19.lnk",
                                      "Viewer 2 Q7R19.lnk"}));
  ExpectShortcut(Path(ToolsFolder(), {"Viewer 2 Q7R19.lnk"}), launcher,
                 " -run PRDXVIEW2.EXE -env Env -direnv \"D\" -fast",
                 SampleFile("rootB", "bin", "PRDXVIEW2.EXE"));
  ExpectShortcut(Path(ToolsFolder(), {"Database Setup Q7R19.lnk"}), launcher,
                 " -run PRDXDBSETUP.EXE -env Env -direnv \"D\" -init",
                 SampleFile("rootB", "TalvoraDbSetup", "PRDXDBSETUP.EXE"));
}

TEST_F(InitEnvUserTest, IconFlagStaysOnOnceTheLauncherWasFound) {
  UseProductLines(R"({"productLines":[{"name":"P","label":"P","module":"NONE","tools":[
      {"name":"DIRECT1","label":"Direct 1"},
      {"name":"LAUNCHED","label":"Launched","launchedByLauncher":true},
      {"name":"DIRECT2","label":"Direct 2"}]}]})");
  const std::string root = MakeInstall("icons", {"code/bin/DIRECT1.EXE", "code/bin/LAUNCHED.EXE",
                                                 "code/bin/DIRECT2.EXE", "code/bin/VELSTART.EXE"});
  ASSERT_EQ(Init("Env", root, "D", "tools", "", "", "P", 0, 0, 0, 0), 0);
  const std::string bin = Path(root, {"code", "bin"});
  ExpectShortcut(Path(ToolsFolder("P"), {"Direct 1 Q7R19.lnk"}), Join(bin, "DIRECT1.EXE"),
                 " -env Env -direnv \"D\" ", "");
  ExpectShortcut(Path(ToolsFolder("P"), {"Launched Q7R19.lnk"}), Join(bin, "VELSTART.EXE"),
                 " -run LAUNCHED.EXE -env Env -direnv \"D\" ", Join(bin, "LAUNCHED.EXE"));
  ExpectShortcut(Path(ToolsFolder("P"), {"Direct 2 Q7R19.lnk"}), Join(bin, "DIRECT2.EXE"),
                 " -env Env -direnv \"D\" ", Join(bin, "DIRECT2.EXE"));
}

TEST_F(InitEnvUserTest, ConditionsHoldBackOnlyForAnInstalledToolOfTheList) {
  struct Case {
    const char* condition;
    bool otherInstalled;
    bool made;
  } const cases[] = {{"!OTHER", true, false}, {"!OTHER", false, true}, {"!NOSUCH", true, true},
                     {"OTHER", true, true},   {"!", true, true},       {"!other", true, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + (c.otherInstalled ? " installed" : " missing"));
    ++n;
    UseProductLines(std::string(R"({"productLines":[{"name":"P","label":"Cond)") +
                    std::to_string(n) + R"(","module":"NONE","tools":[
        {"name":"TOOL","label":"Tool","conditions":")" + c.condition + R"("},
        {"name":"OTHER","label":"Other","launchedByLauncher":true}]}]})");
    const std::string root =
        c.otherInstalled ? MakeInstall("cond" + std::to_string(n), {"code/bin/TOOL.EXE",
                                                                    "code/bin/OTHER.EXE"})
                         : MakeInstall("cond" + std::to_string(n), {"code/bin/TOOL.EXE"});
    ASSERT_EQ(Init("Env", root, "D", "tools", "", "", "P", 0, 0, 0, 0), 0);
    EXPECT_EQ(Exists(Path(ToolsFolder("Cond" + std::to_string(n)), {"Tool Q7R19.lnk"})), c.made);
  }
}

TEST_F(InitEnvUserTest, LauncherToolsNeedTheLauncher) {
  const std::string root = MakeInstall(
      "nolauncher", {"linux64/code/bin/PRDXVIEW.EXE", "win64/code/bin/PRDXVIEW.EXE",
                     "linux64/code/bin/PRDXEDIT.EXE", "win64/code/bin/PRDXEDIT.EXE"});
  int result = -1;
  const std::string trace = TraceOf(
      [&] { result = Init("Env", root, "D", "tools", Os(), "", "PRDX", 0, 0, 0, 0); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ListFiles(ToolsFolder()), (std::vector<std::string>{"Editor Q7R19.lnk"}));
  EXPECT_NE(trace.find("#INTUSRENV# => ERROR: Unable to find PRDXVIEW.EXE in "), std::string::npos)
      << trace;
}

TEST_F(InitEnvUserTest, StorageDirectoryReachesTheToolAsWritten) {
  struct Case {
    const char* given;
    const char* running;  // VELEnvDir, the running environment's directory
    const char* received;
  } const cases[] = {
      {"C:\\env\\", "", "C:\\env\\"},
      {"C:\\Program Files\\env", "", "C:\\Program Files\\env"},
      {"", "C:\\Running\\Env\\", "C:\\Running\\Env\\"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.given) + " / " + c.running);
    ScopedSetting running("VELEnvDir", c.running);
    ASSERT_EQ(Tools("Env", false, c.given), 0);
    const std::string arguments = ArgumentsOf(Path(ToolsFolder(), {"Viewer Q7R19.lnk"}));
    EXPECT_EQ(ValueAfter(SplitArguments(arguments), "-direnv"), c.received) << arguments;
    // A tool without options: the command line ends with the closing quote and one blank.
    EXPECT_EQ(arguments.substr(arguments.size() - 2), "\" ") << arguments;
    EXPECT_EQ(SplitArguments(ArgumentsOf(Path(ToolsFolder(), {"Editor Q7R19.lnk"}))).back(),
              "edit");
  }
}

TEST_F(InitEnvUserTest, RefreshKeepsToolShortcutsAndMakesNoFolders) {
  ASSERT_EQ(Tools("Env", false, "D", "PRDX", 1), 0);
  EXPECT_FALSE(Exists(Path(Programs(true), {"Product X Suite"})));

  MakeDirs(ToolsFolder());
  const std::string kept = Path(ToolsFolder(), {"Editor Q7R19.lnk"});
  WriteFile(kept, "kept");
  ASSERT_EQ(Tools("Env", false, "D", "PRDX", 1), 0);
  EXPECT_EQ(ReadFile(kept), "kept");
  EXPECT_TRUE(Exists(Path(ToolsFolder(), {"Viewer Q7R19.lnk"})));
}

TEST_F(InitEnvUserTest, ThreePartNameChoosesProductLineAndReleaseLabel) {
  ASSERT_EQ(Tools("PRDX.R21.SP3", false, "D", "Admin Tools"), 0);
  EXPECT_EQ(ListFiles(ToolsFolder()),
            (std::vector<std::string>{"Editor R21.lnk", "Viewer R21.lnk"}));
  EXPECT_FALSE(Exists(Path(Programs(true), {"Administration"})));
  EXPECT_EQ(ValueAfter(SplitArguments(ArgumentsOf(Path(ToolsFolder(), {"Editor R21.lnk"}))), "-env"),
            "PRDX.R21.SP3");
}

TEST_F(InitEnvUserTest, FailingEnvironmentShortcutStopsBeforeTheTools) {
  // The tools are installed, the load module is not.
  const std::string root = MakeInstall("nomodule", {"code/bin/PRDXEDIT.EXE", "code/bin/VELSTART.EXE"});
  const auto before = AllShortcutFiles();
  EXPECT_EQ(Init("Env", root, "D", "no", "", "", "PRDX", 0, 1, 0, 0), 1);
  if (Admin()) {
    EXPECT_EQ(Init("Env", root, "D", "tools", "", "", "PRDX", 0, 1, 0, 0), 1);
  }
  EXPECT_EQ(AllShortcutFiles(), before);
}

TEST_F(InitEnvUserTest, ComThatCannotBeInitialisedMakesNoShortcut) {
#ifndef _WIN32
  GTEST_SKIP() << "the POSIX shell services always initialise; a thread of the multi-threaded "
                  "apartment, which CoInitialize refuses, exists on Windows only";
#else
  if (!Admin()) GTEST_SKIP() << "the tool shortcuts need administrator rights";
  const auto before = AllShortcutFiles();
  struct Case {
    const char* option;
    int desktop;
    const char* line;
  } const cases[] = {
      // The environment shortcut (PXAInitEnvUser), then the tool shortcuts.
      {"no", 1, "#INTUSRENV# ERROR: Unable to initialize Windows shortcuts managment\n"},
      {"tools", 0, "#INTUSRENV# ERROR - Unable to initialize the IShell interface.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    int result = -1;
    HRESULT apartment = E_FAIL;
    const std::string trace = TraceOf([&] {
      std::thread([&] {
        // CoInitialize then fails with RPC_E_CHANGED_MODE on this thread.
        apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        result = Init("Env", SampleRoots(false), "D", c.option, Os(), "", "PRDX", 0, c.desktop,
                      0, 0);
        if (SUCCEEDED(apartment)) CoUninitialize();
      }).join();
    });
    ASSERT_TRUE(SUCCEEDED(apartment));
    EXPECT_EQ(result, 1);
    EXPECT_NE(trace.find(c.line), std::string::npos) << trace;
  }
  EXPECT_EQ(AllShortcutFiles(), before);
#endif
}

TEST_F(InitEnvUserTest, OsAndKenexTypeAreLevelsOfTheRuntimePath) {
  UseProductLines(R"({"productLines":[{"name":"P","label":"Levels","module":"NONE","tools":[
      {"name":"FLAT","label":"Flat"}, {"name":"DEEP","label":"Deep"}]}]})");
  const std::string root = MakeInstall("levels", {"code/bin/FLAT.EXE", "O/K/code/bin/DEEP.EXE"});
  ASSERT_EQ(Init("Env", root, "D", "tools", "", "", "P", 0, 0, 0, 0), 0);
  EXPECT_EQ(ListFiles(ToolsFolder("Levels")), (std::vector<std::string>{"Flat Q7R19.lnk"}));
  std::error_code ec;
  std::filesystem::remove_all(FsPath(Path(Programs(true), {"Levels"})), ec);
  ASSERT_EQ(Init("Env", root, "D", "tools", "O", "K", "P", 0, 0, 0, 0), 0);
  EXPECT_EQ(ListFiles(ToolsFolder("Levels")), (std::vector<std::string>{"Deep Q7R19.lnk"}));
  ExpectShortcut(Path(ToolsFolder("Levels"), {"Deep Q7R19.lnk"}),
                 Path(root, {"O", "K", "code", "bin", "DEEP.EXE"}), " -env Env -direnv \"D\" ", "");
}

TEST_F(InitEnvUserTest, UnknownProductLineHasNoTools) {
  const auto before = AllShortcutFiles();
  int result = -1;
  const std::string trace = TraceOf([&] { result = Tools("Env", true, "D", "NOSUCH"); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(trace.find("#INTUSRENV# There is no load module to launch for NOSUCH\n"),
            std::string::npos);
  EXPECT_NE(trace.find("#INTUSRENV# ERROR : Unable to get the list of tools associated to this "
                       "product line.\n"),
            std::string::npos)
      << trace;
  EXPECT_EQ(AllShortcutFiles(), before);
}

TEST_F(InitEnvUserTest, ValuesThatCannotBeWrittenIntoACommandLineAreRefused) {
  const auto before = AllShortcutFiles();
  struct Case {
    const char* env;
    const char* dir;
    const char* running;
  } const cases[] = {{"Env", "C:\\a\" -run \"EVIL", ""},
                     {"Env", "", "C:\\a\" -x \""},
                     {"..\\..\\Escaped", "D", ""},
                     {"Env\"x", "D", ""},
                     {"NUL", "D", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " / " + c.dir + " / " + c.running);
    ScopedSetting running("VELEnvDir", c.running);
    int result = -1;
    const std::string trace = TraceOf([&] { result = Tools(c.env, false, c.dir); });
    EXPECT_EQ(result, 1);
    EXPECT_NE(trace.find("#INTUSRENV# ERROR - One or more argument is not correctly set \n"),
              std::string::npos)
        << trace;
  }
  EXPECT_EQ(AllShortcutFiles(), before);

  // A name with a blank is one argument of the tool.
  ASSERT_EQ(Tools("My Env", false), 0);
  const std::string arguments = ArgumentsOf(Path(ToolsFolder(), {"Viewer Q7R19.lnk"}));
  EXPECT_NE(arguments.find(" -env \"My Env\" -direnv "), std::string::npos) << arguments;
  EXPECT_EQ(ValueAfter(SplitArguments(arguments), "-env"), "My Env");
}

TEST_F(InitEnvUserTest, NonAsciiToolLabelsRoundTrip) {
  UseProductLines(R"({"productLines":[{"name":"P","label":"Ligne_Été 日本","module":"NONE",
      "tools":[{"name":"OUTIL","label":"Éditeur Редактор 日本","options":"-mode Режим"}]}]})");
  const std::string root = MakeInstall("Racine Корень 根", {"code/bin/OUTIL.EXE"});
  const std::string dir = Work("Données/Хранилище");
  ASSERT_EQ(Init("Среда_日本", root, dir, "tools", "", "", "P", 0, 0, 0, 0), 0);
  ExpectShortcut(Path(ToolsFolder("Ligne Été 日本"), {"Éditeur Редактор 日本 Q7R19.lnk"}),
                 Path(root, {"code", "bin", "OUTIL.EXE"}),
                 " -env Среда_日本 -direnv \"" + dir + "\" -mode Режим", "");
}

}  // namespace

namespace {

// A tool shortcut that is asked for and cannot be written fails the call, as the environment
// shortcut does; the other tools still get theirs, and the trace names the one that failed.
TEST_F(InitEnvUserTest, AToolShortcutThatCannotBeWrittenFailsTheCall) {
  // A folder stands where the editor's shortcut would be saved.
  MakeDirs(Path(ToolsFolder(), {"Editor Q7R19.lnk"}));
  int result = -1;
  const std::string trace = TraceOf([&] { result = Tools("Env", true); });
  EXPECT_EQ(result, 1);
  EXPECT_NE(trace.find("#INTUSRENV# => ERROR: Unable to write the shortcut Editor Q7R19 in "
                       "Product X Suite\\Tools (3) \n"),
            std::string::npos)
      << trace;
  EXPECT_TRUE(Exists(Path(ToolsFolder(), {"Viewer 2 Q7R19.lnk"})));
  EXPECT_TRUE(Exists(Path(ToolsFolder(), {"Database Setup Q7R19.lnk"})));

  // Without the all-users shell folders no tool shortcut can be made at all.
  if (!IsWindows()) {
    const std::string blocked = Work("machine-is-a-file");
    WriteFile(blocked, "");
    ScopedSetting machine("VELMachineRoot", blocked.c_str());
    EXPECT_EQ(Tools("Env", true), 1);
    EXPECT_EQ(ReadFile(blocked), "");
  }
}

}  // namespace

#ifndef _WIN32
#include <sys/stat.h>

namespace {

int ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The all-users folders are 0755 and their shortcuts 0644 whatever the caller's umask, so that
// everyone can start them and nobody but an administrator change them; the current user's
// shortcuts keep the umask, as any file the user makes.
TEST_F(InitEnvUserTest, AllUsersModesDoNotFollowTheUmask) {
  if (!Admin()) GTEST_SKIP() << "the all-users folders are written by an administrator only";
  const std::string roots = SampleRoots(true);
  int n = 0;
  for (mode_t mask : {mode_t{077}, mode_t{000}, mode_t{022}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // Fresh roots, so that the shell folders themselves are made under this umask.
    const std::string fresh = Work("fresh" + std::to_string(++n));
    ScopedSetting machine("VELMachineRoot", Join(fresh, "machine").c_str());
    ScopedSetting user("VELUserRoot", Join(fresh, "user").c_str());
    const mode_t old = ::umask(mask);
    const int tools = Init("Env", roots, "D", "tools", Os(), "", "PRDX", 0, 0, 0, 0);
    const int environment = Init("Env", roots, "D", "no", Os(), "", "PRDX", 0, 1, 0, 0);
    ::umask(old);
    ASSERT_EQ(tools, 0);
    ASSERT_EQ(environment, 0);
    const std::string programs = Programs(true);
    for (const std::string& folder :
         {Join(fresh, "machine"), Path(fresh, {"machine", "Start Menu"}), programs,
          Desktop(true), Path(programs, {"Product X Suite"}), ToolsFolder()})
      EXPECT_EQ(ModeOf(folder), 0755) << folder;
    for (const std::string& file : ListFiles(ToolsFolder()))
      EXPECT_EQ(ModeOf(Join(ToolsFolder(), file)), 0644) << file;
    EXPECT_EQ(ListFiles(ToolsFolder()).size(), 3u);
    EXPECT_EQ(ModeOf(Path(Desktop(false), {"Env.lnk"})), static_cast<int>(0666 & ~mask));
  }
}

}  // namespace
#endif
