// VELAdmLink: folders, sub-folders, file names, the refresh rule, the command split, results, and
// the refusal of names that would place a file outside the shell folders.
#include <thread>

#include "ShortcutTest.h"

using namespace kt4test;

namespace {

// Gives each test an empty target file and an empty icon file, plus Link and Command to call
// VELAdmLink with defaults. The tests then look at the files that appear in the programs and
// desktop folders, and some also read the trace.
class AdmLinkTest : public ShortcutTest {
 protected:
  void SetUp() override {
    ShortcutTest::SetUp();
    target_ = Work("app/TOOL.EXE");
    WriteFile(target_, "");
    icon_ = Work("app/ICON.EXE");
    WriteFile(icon_, "");
  }

  // The command of a shortcut to the test's target with these arguments.
  std::string Command(const std::string& arguments = " -a b") const {
    // The arguments follow the closing quote directly, so their leading blank belongs to them.
    // That is why the tests expect " -a b" and not "-a b" in the stored shortcut.
    return "\"" + target_ + "\"" + arguments;
  }

  // As the tests below show, placement 1 asks for the desktop shortcut, 2 for the start-menu one,
  // 3 for both and 0 for neither. The result is 0 on success, 1 when a shell folder can't be had,
  // 3 when the start-menu shortcut fails and 4 when the desktop one does. With iconFlag 0 the
  // tests expect an empty icon in the shortcut, even though icon_ is still passed.
  int Link(const std::string& command, const std::string& name, const std::string& subFolder,
           const std::string& option, int placement, int iconFlag = 1, int refresh = 0) {
    return VELAdmLink(VELUnicodeString(command.c_str()), VELUnicodeString(name.c_str()),
                      VELUnicodeString(subFolder.c_str()), VELUnicodeString("a comment"),
                      VELUnicodeString(icon_.c_str()), VELUnicodeString(option.c_str()),
                      placement, iconFlag, refresh);
  }

  std::string target_, icon_;
};

TEST_F(AdmLinkTest, LinkNameGetsTheExtensionUnlessItHoldsOne) {
  // The third name holds ".lnk" in the middle and not at the end, and still gets nothing appended:
  // the rule is "contains", not "ends with".
  struct Case {
    const char* given;
    const char* file;
  } const cases[] = {{"Env", "Env.lnk"}, {"Env2.lnk", "Env2.lnk"}, {"Env3.lnk.old", "Env3.lnk.old"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_EQ(Link(Command(), c.given, "Sub", "no", 2), 0);
    ExpectShortcut(Path(Programs(false), {"Sub", c.file}), target_, " -a b", icon_);
  }
  EXPECT_FALSE(Exists(Path(Programs(false), {"Sub", "Env3.lnk.old.lnk"})));
}

TEST_F(AdmLinkTest, InstallOptionAndPlatformChooseTheFolders) {
  // The option is compared with regard to case, so "YES" lands in the user's folders where "yes"
  // goes to the common ones. On platform 1 even "yes" and "tools" stay with the user.
  struct Case {
    const char* option;
    int platform;  // 2: NT family, 1: W95 family
    bool allUsers;
  } const cases[] = {{"yes", 2, true},   {"setup", 2, true}, {"tools", 2, true},
                     {"setup_but_init", 2, false}, {"no", 2, false}, {"YES", 2, false},
                     {"yes", 1, false},  {"tools", 1, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " platform " + std::to_string(c.platform));
    VELOverrideVersionPlatform(c.platform);
    // All cases write into the same few folders, so each needs a name of its own. With a shared
    // name, the file that case 1 leaves in the common folders would break the absence checks of
    // case 4, which expects the user's folders.
    const std::string name = "Case " + std::to_string(++n);
    ASSERT_EQ(Link(Command(), name, "Sub", c.option, 3), 0);
    EXPECT_TRUE(Exists(Path(Programs(c.allUsers), {"Sub", name + ".lnk"})));
    EXPECT_TRUE(Exists(Path(Desktop(c.allUsers), {name + ".lnk"})));
    EXPECT_FALSE(Exists(Path(Programs(!c.allUsers), {"Sub", name + ".lnk"})));
    EXPECT_FALSE(Exists(Path(Desktop(!c.allUsers), {name + ".lnk"})));
    ExpectShortcut(Path(Desktop(c.allUsers), {name + ".lnk"}), target_, " -a b", icon_);
  }
  VELOverrideVersionPlatform(0);
}

TEST_F(AdmLinkTest, PlacementZeroWritesNothing) {
  const auto before = AllShortcutFiles();
  EXPECT_EQ(Link(Command(), "Nothing", "Sub", "no", 0), 0);
  EXPECT_EQ(AllShortcutFiles(), before);
  // The sub-folder belongs to the start-menu shortcut, so it must not be made either when that
  // shortcut isn't asked for.
  EXPECT_FALSE(Exists(Path(Programs(false), {"Sub"})));
}

TEST_F(AdmLinkTest, FailedFolderLookupGivesOneAndCreatesNothing) {
  // A file where the shell folders would go: none of them can be had.
  const std::string blocked = Work("blocked");
  WriteFile(blocked, "a file, not a folder");
  struct Case {
    bool allUsers;
    const char* option;
    const char* programsLine;
    const char* desktopLine;
  } const cases[] = {
      {false, "no", "#VELADMLNK# ERROR Unable to get CSIDL_ROGRAMS directory.\n",
       "#VELADMLNK# ERROR Unable to get CSIDL_DESKTOPDIRECTORY directory.\n"},
      {true, "yes", "#VELADMLNK# ERROR Unable to get CSIDL_COMMON_PROGRAMS directory.\n",
       "#VELADMLNK# ERROR Unable to get CSIDL_COMMON_DESKTOPDIRECTORY directory.\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allUsers ? "all users" : "the current user");
    ShellFoldersBelow folders(c.allUsers, blocked);
    for (int placement : {0, 1, 2, 3}) {
      int result = -1;
      const std::string trace =
          TraceOf([&] { result = Link(Command(), "Env", "Sub", c.option, placement); });
      EXPECT_EQ(result, 1) << "placement " << placement;
      EXPECT_NE(trace.find(c.programsLine), std::string::npos) << trace;
      EXPECT_NE(trace.find(c.desktopLine), std::string::npos) << trace;
    }
    EXPECT_EQ(ReadFile(blocked), "a file, not a folder");
  }
}

TEST_F(AdmLinkTest, StartMenuFailureStopsBeforeTheDesktop) {
  // One double quote only: the command cannot be split, so the start-menu shortcut fails first.
  std::string trace;
  int result = -1;
  // Placement 3 asks for both shortcuts, but the start-menu one is tried first and its failure
  // ends the call with 3.
  trace = TraceOf([&] { result = Link("\"" + target_ + " -a", "Broken", "Sub", "no", 3); });
  EXPECT_EQ(result, 3);
  EXPECT_FALSE(Exists(Path(Programs(false), {"Sub", "Broken.lnk"})));
  EXPECT_FALSE(Exists(Path(Desktop(false), {"Broken.lnk"})));
  // That case writes no trace line of the writer's own.
  EXPECT_EQ(trace.find("#VELADMLNK# ERROR while creating the shortcut."), std::string::npos);
  // A command with the same defect, now for the desktop alone, gives 4: the result tells which
  // shortcut failed, not why.
  EXPECT_EQ(Link("\"" + target_, "Broken", "", "no", 1), 4);
  EXPECT_FALSE(Exists(Path(Desktop(false), {"Broken.lnk"})));
}

// A target longer than a shortcut holds (259 characters) fails the shortcut: the start-menu one
// gives 3 and the desktop one is not attempted. Every step of the writer is made all the same, so
// the start-menu file is saved, with the arguments and icon but no target: it starts nothing.
TEST_F(AdmLinkTest, ATargetLongerThanAShortcutHoldsFailsIt) {
  const std::string target = Join(Work(std::string(150, 'l')), std::string(150, 'm') + ".EXE");
  ASSERT_GT(VELUnicodeString(target.c_str()).View().size(), 259u);
  int result = -1;
  const std::string trace =
      TraceOf([&] { result = Link("\"" + target + "\" -a b", "Long", "Sub", "no", 3); });
  EXPECT_EQ(result, 3);
  EXPECT_NE(trace.find("#VELADMLNK# ERROR while creating the shortcut.\n"), std::string::npos)
      << trace;
  ExpectShortcut(Path(Programs(false), {"Sub", "Long.lnk"}), "", " -a b", icon_);
  EXPECT_FALSE(Exists(Path(Desktop(false), {"Long.lnk"})));
}

// There is no rollback: the call returns 4, yet the start-menu shortcut written before stays in
// place and is complete. The trace therefore holds both a success line and an error line.
TEST_F(AdmLinkTest, DesktopFailureComesAfterTheStartMenuShortcut) {
  // A folder stands where the desktop shortcut would be saved.
  MakeDirs(Path(Desktop(false), {"Occupied.lnk"}));
  int result = -1;
  const std::string trace = TraceOf([&] { result = Link(Command(), "Occupied", "Sub", "no", 3); });
  EXPECT_EQ(result, 4);
  ExpectShortcut(Path(Programs(false), {"Sub", "Occupied.lnk"}), target_, " -a b", icon_);
  EXPECT_NE(trace.find("#VELADMLNK# Shortcut successfully created.\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("#VELADMLNK# ERROR while creating the shortcut.\n"), std::string::npos)
      << trace;
}

TEST_F(AdmLinkTest, RefreshLeavesAnExistingShortcutAlone) {
  const std::string file = Path(Desktop(false), {"Kept.lnk"});
  // The content is plain text and no shortcut, so finding it unchanged proves both that the file
  // was not rewritten and that its mere existence is enough to skip the update.
  WriteFile(file, "not touched");
  int result = -1;
  const std::string trace =
      TraceOf([&] { result = Link(Command(), "Kept", "", "no", 1, 1, 1); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(file), "not touched");
  EXPECT_NE(trace.find("#VELADMLNK# Shortcut already exists and -refresh option set => No "
                       "update.\n"),
            std::string::npos)
      << trace;

  // Without the flag the file is replaced; with it, a missing file is created.
  EXPECT_EQ(Link(Command(), "Kept", "", "no", 1, 1, 0), 0);
  ExpectShortcut(file, target_, " -a b", icon_);
  EXPECT_EQ(Link(Command(), "Fresh", "", "no", 1, 1, 1), 0);
  ExpectShortcut(Path(Desktop(false), {"Fresh.lnk"}), target_, " -a b", icon_);
}

// The order of the calls matters. The first must run while the folders are still missing, the
// second makes them, and the third repeats the flags of the first and succeeds because they now
// exist.
TEST_F(AdmLinkTest, ToolsRefreshCreatesNoFolders) {
  EXPECT_EQ(Link(Command(), "Tool", "Missing\\Tools", "tools", 2, 1, 1), 3);
  EXPECT_FALSE(Exists(Path(Programs(true), {"Missing"})));
  // Existing folders are used; without the refresh flag they are made.
  EXPECT_EQ(Link(Command(), "Tool", "Missing\\Tools", "tools", 2, 1, 0), 0);
  ExpectShortcut(Path(Programs(true), {"Missing", "Tools", "Tool.lnk"}), target_, " -a b", icon_);
  // A new name is needed here: with the refresh flag an existing "Tool" would be left alone, and a
  // result of 0 would not show that a file was written.
  EXPECT_EQ(Link(Command(), "Tool2", "Missing\\Tools", "tools", 2, 1, 1), 0);
  EXPECT_TRUE(Exists(Path(Programs(true), {"Missing", "Tools", "Tool2.lnk"})));
  // Another option with the refresh flag still makes the folders.
  EXPECT_EQ(Link(Command(), "Tool", "Other\\Level", "no", 2, 1, 1), 0);
  EXPECT_TRUE(Exists(Path(Programs(false), {"Other", "Level", "Tool.lnk"})));
}

// Text before the first quote is dropped, text between the first two is the target, and all that
// follows is kept as it stands, with its blanks and any further quotes. So a command of ignored
// words, the quoted target and " after" stores " after" as its arguments.
TEST_F(AdmLinkTest, CommandSplitsAtItsFirstTwoDoubleQuotes) {
  struct Case {
    std::string command;
    std::string arguments;
  } const cases[] = {
      {"\"" + target_ + "\" -run X.EXE -env E ", " -run X.EXE -env E "},
      {"ignored words \"" + target_ + "\" after", " after"},
      {"\"" + target_ + "\"", ""},
      {"\"" + target_ + "\" \"quoted\" \"more\"", " \"quoted\" \"more\""},
      {target_, ""},  // no double quote: the whole command is the target
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string name = "Split " + std::to_string(++n);
    // The icon flag is 0 here, hence the empty icon expected below.
    ASSERT_EQ(Link(c.command, name, "", "no", 1, 0), 0);
    ExpectShortcut(Path(Desktop(false), {name + ".lnk"}), target_, c.arguments, "");
  }
}

TEST_F(AdmLinkTest, SubFolderLevelsAreCreatedInTurn) {
  const std::string programs = Programs(false);
  int result = -1;
  // Two missing levels give two trace lines, each with the full path down to its level: first the
  // one ending in "\A", then the one ending in "\A\B".
  const std::string trace = TraceOf([&] { result = Link(Command(), "Deep", "A\\B", "no", 2); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(trace.find("#VELADMLNK# Creating directory: " + programs + "\\A\n"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("#VELADMLNK# Creating directory: " + programs + "\\A\\B\n"),
            std::string::npos)
      << trace;
  ExpectShortcut(Path(programs, {"A", "B", "Deep.lnk"}), target_, " -a b", icon_);
  // Levels that exist already are accepted silently.
  EXPECT_EQ(Link(Command(), "Deeper", "A\\B", "no", 2), 0);
  EXPECT_TRUE(Exists(Path(programs, {"A", "B", "Deeper.lnk"})));
  // An empty sub-folder puts the shortcut into the programs folder itself.
  EXPECT_EQ(Link(Command(), "Top", "", "no", 2), 0);
  EXPECT_TRUE(Exists(Path(programs, {"Top.lnk"})));
}

TEST_F(AdmLinkTest, RefusesNamesThatWouldLeaveTheShellFolders) {
  // The expected result follows the placement: 3 where the start-menu shortcut is asked for, since
  // it is tried first, and 4 for the desktop alone. "A\.." is refused although it would lead back
  // to the programs folder itself, and a device name is refused even with a blank before its
  // extension, as in "CON .lnk".
  struct Case {
    const char* linkName;
    const char* subFolder;
    int placement;
    int result;
  } const cases[] = {
      {"..\\Escaped", "Sub", 2, 3},     {"..\\Escaped", "", 1, 4},
      {"a/b", "Sub", 3, 3},              {"CON", "Sub", 1, 4},
      {"x:y", "", 3, 3},                 {"Good", "..\\..\\Escaped", 2, 3},
      {"Good", "A\\..", 3, 3},           {"Good", "A/../..", 2, 3},
      {"Good", "NUL\\x", 2, 3},          {"Good", "A\\b|c", 2, 3},
      {"a\tb", "", 1, 4},               {"CON .lnk", "", 1, 4},
  };
  // Everything below the roots' common parent: nothing may appear anywhere in it.
  const std::string top = IsWindows() ? Path(Programs(false), {"..", ".."}) : Work("");
  // Taken after SetUp, so the target and icon files are part of the list and don't count as new.
  // One comparison after the loop covers all cases, because a file left by any of them would still
  // be there.
  const auto before = ListFiles(top);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.linkName) + " in " + c.subFolder);
    int result = -1;
    const std::string trace =
        TraceOf([&] { result = Link(Command(), c.linkName, c.subFolder, "no", c.placement); });
    EXPECT_EQ(result, c.result);
    EXPECT_NE(trace.find("#VELADMLNK# ERROR Invalid shortcut name or folder: "), std::string::npos)
        << trace;
  }
  EXPECT_EQ(ListFiles(top), before);

  // The check is of the file name that is made, ".lnk" included: names that end in a blank or a
  // dot, or are dots only, give good file names in their folder.
  struct Made {
    const char* linkName;
    const char* file;
  } const made[] = {{"My ", "My .lnk"}, {"x.", "x..lnk"}, {"..", "...lnk"}, {" ", " .lnk"}};
  for (const auto& m : made) {
    SCOPED_TRACE(std::string("[") + m.linkName + "]");
    EXPECT_EQ(Link(Command(), m.linkName, "Sub", "no", 3), 0);
    ExpectShortcut(Path(Programs(false), {"Sub", m.file}), target_, " -a b", icon_);
    ExpectShortcut(Path(Desktop(false), {m.file}), target_, " -a b", icon_);
  }

  // A sub-folder is no part of a desktop shortcut: it is not looked at then.
  EXPECT_EQ(Link(Command(), "Good", "..\\Escaped", "no", 1), 0);
  EXPECT_TRUE(Exists(Path(Desktop(false), {"Good.lnk"})));
}

// Accented Latin, Cyrillic and Japanese text stand together in the target path, the link name, the
// arguments and the sub-folder, so a lossy conversion of any one of them shows up. The arguments
// also carry a quoted word, whose quotes must survive the command split.
TEST_F(AdmLinkTest, NonAsciiNamesAndPathsRoundTrip) {
  const std::string target = Work("Données/Путь/インストール/Outil.EXE");
  WriteFile(target, "");
  const std::string name = "Été Кириллица 日本語";
  const std::string arguments = " -env Среда_日本 -direnv \"Répertoire\" ";
  ASSERT_EQ(Link("\"" + target + "\"" + arguments, name, "Données\\Папка\\フォルダ", "no", 3, 0),
            0);
  ExpectShortcut(Path(Programs(false), {"Données", "Папка", "フォルダ", name + ".lnk"}), target,
                 arguments, "");
  ExpectShortcut(Path(Desktop(false), {name + ".lnk"}), target, arguments, "");
}

TEST_F(AdmLinkTest, NeedsComInitialisedOnTheCallingThread) {
  int result = -1;
  VELHRESULT created = VEL_S_OK;
  // COM is initialised per thread, so a new thread that never does it gives the wanted state
  // without disturbing the test's own. The join comes before the checks, so the captured locals
  // are no longer being written when they are read.
  std::thread([&] {
    IVELShellLink* link = nullptr;
    created = VELCoCreateShellLink(&link);
    if (link) link->Release();
    result = Link(Command(), "NoCom", "", "no", 1);
  }).join();
  EXPECT_EQ(created, VEL_CO_E_NOTINITIALIZED);
  // VELAdmLink doesn't initialise COM itself: the failure surfaces as the ordinary desktop result,
  // and no file is left behind.
  EXPECT_EQ(result, 4);
  EXPECT_FALSE(Exists(Path(Desktop(false), {"NoCom.lnk"})));
}

}  // namespace
