// CheckDesktopShortcuts: which file it looks for, and that it looks nowhere else.
#include "ShortcutTest.h"

using namespace kt4test;

namespace {

class CheckDesktopShortcutsTest : public ShortcutTest {
 protected:
  static int Check(const std::string& env, VELSysEnv::Mode mode, const std::string& productLine) {
    return CheckDesktopShortcuts(VELUnicodeString(env.c_str()), mode,
                                 VELUnicodeString(productLine.c_str()));
  }
};

TEST_F(CheckDesktopShortcutsTest, LooksInTheProgramsFolderOfTheMode) {
  const std::string common = Path(Programs(true), {"PRD X", "My Env.lnk"});
  EXPECT_EQ(Check("My_Env", VELSysEnv::Global, "PRD_X"), 0);
  WriteFile(common, "");
  int result = -1;
  const std::string trace = TraceOf([&] { result = Check("My_Env", VELSysEnv::Global, "PRD_X"); });
  EXPECT_EQ(result, 1);
  EXPECT_NE(trace.find("#INTUSRENV#  Check Desktop Shortcuts: Name=My_Env Mode=GLOBAL "
                       "ProductLine=PRD_X\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("#INTUSRENV#  File " + Programs(true) + "\\PRD X\\My Env.lnk is present.\n"),
            std::string::npos)
      << trace;

  // Any other mode is a user environment.
  for (auto mode : {VELSysEnv::User, VELSysEnv::NoMode}) {
    int user = -1;
    const std::string userTrace = TraceOf([&] { user = Check("My_Env", mode, "PRD_X"); });
    EXPECT_EQ(user, 0);
    EXPECT_NE(userTrace.find("Mode=USER"), std::string::npos);
    EXPECT_NE(userTrace.find("#INTUSRENV#  File " + Programs(false) +
                             "\\PRD X\\My Env.lnk is NOT present.\n"),
              std::string::npos)
        << userTrace;
  }
  WriteFile(Path(Programs(false), {"PRD X", "My Env.lnk"}), "");
  EXPECT_EQ(Check("My_Env", VELSysEnv::User, "PRD_X"), 1);
}

TEST_F(CheckDesktopShortcutsTest, ThreePartNameTestsTheWholeNameBelowTheProductLine) {
  // The application shortcut of that environment is named "PRDX R21" in the folder of PRDX's
  // label: the check does not find it.
  ASSERT_EQ(PXAInitEnvUser(VELUnicodeString("PRDX.R21.SP3"),
                           VELUnicodeString(SampleRoots(false).c_str()), VELUnicodeString("D"),
                           VELUnicodeString("no"), VELUnicodeString(Os().c_str()),
                           VELUnicodeString("PRDXLOAD"), 0, 0, 1, 1, 0, VELUnicodeString("OTHER")),
            0);
  ASSERT_TRUE(Exists(Path(Programs(false), {"Product_X Suite", "PRDX R21.lnk"})));
  EXPECT_EQ(Check("PRDX.R21.SP3", VELSysEnv::User, "OTHER"), 0);
  WriteFile(Path(Programs(false), {"PRDX", "PRDX.R21.SP3.lnk"}), "");
  EXPECT_EQ(Check("PRDX.R21.SP3", VELSysEnv::User, "OTHER"), 1);
}

TEST_F(CheckDesktopShortcutsTest, FindsTheApplicationShortcutWhenTheLabelIsTheProductLine) {
  // An unknown product line is its own label, so the shortcut lands where the check looks.
  ASSERT_EQ(PXAInitEnvUser(VELUnicodeString("My_Env"), VELUnicodeString(SampleRoots(false).c_str()),
                           VELUnicodeString("D"), VELUnicodeString("no"),
                           VELUnicodeString(Os().c_str()), VELUnicodeString("PRDXLOAD"), 0, 0, 1,
                           1, 0, VELUnicodeString("OTHER")),
            0);
  EXPECT_EQ(Check("My_Env", VELSysEnv::User, "OTHER"), 1);
  // A desktop shortcut alone does not count.
  EXPECT_TRUE(Exists(Path(Desktop(false), {"My Env.lnk"})));
  EXPECT_EQ(Check("Other_Env", VELSysEnv::User, "OTHER"), 0);
  WriteFile(Path(Desktop(false), {"Other Env.lnk"}), "");
  EXPECT_EQ(Check("Other_Env", VELSysEnv::User, "OTHER"), 0);
  // The folder is the product line, not its label.
  WriteFile(Path(Programs(false), {"Product_X Suite", "Mine.lnk"}), "");
  EXPECT_EQ(Check("Mine", VELSysEnv::User, "PRDX"), 0);
}

TEST_F(CheckDesktopShortcutsTest, NamesTheCheckRefusesAreNeverLookedFor) {
  struct Case {
    const char* env;
    const char* productLine;
    std::string wouldFind;  // the file the path would reach without the check
  } const cases[] = {
      {"..\\Escaped", "P", Path(Programs(false), {"Escaped.lnk"})},
      {"Escaped2", "..", Path(Programs(false), {"..", "Escaped2.lnk"})},
      {"x", "..\\..", Path(Programs(false), {"..", "..", "x.lnk"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " / " + c.productLine);
    WriteFile(c.wouldFind, "");
    EXPECT_EQ(Check(c.env, VELSysEnv::User, c.productLine), 0);
    std::error_code ec;
    std::filesystem::remove(FsPath(c.wouldFind), ec);
  }
  // An empty product line is no folder level: the programs folder itself.
  WriteFile(Path(Programs(false), {"Top.lnk"}), "");
  EXPECT_EQ(Check("Top", VELSysEnv::User, ""), 1);
}

}  // namespace

namespace {

TEST_F(CheckDesktopShortcutsTest, CreatesNoShellFolder) {
  // Shell folders that do not exist yet: the check answers 0 and makes none of them.
  const std::string fresh = Work("fresh");
  ShellFoldersBelow user(false, Join(fresh, "user"));
  ShellFoldersBelow machine(true, Join(fresh, "machine"));
  for (auto mode : {VELSysEnv::User, VELSysEnv::Global}) {
    int result = -1;
    const std::string trace = TraceOf([&] { result = Check("My_Env", mode, "PRD_X"); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(trace.find("#INTUSRENV#  File  is NOT present.\n"), std::string::npos) << trace;
  }
  EXPECT_FALSE(Exists(fresh));
  // Those were the folders looked at: a lookup that may create them makes them there.
  EXPECT_EQ(Desktop(false), Path(fresh, {"user", "Desktop"}));
  EXPECT_EQ(Desktop(true), Path(fresh, {"machine", "Desktop"}));
}

}  // namespace
