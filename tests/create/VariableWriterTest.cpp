// The variable writer: VELWriteEnvInit, VELWriteEnv, VELWriteEnvEnd and MarkerPending.
#include <string>

#include "CreationFixture.h"
#include "ProcessHelpers.h"

namespace kt4test {
namespace {

// Exercises the variable writer in its calling order: VELWriteEnvInit prepares the installation
// paths and optionally looks for an existing environment, VELWriteEnv stores one variable per
// call, and VELWriteEnvEnd closes the run. The global MarkerPending links the writes: while it is
// 1, the next accepted write also stores the environment entry, a value named after the
// environment that holds its installation paths. Tests therefore set the flag themselves before
// writing. Results are read back from the user and machine registry scopes, mostly under fresh
// environment names so that cases do not see each other's values.
class VariableWriter : public CreationTest {
 protected:
  // Only paths is passed on by reference, because the call rewrites it in place; the other
  // arguments are local copies that the tests do not look at afterwards.
  int Init(const std::string& env, VELUnicodeString& paths, const char* os, const char* newOption,
           const char* installOption = "") {
    VELUnicodeString name(env.c_str()), storage("C:\\Storage"), osDir(os), option(newOption),
        install(installOption);
    return VELWriteEnvInit(name, paths, storage, osDir, option, install);
  }
  // The value and pathList arguments are alternatives: the type decides which one is stored. The
  // last argument, install, selects the registry scope.
  int Write(const std::string& env, const char* paths, const std::string& variable,
            const char* type, const char* value, const char* pathList, const char* install) {
    VELUnicodeString e(env.c_str()), p(paths), n(variable.c_str()), t(type), v(value),
        l(pathList), i(install);
    return VELWriteEnv(e, p, n, t, v, l, i);
  }
  // Stores the environment entry of env in one scope, as an earlier creation would have.
  void StoreEnvironmentEntry(const std::string& env, bool machine) {
    // The environment's name appears twice on purpose: once as the last part of the key and once
    // as the name of the value inside it.
    const std::string name = EnvKey(env) + "\\" + env;
    // A failed ASSERT here leaves only this helper, not the test that called it, so the test would
    // go on without the entry.
    ASSERT_NE(machine ? MVADMPutEnv(name.c_str(), "C:\\A", nullptr) : MVPutEnv(name.c_str(), "C:\\A"),
              nullptr);
  }
};

TEST_F(VariableWriter, InitAppliesTheOsFolderToEveryInstallationDirectory) {
  const std::string env = NewEnv();
  VELUnicodeString paths("C:\\A;D:\\B");
  EXPECT_EQ(Init(env, paths, "win", ""), 0);
  EXPECT_STREQ(paths.ConvertToChar(), "C:\\A\\win;D:\\B\\win");

  // With an empty OS folder the list must come back character for character, including the
  // trailing backslash of the first directory.
  VELUnicodeString unchanged("C:\\A\\;D:\\B");
  EXPECT_EQ(Init(env, unchanged, "", ""), 0);
  EXPECT_STREQ(unchanged.ConvertToChar(), "C:\\A\\;D:\\B");
}

TEST_F(VariableWriter, InitWithEmptyNameReportsArgumentError) {
  PrintMessages = 1;
  VELUnicodeString paths("C:\\A"), name(""), storage, os("win"), option(""), install("");
  Capture();
  EXPECT_EQ(VELWriteEnvInit(name, paths, storage, os, option, install), 1);
  EXPECT_EQ(Captured(), "Argument not properly set.\n");
  // The preparation stopped before the OS folder was applied.
  EXPECT_STREQ(paths.ConvertToChar(), "C:\\A");
  EXPECT_NE(CurrentLog().find("Argument not properly set."), std::string::npos);
}

TEST_F(VariableWriter, InitFindsAnExistingEnvironmentInEitherScope) {
  // The third name is never stored, so its case shows that the check answers 0 when neither scope
  // holds the environment.
  const std::string inUser = NewEnv(), inMachine = NewEnv(), absent = NewEnv();
  StoreEnvironmentEntry(inUser, false);
  StoreEnvironmentEntry(inMachine, true);
  struct Case {
    std::string env;
    const char* newOption;
    const char* install;
    int expected;
  } cases[] = {
      {inUser, "no", "", 10},
      {inUser, "no", "yes", 10},
      {inMachine, "no", "", 10},  // a user installation still sees the global environment
      {inMachine, "no", "yes", 10},
      {absent, "no", "", 0},
      // Only the identical text "no" asks for the check.
      {inUser, "No", "", 0},
      {inUser, "NO", "", 0},
      {inUser, "no ", "", 0},
      {inMachine, "yes", "", 0},
      {inMachine, "", "", 0},
  };
  for (const Case& c : cases) {
    // A fresh list is needed for every case, since Init changes it; reusing it would turn C:\A\win
    // into C:\A\win\win on the second pass.
    VELUnicodeString paths("C:\\A");
    EXPECT_EQ(Init(c.env, paths, "win", c.newOption, c.install), c.expected)
        << c.env << " \"" << c.newOption << "\"";
    // The OS folder is applied before the check, also when the environment exists.
    EXPECT_STREQ(paths.ConvertToChar(), "C:\\A\\win");
  }
}

TEST_F(VariableWriter, RefusedEnvironmentNamesAreArgumentErrors) {
  // None of these may address a key outside the environment's own.
  const char* refused[] = {"..", ".", "a\\b", "..\\..\\Evil", "a/b", "CON", "lpt1.txt", "x:y",
                           "bad|name", "trailing.", "trailing ", "tab\tname"};
  for (const char* env : refused) {
    VELUnicodeString paths("C:\\A");
    // The same bad name gives 1 from the preparation but 4 from the write, so callers cannot treat
    // the two result codes alike.
    EXPECT_EQ(Init(env, paths, "", ""), 1) << env;
    MarkerPending = 1;
    EXPECT_EQ(Write(env, "C:\\A", "VAR", "FileTree", "", "C:\\A\\bin", ""), 4) << env;
    EXPECT_EQ(MarkerPending, 1) << "a refused call must not use up the environment entry";
  }
  EXPECT_TRUE(KeyValues(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\Evil").empty());
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\Evil").IsOpen());
  // Read as a key path, the name a\b would have created a key a with b below it; its absence shows
  // that nothing was made on the way.
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\VELVariables\\a").IsOpen());
}

TEST_F(VariableWriter, FirstWriteStoresTheEnvironmentEntryWithTheVariable) {
  const std::string env = NewEnv();
  MarkerPending = 1;
  // One call must produce two values: the environment entry with the installation paths, and the
  // variable with its path list. For a FileTree variable the stored data is the path list, not the
  // empty value argument.
  EXPECT_EQ(Write(env, "C:\\A;D:\\B", "VEL_BIN", "FileTree", "", "C:\\A\\bin;D:\\B\\bin", ""), 0);
  EXPECT_EQ(MarkerPending, 0);
  EXPECT_EQ(Comparable(Stored(VEL_HKEY_CURRENT_USER, env)),
            Comparable(Entries{{env, "C:\\A;D:\\B"}, {"VEL_BIN", "C:\\A\\bin;D:\\B\\bin"}}));
  // The flag is now 0, so this write adds just its own variable and the entry from the first call
  // stays as it was.
  EXPECT_EQ(Write(env, "C:\\A;D:\\B", "VEL_MODE", "Reference Variables", "on", "", ""), 0);
  EXPECT_EQ(Comparable(Stored(VEL_HKEY_CURRENT_USER, env)),
            Comparable(Entries{{env, "C:\\A;D:\\B"},
                               {"VEL_BIN", "C:\\A\\bin;D:\\B\\bin"},
                               {"VEL_MODE", "on"}}));
  EXPECT_TRUE(Stored(VEL_HKEY_LOCAL_MACHINE, env).empty());
}

TEST_F(VariableWriter, BothSpellingsOfReferenceVariablesAreStored) {
  const std::string env = NewEnv();
  // With the flag at 0, these writes concern the variables alone.
  MarkerPending = 0;
  // The path list is filled here to show that a reference variable takes its data from the value
  // argument.
  EXPECT_EQ(Write(env, "C:\\A", "SPACE", "Reference Variables", "one", "ignored", ""), 0);
  EXPECT_EQ(Write(env, "C:\\A", "UNDERSCORE", "Reference_Variables", "two", "", ""), 0);
  EXPECT_STREQ(UserValue(env, "SPACE"), "one");
  EXPECT_STREQ(UserValue(env, "UNDERSCORE"), "two");
}

TEST_F(VariableWriter, OnlyTheExactInstallOptionYesSelectsTheMachineScope) {
  struct Case {
    const char* install;
    bool machine;
  } cases[] = {{"yes", true}, {"YES", false}, {"Yes", false}, {"setup", false},
               {"tools", false}, {"", false}};
  for (const Case& c : cases) {
    // A new name per case keeps a value stored by an earlier case from satisfying the checks of a
    // later one.
    const std::string env = NewEnv();
    MarkerPending = 1;
    ASSERT_EQ(Write(env, "C:\\A", "VAR", "Reference Variables", "v", "", c.install), 0) << c.install;
    EXPECT_EQ(MachineValue(env, "VAR") != nullptr, c.machine) << c.install;
    EXPECT_EQ(UserValue(env, "VAR") != nullptr, !c.machine) << c.install;
    // The environment entry is named after the environment itself and must land in the same scope
    // as the variable written with it.
    EXPECT_EQ(MachineValue(env, env) != nullptr, c.machine) << c.install;
  }
}

TEST_F(VariableWriter, ArgumentErrorsStoreNothingAndKeepTheEntryPending) {
  const std::string env = NewEnv();
  struct Case {
    std::string env;
    const char* paths;
    std::string name;
    const char* type;
    const char* pathList;
  } cases[] = {
      {"", "C:\\A", "VAR", "FileTree", "C:\\A\\x"},
      {env, "", "VAR", "FileTree", "C:\\A\\x"},
      {env, "C:\\A", "", "FileTree", "C:\\A\\x"},
      {env, "C:\\A", "VAR", "Unknown", "C:\\A\\x"},
      {env, "C:\\A", "VAR", "filetree", "C:\\A\\x"},
      {env, "C:\\A", "VAR", "Reference variables", ""},
      {env, "C:\\A", "VAR", "FileTree", ""},  // a path variable without its path list
      {env, "C:\\A", "..\\..\\..\\Evil", "Reference Variables", ""},
      // A variable name is a value name of the environment's key: what would leave the key,
      // control characters and text that is not UTF-8 are refused.
      {env, "C:\\A", "a\tb", "Reference Variables", ""},
      {env, "C:\\A", "caf\xE9", "Reference Variables", ""},
  };
  for (const Case& c : cases) {
    // Set again for each case, so that one call wrongly clearing the flag cannot hide behind the
    // next.
    MarkerPending = 1;
    // Every case passes the value "v", so the FileTree case with an empty path list also shows
    // that the value is not used as a substitute.
    EXPECT_EQ(Write(c.env, c.paths, c.name, c.type, "v", c.pathList, ""), 4)
        << c.name << " " << c.type;
    EXPECT_EQ(MarkerPending, 1) << c.name << " " << c.type;
  }
  // Not even an empty key may remain after the refused calls.
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str()).IsOpen());
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\Evil").IsOpen());

  // The pending entry still goes with the next variable that is stored.
  EXPECT_EQ(Write(env, "C:\\A", "VAR", "FileTree", "", "C:\\A\\x", ""), 0);
  EXPECT_EQ(Comparable(Stored(VEL_HKEY_CURRENT_USER, env)),
            Comparable(Entries{{env, "C:\\A"}, {"VAR", "C:\\A\\x"}}));
}

TEST_F(VariableWriter, EndChecksItsArgumentOnly) {
  PrintMessages = 1;
  VELUnicodeString empty, path("C:\\Storage\\ENV");
  Capture();
  // No environment was prepared here, yet a non-empty path is enough for 0. The captured text
  // holds the message once, so this call printed nothing.
  EXPECT_EQ(VELWriteEnvEnd(path), 0);
  EXPECT_EQ(VELWriteEnvEnd(empty), 1);
  EXPECT_EQ(Captured(), "Argument not properly set.\n");
}

TEST_F(VariableWriter, FailedStoresGiveTwoForTheEntryThenOneForVariables) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  const std::string env = NewEnv();
  // The machine store exists and is readable; the unprivileged child may not change it.
  const std::string other = EnvKey(NewEnv()) + "\\X";
  ASSERT_NE(MVADMPutEnv(other.c_str(), "1", nullptr), nullptr);
  ChildResult child = RunUnprivileged([&] {
    MarkerPending = 1;
    int first = Write(env, "C:\\A", "VAR1", "Reference Variables", "a", "", "yes");
    int pending = MarkerPending;
    int second = Write(env, "C:\\A", "VAR2", "Reference Variables", "b", "", "yes");
    // Packs three results into one exit status: 2 * 100 + 0 * 10 + 1 = 201. A flag left pending
    // would give 211 instead.
    return first * 100 + pending * 10 + second;
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 201) << "2 for the environment entry, flag cleared, then 1";
  // The failed writes must not leave a key for the environment in the machine scope.
  EXPECT_FALSE(VELRegistry(VEL_HKEY_LOCAL_MACHINE, EnvKey(env).c_str()).IsOpen());
}

}  // namespace
}  // namespace kt4test
