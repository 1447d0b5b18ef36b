// VELDelEnvUser: which shortcut files and start-menu folders go for each install option and
// platform, the names it looks for, its trace and messages, the refusal of names that would lead
// outside the shell folders, and symbolic links that are removed as links, never followed.
#include <filesystem>
#include <string>
#include <vector>

#include "RemovalTest.h"

namespace kt4test {
namespace {

// Runs VELDelEnvUser on shortcut files that each test places itself, then checks which paths are
// left, what was printed and, in some tests, the development trace. The product lines below are
// written to a file that the core is made to read, so the labels and tool names the tests build
// paths from are known. The install option and the platform together choose between the all-users
// and the current user's folders. A test that overrides the platform sets it back to 0 after the
// calls that need it, since later path lookups and tests share that setting.
const char* const kProductLines = R"({"productLines":[
  {"name":"PRD_X","label":"Product X","module":"PRDXLOAD.EXE","tools":[
    {"name":"PRDXEDIT","label":"Editor","options":"","conditions":"","launchedByLauncher":false},
    {"name":"PRDXVIEW","label":"Viewer","options":"","conditions":"","launchedByLauncher":true}]},
  {"name":"OTHER","label":"Other Line","module":"NONE","tools":[
    {"name":"OTHEREDIT","label":"Other Editor","options":"","conditions":"","launchedByLauncher":false}]},
  {"name":"UNDER","label":"Under_Score Line","module":"NONE","tools":[
    {"name":"UEDIT","label":"Editor","options":"","conditions":"","launchedByLauncher":false}]},
  {"name":"DEEP","label":"Suite\\Deep Line","module":"NONE","tools":[
    {"name":"DEDIT","label":"Editor","options":"","conditions":"","launchedByLauncher":false}]},
  {"name":"NESTED","label":"Suite\\\\Deep Line\\Sub","module":"NONE","tools":[
    {"name":"NEDIT","label":"Editor","options":"","conditions":"","launchedByLauncher":false}]},
  {"name":"BADTOOL","label":"Bad Tool Line","module":"NONE","tools":[
    {"name":"VICTIM","label":"..\\..\\..\\Victim","options":"","conditions":"","launchedByLauncher":false},
    {"name":"GOOD","label":"Good","options":"","conditions":"","launchedByLauncher":false}]}
]})";

// What a test adds directly to the shell folders is taken away by the base class, which compares
// them with their content at the start. Anything placed elsewhere escapes that comparison and has
// to be registered through Outside or Elsewhere.
class ShortcutRemoval : public RemovalTest {
 protected:
  // The base comes first: the product-line file is written to the sandbox's work folder, which has
  // to exist by then.
  void SetUp() override {
    RemovalTest::SetUp();
    UseProductLines(kProductLines);
  }
  // The outside places go before the base ends the sandbox. Errors are dropped, as a path may
  // never have been made. A symbolic link left in a shell folder may dangle after this; the base
  // still removes it, because remove_all takes a link itself and not its target.
  void TearDown() override {
    for (const std::string& p : outside_) {
      std::error_code ec;
      std::filesystem::remove_all(FsPath(p), ec);
    }
    RemovalTest::TearDown();
  }

  // Calls VELDelEnvUser with standard output captured, also when the caller passes no output, so
  // that messages do not mix with the test's own report. The third argument gets a text that must
  // have no effect.
  int Remove(const std::string& env, const std::string& option, const std::string& productLine,
             int messages = 1, std::string* output = nullptr) {
    VELUnicodeString name(env.c_str()), install(option.c_str()), unused("ignored"),
        line(productLine.c_str());
    // No test expects -1, so a call that did not set the result cannot pass for a success.
    int result = -1;
    std::string out =
        OutputOf([&] { result = VELDelEnvUser(name, install, unused, line, messages); });
    if (output) *output = out;
    return result;
  }

  // A stand-in for a shortcut: removal only looks at names.
  static std::string Place(const std::string& path) {
    // Tests place files in folders that are not there yet or that an earlier removal took away, so
    // this relies on WriteFile making the parent folders.
    WriteFile(path, "shortcut");
    return path;
  }
  // A place outside the shell folders, removed after the test.
  std::string Outside(const std::string& name) {
    outside_.push_back(Work(name));
    return outside_.back();
  }
  // Registers a path that is already complete, such as one reached through ".." from the programs
  // folder; Outside builds its path below the work folder instead.
  std::string Elsewhere(const std::string& path) {
    outside_.push_back(path);
    return path;
  }

  // Makes a symbolic link; false when this platform will not make one.
  static bool Link(const std::string& target, const std::string& link, bool directory) {
    std::error_code ec;
    MakeDirs(ParentOf(link));
    // Windows keeps links to folders and links to files apart, so the caller has to say which kind
    // the target is.
    if (directory)
      std::filesystem::create_directory_symlink(FsPath(target), FsPath(link), ec);
    else
      std::filesystem::create_symlink(FsPath(target), FsPath(link), ec);
    // Asks for the status of the link itself, not of its target, so a link whose target is missing
    // counts as made too. The check of ec comes first because the status call overwrites it.
    return !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(FsPath(link), ec));
  }
  // Goes through u8string, the reverse of FsPath, so that names outside ASCII survive on Windows,
  // where the narrow string of a path depends on the code page.
  static std::string ParentOf(const std::string& path) {
    std::u8string u = FsPath(path).parent_path().u8string();
    return std::string(u.begin(), u.end());
  }

  // The shortcuts of MyEnv (product line PRD_X, label "Product X") in one scope's folders.
  struct Layout {
    std::string menu, editor, viewer, tools, folder, desktop;
  };
  // MyEnv has no release part, and its tool shortcuts end in Q7R19; a name such as PRD_X.R21.SP3
  // gives R21 there instead. Tests that place single files by hand have to use the same names, or
  // the removal would not look for them.
  static Layout PlaceLayout(bool allUsers) {
    Layout l;
    l.folder = Join(Programs(allUsers), "Product X");
    l.menu = Join(l.folder, "MyEnv.lnk");
    l.tools = Join(l.folder, "Tools");
    l.editor = Join(l.tools, "Editor Q7R19.lnk");
    l.viewer = Join(l.tools, "Viewer Q7R19.lnk");
    l.desktop = Join(Desktop(allUsers), "MyEnv.lnk");
    for (const std::string* f : {&l.menu, &l.editor, &l.viewer, &l.desktop}) Place(*f);
    return l;
  }

  // The all-users folders can be changed only by an administrator (natively: root).
  static bool MachineFoldersUsable() {
    // An empty path means that the folder could not be had. On Windows only that is checked;
    // elsewhere the administrator check is needed as well.
    return !Programs(true).empty() && !Desktop(true).empty() &&
           (IsWindows() || VELAdmMainEnv().IsSystemAdmin());
  }

 private:
  std::vector<std::string> outside_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: in a
// helper it would end the helper and the test would run on. Use it as a statement of its own at
// the top of a test.
#define REQUIRE_MACHINE_FOLDERS()                                                  \
  if (!MachineFoldersUsable())                                                     \
  GTEST_SKIP() << "the all-users folders can be changed only by an administrator"

// ---------------------------------------------------------------------------------------------
// Options and platforms

TEST_F(ShortcutRemoval, InstallOptionAndPlatformDecideWhatGoes) {
  REQUIRE_MACHINE_FOLDERS();
  // What goes, per scope: m the start-menu shortcut, t the tool shortcuts with their folder, f the
  // product line's folder, d the desktop shortcut.
  struct Case {
    // Only the exact texts count: "YES" falls in with "other" and takes just the user's start-menu
    // shortcut. With platform 1 even "yes" and "tools" work in the current user's folders. Rows
    // with m but no f keep the product line's folder, since its Tools folder is still in it.
    const char* option;
    int platform;  // 2: NT family, 1: W95 family
    const char* allUsersGone;
    const char* userGone;
  } const cases[] = {
      {"setup", 2, "", ""},        {"tools", 2, "mtf", ""},      {"setup_but_init", 2, "", "m"},
      {"other", 2, "", "m"},       {"no", 2, "", "md"},          {"yes", 2, "md", ""},
      {"YES", 2, "", "m"},         {"yes", 1, "", "md"},         {"tools", 1, "", "mtf"},
      {"setup", 1, "", ""},        {"no", 1, "", "md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " on platform " + std::to_string(c.platform));
    // Both scopes are filled in each round, so a removal in the wrong scope shows up as well as
    // one that is missing.
    const Layout all = PlaceLayout(true), user = PlaceLayout(false);
    // Set after the layouts are placed and taken back before the checks, so that only the removal
    // sees the chosen platform.
    VELOverrideVersionPlatform(c.platform);
    std::string output;
    EXPECT_EQ(Remove("MyEnv", c.option, "PRD_X", 1, &output), 0);
    VELOverrideVersionPlatform(0);
    EXPECT_EQ(output, "") << "no message when the files are simply there or not";
    for (const auto& [layout, gone] : {std::pair{&all, std::string(c.allUsersGone)},
                                      std::pair{&user, std::string(c.userGone)}}) {
      SCOPED_TRACE(layout == &all ? "all users" : "current user");
      // For "tools" on platform 2 the all-users text is "mtf": m, t and f are true and d is false,
      // so only the desktop shortcut may be left there, while the empty user text means that all
      // of that layout must still exist.
      const bool m = gone.find('m') != std::string::npos, t = gone.find('t') != std::string::npos,
                 f = gone.find('f') != std::string::npos, d = gone.find('d') != std::string::npos;
      EXPECT_EQ(Exists(layout->menu), !m);
      EXPECT_EQ(Exists(layout->editor), !t);
      EXPECT_EQ(Exists(layout->viewer), !t);
      EXPECT_EQ(Exists(layout->tools), !t);
      EXPECT_EQ(Exists(layout->folder), !f) << "the folder goes only once it is empty";
      EXPECT_EQ(Exists(layout->desktop), !d);
      // Clears what this option left, so that the next round starts from a fresh layout.
      std::error_code ec;
      std::filesystem::remove_all(FsPath(layout->folder), ec);
      std::filesystem::remove(FsPath(layout->desktop), ec);
    }
  }
}

// The whole trace is compared, which also fixes the order of the steps: files before the folder
// that holds them, Tools before the product line's folder, because a folder can go only once it is
// empty.
TEST_F(ShortcutRemoval, TraceNamesEveryStepAndTheProductLineFolderByItsProductLine) {
  REQUIRE_MACHINE_FOLDERS();
  const std::string programs = Programs(true);
  Place(Path(programs, {"Product X", "My Env.lnk"}));
  Place(Path(programs, {"Product X", "Tools", "Editor Q7R19.lnk"}));
  int result = -1;
  const std::string trace = TraceOf([&] {
    // The underscore of My_Env becomes a blank in the file name, hence "My Env.lnk" above. PRD_X
    // is changed the same way to "PRD X", which the trace prints, while the folder on disk is
    // found by the label "Product X".
    VELUnicodeString name("My_Env"), option("tools"), unused, line("PRD_X");
    result = VELDelEnvUser(name, option, unused, line, 1);
  });
  EXPECT_EQ(result, 0);
  // The trace joins its paths with a backslash whatever the platform, so the expected text is put
  // together by hand and not with Path.
  const std::string label = programs + "\\Product X";
  // The Viewer line is expected although no such file was placed: a step is traced when it is
  // tried, not when it finds something.
  const std::string expected =
      "#DELUSRENV# #====================================================================\n"
      "#DELUSRENV# #===============  DELETE DESKTOP ICONS ==============================\n"
      "#DELUSRENV# #====================================================================\n"
      "#DELUSRENV#   ==> Environment Name: My_Env \n"
      "#DELUSRENV#   ==> ProductLine: PRD_X \n"
      "#DELUSRENV#   ==> ProductLine (after analyze of EnvName): PRD X \n"
      "#DELUSRENV# Deleting file: " + label + "\\My Env.lnk\n"
      "#DELUSRENV# Deleting file: " + label + "\\Tools\\Editor Q7R19.lnk\n"
      "#DELUSRENV# Deleting file: " + label + "\\Tools\\Viewer Q7R19.lnk\n"
      "#DELUSRENV# Deleting directory: " + label + "\\Tools\n"
      "#DELUSRENV# Deleting directory: PRD X\n";
  EXPECT_EQ(trace, expected);
  EXPECT_FALSE(Exists(Path(programs, {"Product X"})));

  // The desktop line has its blank before the colon.
  Place(Path(Desktop(false), {"My Env.lnk"}));
  const std::string desktop = TraceOf([&] {
    VELUnicodeString name("My_Env"), option("no"), unused, line("PRD_X");
    VELDelEnvUser(name, option, unused, line, 1);
  });
  // Searched for and not compared whole, since the option "no" also traces the start-menu steps.
  EXPECT_NE(desktop.find("#DELUSRENV# Deleting file : " + Desktop(false) + "\\My Env.lnk\n"),
            std::string::npos)
      << desktop;
  EXPECT_FALSE(Exists(Path(Desktop(false), {"My Env.lnk"})));
}

TEST_F(ShortcutRemoval, AToolListThatCannotBeHadLeavesTheFoldersToBeTried) {
  REQUIRE_MACHINE_FOLDERS();
  // ZZZ.R1.X carries the product line ZZZ, which has no tools; the label is that of PRD_X.
  const std::string folder = Path(Programs(true), {"Product X"});
  // The file name comes from the first two parts of ZZZ.R1.X, "ZZZ R1", while the folder comes
  // from the product line passed to the call.
  Place(Join(folder, "ZZZ R1.lnk"));
  MakeDirs(Join(folder, "Tools"));
  const std::string trace = TraceOf([&] {
    VELUnicodeString name("ZZZ.R1.X"), option("tools"), unused, line("PRD_X");
    EXPECT_EQ(VELDelEnvUser(name, option, unused, line, 1), 0);
  });
  // The missing tool list is only traced. The call above still returns 0, and the folder steps
  // after it still run.
  EXPECT_NE(trace.find("#DELUSRENV# ERROR : Unable to get the list of tools associated to this "
                       "product line.\n"),
            std::string::npos)
      << trace;
  EXPECT_FALSE(Exists(folder)) << "shortcut, empty Tools folder and folder all gone";
}

// ---------------------------------------------------------------------------------------------
// Names that removal computes differently from creation

TEST_F(ShortcutRemoval, AThreePartNameUsesTheGivenLabelWithItsOwnProductLinesTools) {
  REQUIRE_MACHINE_FOLDERS();
  const std::string programs = Programs(true);
  // PRD_X.R21.SP3: product line PRD_X, release label R21, display name "PRD X R21". Creation put
  // the shortcut in the folder of PRD_X's label; removal looks in the given product line's.
  const std::string created = Place(Path(programs, {"Product X", "PRD X R21.lnk"}));
  const std::string looked = Place(Path(programs, {"Other Line", "PRD X R21.lnk"}));
  const std::string ownTool = Place(Path(programs, {"Other Line", "Tools", "Editor R21.lnk"}));
  const std::string otherTool = Place(Path(programs, {"Other Line", "Tools", "Other Editor R21.lnk"}));
  EXPECT_EQ(Remove("PRD_X.R21.SP3", "tools", "OTHER"), 0);
  EXPECT_FALSE(Exists(looked));
  EXPECT_TRUE(Exists(created)) << "the folder of the name's own product line is not looked into";
  EXPECT_FALSE(Exists(ownTool)) << "the tools of the name's product line, with its release label";
  EXPECT_TRUE(Exists(otherTool)) << "the given product line's tools are not looked for";
  // Tools still holds "Other Editor R21.lnk", so it cannot go, and neither can the folder above
  // it.
  EXPECT_TRUE(Exists(Path(programs, {"Other Line", "Tools"})));

  const std::string desktop = Place(Path(Desktop(true), {"PRD X R21.lnk"}));
  EXPECT_EQ(Remove("PRD_X.R21.SP3", "yes", "OTHER"), 0);
  EXPECT_FALSE(Exists(desktop)) << "the desktop shortcut does not depend on the label";
  EXPECT_TRUE(Exists(created));
}

TEST_F(ShortcutRemoval, ALabelWithAnUnderscoreIsUsedAsItIs) {
  REQUIRE_MACHINE_FOLDERS();
  const std::string programs = Programs(true);
  const std::string menu = Place(Path(programs, {"Under_Score Line", "MyEnv.lnk"}));
  const std::string lookedTool = Place(Path(programs, {"Under_Score Line", "Tools", "Editor Q7R19.lnk"}));
  // Where the tool shortcuts are made: below the label with blanks.
  const std::string madeTool = Place(Path(programs, {"Under Score Line", "Tools", "Editor Q7R19.lnk"}));
  // Three shortcuts lie ready, two below "Under_Score Line" and one below "Under Score Line". Only
  // the first folder is emptied and removed, so the label is not given the blanks that an
  // environment name gets.
  EXPECT_EQ(Remove("MyEnv", "tools", "UNDER"), 0);
  EXPECT_FALSE(Exists(menu));
  EXPECT_FALSE(Exists(lookedTool));
  EXPECT_FALSE(Exists(Path(programs, {"Under_Score Line"})));
  EXPECT_TRUE(Exists(madeTool)) << "the folder with blanks is not looked into";
}

TEST_F(ShortcutRemoval, ALabelOfSeveralLevelsLosesEachLevelWhileItIsEmpty) {
  REQUIRE_MACHINE_FOLDERS();
  const std::string programs = Programs(true);
  // The label "Suite\\Deep Line\Sub": the doubled separator makes no level of its own.
  Place(Path(programs, {"Suite", "Deep Line", "Sub", "MyEnv.lnk"}));
  Place(Path(programs, {"Suite", "Deep Line", "Sub", "Tools", "Editor Q7R19.lnk"}));
  // JSON halves the backslashes of the literal, so the label arrives with two after Suite and one
  // before Sub. Dropping the empty part between the two leaves the levels Suite, Deep Line and
  // Sub, which are removed from the innermost outwards.
  EXPECT_EQ(Remove("MyEnv", "tools", "NESTED"), 0);
  EXPECT_FALSE(Exists(Path(programs, {"Suite"}))) << "every level the creation made goes";
  EXPECT_TRUE(Exists(programs)) << "never the programs folder itself";

  // A level that holds something else stays, with the levels above it.
  const std::string other = Place(Path(programs, {"Suite", "Other.lnk"}));
  Place(Path(programs, {"Suite", "Deep Line", "Sub", "MyEnv.lnk"}));
  // Sub and then Deep Line are empty and go; Suite still holds Other.lnk, and there the climb
  // ends.
  EXPECT_EQ(Remove("MyEnv", "tools", "NESTED"), 0);
  EXPECT_FALSE(Exists(Path(programs, {"Suite", "Deep Line"})));
  EXPECT_TRUE(Exists(other));

  const std::string kept = Place(Path(programs, {"Suite", "Deep Line", "Kept.lnk"}));
  Place(Path(programs, {"Suite", "Deep Line", "Sub", "MyEnv.lnk"}));
  // Now the climb ends one level earlier, because Kept.lnk holds Deep Line. No Tools folder was
  // placed this time, which does not stop the removal of Sub.
  EXPECT_EQ(Remove("MyEnv", "tools", "NESTED"), 0);
  EXPECT_FALSE(Exists(Path(programs, {"Suite", "Deep Line", "Sub"})));
  EXPECT_TRUE(Exists(kept));
  EXPECT_TRUE(Exists(other));
}

TEST_F(ShortcutRemoval, AnEmptyLabelNeverTakesTheProgramsFolder) {
  // The unknown product line "" has itself, the empty text, as label: the shortcut lies directly
  // in the programs folder, as creation puts it.
  const std::string programs = Programs(false);
  const std::string menu = Place(Join(programs, "MyEnv.lnk"));
  EXPECT_EQ(Remove("MyEnv", "no", ""), 0);
  EXPECT_FALSE(Exists(menu));
  // With no level of its own, the label leads to the programs folder itself. That folder may be
  // empty once the shortcut is gone, so a removal that took it for a product line's folder would
  // delete it.
  EXPECT_TRUE(Exists(programs));
  EXPECT_EQ(Folder(VEL_CSIDL_PROGRAMS), programs);
}

// ---------------------------------------------------------------------------------------------
// Arguments, messages

TEST_F(ShortcutRemoval, AnEmptyOrRefusedNameIsAnArgumentErrorThatTouchesNothing) {
  const Layout user = PlaceLayout(false);
  const std::string logBefore = CurrentLog();
  // The names hold separators, parent steps, a device name, a trailing dot or a wildcard; each
  // could reach another file or is no valid file name. The current user's layout is placed because
  // "no" would remove from it if one of them got through.
  const std::string names[] = {"", "..", "a\\b", "..\\Product X\\MyEnv", "a/b", "CON", "x.", "q?"};
  for (const std::string& name : names) {
    SCOPED_TRACE("name \"" + name + "\"");
    std::string output;
    EXPECT_EQ(Remove(name, "no", "PRD_X", 1, &output), 1);
    EXPECT_EQ(output, "Argument list not properly set.\n");
    // The switch takes the value of the argument even when the call is refused, so it is checked
    // after each of the two calls.
    EXPECT_EQ(PrintMessages, 1);
    EXPECT_EQ(Remove(name, "no", "PRD_X", 0, &output), 1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(PrintMessages, 0);
  }
  // VELDelEnv differs here: its argument error goes to the log as well.
  EXPECT_EQ(CurrentLog(), logBefore) << "the message is printed only";
  for (const std::string* f : {&user.menu, &user.editor, &user.viewer, &user.desktop})
    EXPECT_TRUE(Exists(*f)) << *f;
}

TEST_F(ShortcutRemoval, FilesThatWereNeverMadeAreNoFailure) {
  std::string output;
  EXPECT_EQ(Remove("NeverMade", "tools", "PRD_X", 1, &output), 0);
  EXPECT_EQ(Remove("NeverMade", "yes", "PRD_X", 1, &output), 0);
  // An unknown product line is no failure either; it serves as its own label, and no such folder
  // exists.
  EXPECT_EQ(Remove("NeverMade", "no", "NOSUCHLINE", 1, &output), 0);
  EXPECT_EQ(output, "");
  EXPECT_EQ(PrintMessages, 1);
}

TEST_F(ShortcutRemoval, AShellFolderThatCannotBeFoundSkipsItsPart) {
  std::string output;
  {
    // A file where the current user's shell folders would go: neither of them can be had.
    const std::string root = Work("root-is-a-file");
    WriteFile(root, "");
    ShellFoldersBelow userFolders(false, root);
    const std::string logBefore = CurrentLog();
    // Said once, however many of the lookups failed.
    EXPECT_EQ(Remove("MyEnv", "no", "PRD_X", 1, &output), 0);
    EXPECT_EQ(output, "Can Not Find Shortcut Path Data\n");
    EXPECT_EQ(Remove("MyEnv", "setup_but_init", "PRD_X", 1, &output), 0);
    EXPECT_EQ(output, "Can Not Find Shortcut Path Data\n") << "no desktop part for this option";
    EXPECT_EQ(Remove("MyEnv", "no", "PRD_X", 0, &output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(CurrentLog(), logBefore);
  }

  // The start menu lost, the desktop still done.
  const std::string machineRoot = Work("machine-is-a-file");
  WriteFile(machineRoot, "");
  ShellFoldersBelow machineFolders(true, machineRoot);
  const std::string desktop = Place(Path(Desktop(false), {"MyEnv.lnk"}));
  VELOverrideVersionPlatform(2);
  // "yes" on NT: all-users folders for both parts, both missing.
  EXPECT_EQ(Remove("MyEnv", "yes", "PRD_X", 1, &output), 0);
  EXPECT_EQ(output, "Can Not Find Shortcut Path Data\n");
  EXPECT_TRUE(Exists(desktop));
  // "yes" on W95: the current user's folders.
  VELOverrideVersionPlatform(1);
  EXPECT_EQ(Remove("MyEnv", "yes", "PRD_X", 1, &output), 0);
  VELOverrideVersionPlatform(0);
  EXPECT_EQ(output, "");
  EXPECT_FALSE(Exists(desktop));
}

TEST_F(ShortcutRemoval, CreatesNoShellFolder) {
  // Shell folders that do not exist yet: a folder that is missing holds no shortcut (which is no
  // failed lookup: nothing is said), and the removal makes none of them.
  const std::string fresh = Work("fresh");
  ShellFoldersBelow user(false, Join(fresh, "user"));
  ShellFoldersBelow machine(true, Join(fresh, "machine"));
  for (const char* option : {"no", "yes", "tools", "setup"}) {
    SCOPED_TRACE(option);
    std::string output;
    EXPECT_EQ(Remove("MyEnv", option, "PRD_X", 1, &output), 0);
    EXPECT_EQ(output, "");
  }
  EXPECT_FALSE(Exists(fresh));
  // Those were the folders looked at: a lookup that may create them makes them there.
  EXPECT_EQ(Programs(false), Path(fresh, {"user", "Start Menu", "Programs"}));
  EXPECT_EQ(Programs(true), Path(fresh, {"machine", "Start Menu", "Programs"}));
}

TEST_F(ShortcutRemoval, FolderPathsHaveTheirEnvironmentStringsExpanded) {
  ScopedSetting variable("KT4_REMOVAL_ROOT", "expanded");
  // Shell folders whose path holds a variable the core does not expand (on Windows a plain
  // string in User Shell Folders, which the shell hands on as it is).
  const std::string literal = Work("%KT4_REMOVAL_ROOT%");
  ShellFoldersBelow folders(false, literal);
  const std::string programs = Programs(false);  // the literal folder, as the core names it
  ASSERT_NE(programs.find("%KT4_REMOVAL_ROOT%"), std::string::npos);
  const std::string kept = Place(Path(programs, {"Product X", "MyEnv.lnk"}));
  const std::string expanded =
      Place(Path(Work("expanded"), {"Start Menu", "Programs", "Product X", "MyEnv.lnk"}));
  EXPECT_EQ(Remove("MyEnv", "setup_but_init", "PRD_X"), 0);
  EXPECT_FALSE(Exists(expanded));
  EXPECT_TRUE(Exists(kept));
}

// ---------------------------------------------------------------------------------------------
// Nothing outside the shell folders

TEST_F(ShortcutRemoval, ALabelThatLeavesTheProgramsFolderIsNeverFollowed) {
  // The unknown product line is its own label: "..\..\Escape" would name a folder two levels up.
  const std::string escape = Elsewhere(Path(Programs(false), {"..", "..", "KT4Escape"}));
  const std::string victim = Place(Join(escape, "MyEnv.lnk"));
  const std::string victimTool = Place(Path(escape, {"Tools", "Editor Q7R19.lnk"}));
  const std::string desktop = Place(Path(Desktop(false), {"MyEnv.lnk"}));
  std::string trace = TraceOf([&] {
    VELUnicodeString name("MyEnv"), option("no"), unused, line("..\\..\\KT4Escape");
    EXPECT_EQ(VELDelEnvUser(name, option, unused, line, 1), 0);
  });
  EXPECT_TRUE(Exists(victim));
  EXPECT_TRUE(Exists(victimTool));
  EXPECT_NE(trace.find("#DELUSRENV# ERROR Invalid start-menu folder: ..\\..\\KT4Escape\n"),
            std::string::npos)
      << trace;
  EXPECT_FALSE(Exists(desktop)) << "the desktop part still runs";

  // Without the override "tools" could work in the all-users folders, where this label does not
  // lead to the files placed here, and the checks would prove nothing.
  VELOverrideVersionPlatform(1);  // "tools" in the current user's folders
  EXPECT_EQ(Remove("MyEnv", "tools", "..\\..\\KT4Escape"), 0);
  VELOverrideVersionPlatform(0);
  EXPECT_TRUE(Exists(victim));
  EXPECT_TRUE(Exists(victimTool));
}

TEST_F(ShortcutRemoval, AToolLabelThatLeavesTheToolsFolderIsSkipped) {
  REQUIRE_MACHINE_FOLDERS();
  const std::string programs = Programs(true);
  // The tool's label is "..\..\..\Victim". From the Tools folder the three steps lead to the
  // product line's folder, the programs folder and its parent, which is where this file lies.
  const std::string victim = Elsewhere(Place(Path(programs, {"..", "Victim Q7R19.lnk"})));
  // Good comes after the refused tool in the product line's list, so its removal shows that the
  // loop goes on.
  const std::string good = Place(Path(programs, {"Bad Tool Line", "Tools", "Good Q7R19.lnk"}));
  EXPECT_EQ(Remove("MyEnv", "tools", "BADTOOL"), 0);
  EXPECT_TRUE(Exists(victim));
  EXPECT_FALSE(Exists(good)) << "the other tools are still removed";
  EXPECT_FALSE(Exists(Path(programs, {"Bad Tool Line"})));
}

TEST_F(ShortcutRemoval, SymbolicLinksAreRemovedAsLinksNeverFollowed) {
  REQUIRE_MACHINE_FOLDERS();
  const std::string programs = Programs(true);
  // A link in place of the product line's folder.
  const std::string target = Outside("target-folder");
  const std::string victim = Place(Join(target, "MyEnv.lnk"));
  const std::string victimTool = Place(Path(target, {"Tools", "Editor Q7R19.lnk"}));
  const std::string folderLink = Path(programs, {"Product X"});
  // Only the first link may skip the test. Once one could be made, a later failure is an error,
  // hence the ASSERT_TRUE on the others.
  if (!Link(target, folderLink, true))
    GTEST_SKIP() << "this platform does not let the test make symbolic links";
  EXPECT_EQ(Remove("MyEnv", "tools", "PRD_X"), 0);
  EXPECT_TRUE(Exists(victim));
  EXPECT_TRUE(Exists(victimTool));
  EXPECT_TRUE(Exists(Join(target, "Tools")));
  EXPECT_FALSE(Exists(folderLink)) << "the link itself is removed";

  // A link in place of the Tools folder.
  const std::string toolsTarget = Outside("tools-target");
  const std::string toolVictim = Place(Join(toolsTarget, "Editor Q7R19.lnk"));
  // Link also makes the parent, so from here "Product X" is a real folder again and folderLink is
  // just its path.
  ASSERT_TRUE(Link(toolsTarget, Path(programs, {"Product X", "Tools"}), true));
  EXPECT_EQ(Remove("MyEnv", "tools", "PRD_X"), 0);
  EXPECT_TRUE(Exists(toolVictim));
  EXPECT_FALSE(Exists(folderLink)) << "the Tools link removed as a link, then the empty folder";

  // Links in place of the shortcut files.
  const std::string fileTarget = Place(Join(Outside("file-target"), "target.txt"));
  const std::string menuLink = Path(programs, {"Product X", "MyEnv.lnk"});
  const std::string desktopLink = Path(Desktop(true), {"MyEnv.lnk"});
  ASSERT_TRUE(Link(fileTarget, menuLink, false));
  ASSERT_TRUE(Link(fileTarget, desktopLink, false));
  EXPECT_EQ(Remove("MyEnv", "yes", "PRD_X"), 0);
  // The content is compared as well, so a target that was emptied or written through the link
  // would be noticed.
  EXPECT_EQ(ReadFile(fileTarget), "shortcut");
  EXPECT_FALSE(Exists(menuLink));
  EXPECT_FALSE(Exists(desktopLink));
  EXPECT_FALSE(Exists(folderLink));

  // A link as the upper level of a label of several levels.
  const std::string upper = Outside("upper-target");
  const std::string deepVictim = Place(Path(upper, {"Deep Line", "MyEnv.lnk"}));
  const std::string upperLink = Path(programs, {"Suite"});
  ASSERT_TRUE(Link(upper, upperLink, true));
  // The label is "Suite\Deep Line", and its first level is the link. Here the link stays, unlike
  // the one in place of "Product X", which was the label's last level, and nothing is removed
  // through it.
  EXPECT_EQ(Remove("MyEnv", "tools", "DEEP"), 0);
  EXPECT_TRUE(Exists(deepVictim));
  EXPECT_TRUE(Exists(Join(upper, "Deep Line")));
  EXPECT_TRUE(Exists(upperLink)) << "only the label's own folder could be ours";
}

}  // namespace
}  // namespace kt4test
