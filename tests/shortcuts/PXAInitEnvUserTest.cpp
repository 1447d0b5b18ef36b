// PXAInitEnvUser: the application shortcut through the launcher, its name, folder and command line,
// the install options, and the argument errors.
#include "ShortcutTest.h"

using namespace kt4test;

namespace {

class PXAInitEnvUserTest : public ShortcutTest {
 protected:
  int Pxa(const std::string& envName, const std::string& concatenation, const std::string& envDir,
          const std::string& option, const std::string& os, const std::string& application,
          int desktop, int menu, int refresh, const std::string& productLine) {
    return PXAInitEnvUser(VELUnicodeString(envName.c_str()),
                          VELUnicodeString(concatenation.c_str()),
                          VELUnicodeString(envDir.c_str()), VELUnicodeString(option.c_str()),
                          VELUnicodeString(os.c_str()), VELUnicodeString(application.c_str()), 1,
                          0, desktop, menu, refresh, VELUnicodeString(productLine.c_str()));
  }
  // The sample installation's load module of PRDX, for the user's folders.
  int Sample(const std::string& envName, const std::string& envDir, const std::string& option,
             int desktop, int menu, const std::string& productLine = "PRDX") {
    return Pxa(envName, SampleRoots(false), envDir, option, Os(), "PRDXLOAD", desktop, menu, 0,
               productLine);
  }
  std::string Launcher() const { return LauncherIn(SampleFile("rootA", "bin", "")); }
  std::string SearchedLauncher() const { return SearchedLauncherIn(SampleFile("rootA", "bin", "")); }
  std::string Module() const { return SampleFile("rootA", "bin", "PRDXLOAD.EXE"); }
  static bool Admin() { return VELAdmMainEnv().IsSystemAdmin() != 0; }
};

TEST_F(PXAInitEnvUserTest, MakesTheLauncherShortcutOnTheDesktopAndInTheStartMenu) {
  const std::string dir = Work("envs");
  int result = -1;
  const std::string trace = TraceOf([&] { result = Sample("MyEnv", dir, "no", 1, 1); });
  ASSERT_EQ(result, 0);
  const std::string arguments =
      " -run \"PRDXLOAD.EXE\" -env MyEnv -direnv \"" + dir + "\" -nowindow ";
  // The folder is the product line's label as it is, "_" included.
  ExpectShortcut(Path(Programs(false), {"Product_X Suite", "MyEnv.lnk"}), Launcher(), arguments,
                 Module());
  ExpectShortcut(Path(Desktop(false), {"MyEnv.lnk"}), Launcher(), arguments, Module());
  EXPECT_NE(trace.find("#INTUSRENV# Creating PXA application shortcut:\n"), std::string::npos);
  EXPECT_NE(trace.find("#INTUSRENV#   => iEnvName=MyEnv\n"), std::string::npos);
  EXPECT_NE(trace.find("#INTUSRENV#   => Put Desktop Icone =1\n"), std::string::npos);
  EXPECT_NE(trace.find("#INTUSRENV#   => Put Start Menu Icone =1\n"), std::string::npos);
  EXPECT_NE(trace.find("# velstart.exe was found in: " + SearchedLauncher() + "\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("#INTUSRENV# Cmd in shortcut: \"" + SearchedLauncher() + "\"" + arguments +
                       " \n"),
            std::string::npos)
      << trace;
}

TEST_F(PXAInitEnvUserTest, ApplicationNameGetsItsExtension) {
  struct Case {
    const char* given;
    const char* file;
  } const cases[] = {{"MYAPP", "MYAPP.EXE"},
                     {"MYAPP.exe", "MYAPP.exe"},
                     {"MYAPP.EXE", "MYAPP.EXE"},
                     {"MYAPP.Exe", "MYAPP.Exe.EXE"},
                     {"a.exe.b.exe", "a.exe.b.exe.EXE"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // An installation of its own for each case, without an operating-system level.
    const std::string root = MakeInstall("case" + std::to_string(++n),
                                         {std::string("code/bin/") + c.file, "code/bin/VELSTART.EXE"});
    const std::string env = "Env" + std::to_string(n);
    ASSERT_EQ(Pxa(env, root, "D", "no", "", c.given, 1, 0, 0, "P"), 0);
    const std::string link = Path(Desktop(false), {env + ".lnk"});
    ExpectShortcut(link, LauncherIn(Path(root, {"code", "bin"})),
                   std::string(" -run \"") + c.file + "\" -env " + env +
                       " -direnv \"D\" -nowindow ",
                   Path(root, {"code", "bin", c.file}));
  }
}

TEST_F(PXAInitEnvUserTest, InstallOptionsOfAnAdministrator) {
  if (!Admin()) GTEST_SKIP() << "runs with administrator rights (the unprivileged cases run in "
                                "their own test)";
  struct Case {
    const char* option;
    int platform;
    int result;
    bool made;
    bool allUsers;
  } const cases[] = {{"yes", 2, 0, true, true},          {"no", 2, 0, true, false},
                     {"setup", 2, 0, false, false},      {"setup_but_init", 2, 0, false, false},
                     {"tools", 2, 0, false, false},      {"yes", 1, 0, true, false},
                     {"bogus", 2, 1, false, false},      {"YES", 2, 1, false, false},
                     {"", 2, 1, false, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " platform " + std::to_string(c.platform));
    VELOverrideVersionPlatform(c.platform);
    const std::string env = "Opt" + std::to_string(++n);
    const auto before = AllShortcutFiles();
    int result = -1;
    const std::string trace = TraceOf([&] { result = Sample(env, "D", c.option, 1, 0); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Exists(Path(Desktop(c.allUsers), {env + ".lnk"})), c.made);
    if (!c.made) {
      EXPECT_EQ(AllShortcutFiles(), before);
    }
    if (c.result == 1) {
      EXPECT_NE(trace.find(std::string("#INTUSRENV# ERROR: ") + c.option +
                           " is not a valid InstallOption\n"),
                std::string::npos)
          << trace;
    }
  }
  VELOverrideVersionPlatform(0);
}

TEST_F(PXAInitEnvUserTest, ApplicationIsSearchedBeforeAnythingIsMade) {
  for (const char* option : {"tools", "no"}) {
    SCOPED_TRACE(option);
    int result = -1;
    const std::string trace = TraceOf([&] {
      result = Pxa("Env", SampleRoots(true), "D", option, Os(), "NOSUCHAPP", 1, 1, 0, "PRDX");
    });
    EXPECT_EQ(result, 1);
    EXPECT_NE(trace.find("#INTUSRENV# Unable to get NOSUCHAPP.EXE from the runtime view, no "
                         "shortcut will be created\n."),
              std::string::npos)
        << trace;
  }
  EXPECT_FALSE(Exists(Path(Desktop(false), {"Env.lnk"})));
}

TEST_F(PXAInitEnvUserTest, StorageDirectoryReachesTheLauncherQuotedByTheRuntimeRules) {
  struct Case {
    const char* given;
    const char* received;  // what the launcher's C runtime gives it after -direnv
  } const cases[] = {
      {"C:\\env\\", "C:\\env"},        // one trailing "\" is dropped
      {"C:\\env\\\\", "C:\\env\\"},    // of two, one stays, and reaches the launcher
      {"C:\\env", "C:\\env"},
      {"", ""},
      {"C:\\Program Files\\env\\\\", "C:\\Program Files\\env\\"},
      {"D:\\Données\\Среда\\環境", "D:\\Données\\Среда\\環境"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string env = "Dir" + std::to_string(++n);
    ASSERT_EQ(Sample(env, c.given, "no", 1, 0), 0);
    const std::string arguments = ArgumentsOf(Path(Desktop(false), {env + ".lnk"}));
    const auto split = SplitArguments(arguments);
    EXPECT_EQ(ValueAfter(split, "-direnv"), c.received) << arguments;
    EXPECT_EQ(ValueAfter(split, "-env"), env) << arguments;
    EXPECT_EQ(split.back(), "-nowindow") << arguments;
  }
  EXPECT_NE(ArgumentsOf(Path(Desktop(false), {"Dir4.lnk"})).find(" -direnv \"\" -nowindow "),
            std::string::npos);
}

TEST_F(PXAInitEnvUserTest, EnvironmentNameWithABlankStaysOneArgument) {
  ASSERT_EQ(Sample("My Env", "D", "no", 1, 0), 0);
  const std::string arguments = ArgumentsOf(Path(Desktop(false), {"My Env.lnk"}));
  EXPECT_NE(arguments.find(" -env \"My Env\" -direnv "), std::string::npos) << arguments;
  EXPECT_EQ(ValueAfter(SplitArguments(arguments), "-env"), "My Env");
}

TEST_F(PXAInitEnvUserTest, MissingLauncherStillHandsTheCommandOver) {
  const std::string root = MakeInstall("nolauncher", {"code/bin/APP.EXE"});
  int result = -1;
  const std::string trace =
      TraceOf([&] { result = Pxa("Env", root, "D", "no", "", "APP", 1, 0, 0, "P"); });
  // The shortcut is made, with no target: the command is handed over in its arguments.
  EXPECT_EQ(result, 0);
  EXPECT_NE(trace.find("#INTUSRENV# Cmd in shortcut: \"\" -run \"APP.EXE\" -env Env -direnv \"D\" "
                       "-nowindow  \n"),
            std::string::npos)
      << trace;
  ExpectShortcut(Path(Desktop(false), {"Env.lnk"}), "",
                 " -run \"APP.EXE\" -env Env -direnv \"D\" -nowindow ",
                 Path(root, {"code", "bin", "APP.EXE"}));
}

TEST_F(PXAInitEnvUserTest, NoFlagsMakeNothing) {
  const auto before = AllShortcutFiles();
  int result = -1;
  const std::string trace = TraceOf([&] { result = Sample("Env", "D", "no", 0, 0); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(AllShortcutFiles(), before);
  EXPECT_NE(trace.find("#INTUSRENV# Cmd in shortcut: "), std::string::npos);
}

TEST_F(PXAInitEnvUserTest, NameAndFolderComeFromTheEnvironmentName) {
  struct Case {
    const char* env;
    const char* productLine;
    const char* folder;
    const char* link;
  } const cases[] = {
      {"PRDX.R21.SP3", "OTHER", "Product_X Suite", "PRDX R21.lnk"},  // PRDX's label
      {"My_Env", "OTHER", "OTHER", "My Env.lnk"},  // an unknown product line is its own label
      {"Admin_Env", "Admin_Tools", "Administration", "Admin Env.lnk"},  // "_" looked up as blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    ASSERT_EQ(Sample(c.env, "D", "no", 0, 1, c.productLine), 0);
    const std::string link = Path(Programs(false), {c.folder, c.link});
    ExpectShortcut(link, Launcher(),
                   std::string(" -run \"PRDXLOAD.EXE\" -env ") + c.env + " -direnv \"D\" -nowindow ",
                   Module());
  }
  // An empty label puts the shortcut into the programs folder itself.
  ASSERT_EQ(Sample("Plain", "D", "no", 0, 1, ""), 0);
  EXPECT_TRUE(Exists(Path(Programs(false), {"Plain.lnk"})));
}

TEST_F(PXAInitEnvUserTest, ArgumentErrorsMakeNothing) {
  struct Case {
    const char* env;
    std::string concatenation;
    const char* dir;
    const char* application;
  } const cases[] = {
      {"", SampleRoots(false), "D", "PRDXLOAD"},
      {"Env", "", "D", "PRDXLOAD"},
      {"Env", SampleRoots(false), "D", ""},
      // Names the name check refuses, and a directory that would end its quoted value early.
      {"..\\Escaped", SampleRoots(false), "D", "PRDXLOAD"},
      {"a\"b", SampleRoots(false), "D", "PRDXLOAD"},
      {"CON", SampleRoots(false), "D", "PRDXLOAD"},
      {"Env/x", SampleRoots(false), "D", "PRDXLOAD"},
      {"Env", SampleRoots(false), "C:\\a\" -run \"EVIL.EXE", "PRDXLOAD"},
  };
  const auto before = AllShortcutFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " / " + c.dir);
    int result = -1;
    const std::string trace = TraceOf([&] {
      result = Pxa(c.env, c.concatenation, c.dir, "no", Os(), c.application, 1, 1, 0, "PRDX");
    });
    EXPECT_EQ(result, 1);
    EXPECT_NE(trace.find("#INTUSRENV# ERROR: One of the input argument is NULL\n"),
              std::string::npos)
        << trace;
  }
  EXPECT_EQ(AllShortcutFiles(), before);
}

TEST_F(PXAInitEnvUserTest, NonAsciiNamesLabelsAndPathsRoundTrip) {
  UseProductLines(R"({"productLines":[{"name":"PRDÉ","label":"Ligne_Été Линия 日本",
                      "module":"APPLI.EXE","tools":[]}]})");
  const std::string root =
      MakeInstall("Installé Корень ルート", {"code/bin/APPLI.EXE", "code/bin/VELSTART.EXE"});
  const std::string dir = Work("Stockage/Хранилище/保存");
  const std::string env = "PRDÉ.Été_Кириллица.日本語";
  ASSERT_EQ(Pxa(env, root, dir, "no", "", "APPLI", 1, 1, 0, "OTHER"), 0);
  const std::string arguments =
      " -run \"APPLI.EXE\" -env " + env + " -direnv \"" + dir + "\" -nowindow ";
  const std::string launcher = LauncherIn(Path(root, {"code", "bin"}));
  const std::string icon = Path(root, {"code", "bin", "APPLI.EXE"});
  ExpectShortcut(Path(Programs(false), {"Ligne_Été Линия 日本", "PRDÉ Été Кириллица.lnk"}),
                 launcher, arguments, icon);
  ExpectShortcut(Path(Desktop(false), {"PRDÉ Été Кириллица.lnk"}), launcher, arguments, icon);
}

}  // namespace

namespace {

// A shortcut that cannot be written is a failure of the call, so that VELInitEnvUser stops on it
// and tells its caller; what could be written stays.
TEST_F(PXAInitEnvUserTest, AShortcutThatCannotBeWrittenFailsTheCall) {
  struct Case {
    const char* what;
    int desktop, menu;
    bool blockMenu;  // else the desktop is blocked
    bool menuWritten;
  } const cases[] = {
      {"start-menu folder is a file", 0, 1, true, false},
      {"desktop link is a folder", 1, 0, false, false},
      {"desktop fails after the start menu", 1, 1, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string env = "Blocked" + std::to_string(++n);
    const std::string menuFolder = Path(Programs(false), {"Product_X Suite"});
    const std::string desktopLink = Path(Desktop(false), {env + ".lnk"});
    if (c.blockMenu) {
      WriteFile(menuFolder, "not a folder");
    } else {
      MakeDirs(desktopLink);
    }
    EXPECT_EQ(Sample(env, Work("envs"), "no", c.desktop, c.menu), 1);
    EXPECT_EQ(Exists(Path(menuFolder, {env + ".lnk"})), c.menuWritten);
    if (c.blockMenu) {
      EXPECT_FALSE(Exists(desktopLink));
      ::remove(menuFolder.c_str());
    }
  }
}

}  // namespace

namespace {

// The file name that is made, with its ".lnk", is what the name check takes: a display name that
// ends in "_" ends in a blank once "_" is read as one, and still gives a good file name.
TEST_F(PXAInitEnvUserTest, ADisplayNameEndingInAnUnderscoreGetsItsShortcut) {
  struct Case {
    const char* env;
    const char* link;
  } const cases[] = {
      {"My_", "My .lnk"},
      {"PRDX.R21_.SP3", "PRDX R21 .lnk"},
      {"A__", "A  .lnk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    ASSERT_EQ(Sample(c.env, "D", "no", 1, 1), 0);
    const std::string arguments =
        std::string(" -run \"PRDXLOAD.EXE\" -env ") + c.env + " -direnv \"D\" -nowindow ";
    ExpectShortcut(Path(Programs(false), {"Product_X Suite", c.link}), Launcher(), arguments,
                   Module());
    ExpectShortcut(Path(Desktop(false), {c.link}), Launcher(), arguments, Module());
  }
}

TEST_F(PXAInitEnvUserTest, NeitherFlagAsksForNothingEvenWithoutShellFolders) {
  // A file where the current user's shell folders would go: none of them can be had.
  const std::string blocked = Work("blocked-root");
  WriteFile(blocked, "");
  ShellFoldersBelow folders(false, blocked);
  EXPECT_EQ(Sample("Env", "D", "no", 0, 0), 0) << "nothing was asked for";
  EXPECT_EQ(Sample("Env", "D", "no", 1, 0), 1);
  EXPECT_EQ(Sample("Env", "D", "no", 0, 1), 1);
  EXPECT_EQ(ReadFile(blocked), "");
}

}  // namespace
