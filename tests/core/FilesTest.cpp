// Files and directories of the core: access, search along a concatenation, deletion, handles.
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {

// GoogleTest derives a class from this fixture for each TEST_F and builds a new object per test,
// so the protected static helpers are reachable in the test bodies.
class Files : public kt4test::Sandbox {
 protected:
  // Native form of a path the core hands back, for comparisons.
  static std::string Native(std::string path) {
    // Only the foreign separator is rewritten: on Windows "two/code" becomes "two\code", elsewhere
    // "two\code" becomes "two/code". Letter case stays as it is.
    for (auto& c : path)
      if (c == (kt4test::IsWindows() ? '/' : '\\')) c = kt4test::IsWindows() ? '\\' : '/';
    return path;
  }
  static bool SameFile(const char* found, const std::string& expected) {
    // The null check comes first because Native takes a std::string, which must not be built from
    // a null pointer. Both sides are converted, since the expected paths are written with forward
    // slashes.
    return found && Native(found) == Native(expected);
  }
};

TEST_F(Files, FileAccessModes) {
  const std::string file = Work("a.txt");
  kt4test::WriteFile(file, "x");
  EXPECT_EQ(VELFileAccess(file.c_str(), 0), 0);
  EXPECT_EQ(VELFileAccess(file.c_str(), 4), 0);
  EXPECT_EQ(VELFileAccess(file.c_str(), 6), 0);
  const VELUnicodeString wide(file.c_str());
  EXPECT_EQ(VELFileAccess(&wide, 4, 0), 0);
  EXPECT_EQ(VELFileAccess(Work("missing.txt").c_str(), 0), -1);
  EXPECT_EQ(VELFileAccess(Work("missing.txt").c_str(), 4), -1);
  // The cast states which overload receives the null pointer; the VELUnicodeString form gets its
  // own null below.
  EXPECT_EQ(VELFileAccess(static_cast<const char*>(nullptr), 0), -1);
  EXPECT_EQ(VELFileAccess("", 0), -1);
  EXPECT_EQ(VELFileAccess(static_cast<const VELUnicodeString*>(nullptr), 0, 0), -1);
}

TEST_F(Files, BackslashesSeparateDirectoriesOnEveryPlatform) {
  kt4test::WriteFile(Work("dir/sub/file.txt"), "x");
  // Only the tail uses backslashes, so one path mixes both styles. On POSIX systems a backslash is
  // an ordinary file name character, and the file would not be found without a conversion.
  const std::string mixed = Work("dir") + "\\sub\\file.txt";
  EXPECT_EQ(VELFileAccess(mixed.c_str(), 4), 0);
}

TEST_F(Files, FindPathTakesTheFirstDirectoryThatHoldsTheFile) {
  kt4test::WriteFile(Work("one/other.txt"), "1");
  kt4test::WriteFile(Work("two/code/bin/PRDXLOAD.EXE"), "2");
  kt4test::WriteFile(Work("three/code/bin/PRDXLOAD.EXE"), "3");
  // The first directory exists but lacks PRDXLOAD.EXE, and the other two both hold it: the search
  // has to go past "one" and stop at "two".
  const std::string concat = Work("one") + ";" + Work("two") + ";" + Work("three");
  const char* found = VELFindPath("code\\bin\\PRDXLOAD.EXE", concat.c_str());
  EXPECT_TRUE(SameFile(found, Work("two/code/bin/PRDXLOAD.EXE"))) << (found ? found : "null");
  found = VELFindPath("other.txt", concat.c_str());
  EXPECT_TRUE(SameFile(found, Work("one/other.txt"))) << (found ? found : "null");
  EXPECT_EQ(VELFindPath("none.txt", concat.c_str()), nullptr);
  EXPECT_EQ(VELFindPath(nullptr, concat.c_str()), nullptr);
  EXPECT_EQ(VELFindPath("other.txt", nullptr), nullptr);
  EXPECT_EQ(VELFindPath("", concat.c_str()), nullptr);
}

TEST_F(Files, FindPathMatchesNamesWithoutRegardToCase) {
  kt4test::WriteFile(Work("inst/Code/Bin/velstart.exe"), "x");
  const std::string concat = Work("inst");
  const char* found = VELFindPath("code\\bin\\VELSTART.EXE", concat.c_str());
  // An assertion that ends the test, so that a null result never reaches ReadFile.
  ASSERT_NE(found, nullptr);
  // The content identifies the file, because SameFile compares case and the returned spelling may
  // differ from the one asked for.
  EXPECT_EQ(kt4test::ReadFile(found), "x");
  // An exact match in a later directory does not beat a match without case in an earlier one:
  // the directories are searched in order, as Windows does.
  kt4test::WriteFile(Work("later/code/bin/VELSTART.EXE"), "y");
  const std::string two = Work("inst") + ";" + Work("later");
  found = VELFindPath("code\\bin\\VELSTART.EXE", two.c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(kt4test::ReadFile(found), "x");
}

TEST_F(Files, EmptyElementsOfTheConcatenationAreNoDirectory) {
  // A file of the current directory must not be found through ";;" or a trailing ";".
  kt4test::WriteFile(Work("here.txt"), "x");
  kt4test::WriteFile(Work("d/there.txt"), "y");
  // Gives one empty element before the directory and more after it. Joined with a file name, an
  // empty element would leave a relative path, which resolves against the current directory.
  const std::string concat = ";" + Work("d") + ";;";
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(Work("")));
  // The result is kept in a variable and checked only after the current directory is restored, as
  // that directory belongs to the whole process.
  const bool foundHere = VELFindPath("here.txt", ";;") != nullptr ||
                         VELFindPath("here.txt", concat.c_str()) != nullptr;
  std::filesystem::current_path(previous);
  EXPECT_FALSE(foundHere);
  const char* found = VELFindPath("there.txt", concat.c_str());
  EXPECT_TRUE(SameFile(found, Work("d/there.txt")));
}

TEST_F(Files, DeleteFile) {
  const std::string file = Work("gone.txt");
  kt4test::WriteFile(file, "x");
  const VELUnicodeString path(file.c_str());
  EXPECT_EQ(VELDeleteFile(&path), 0);
  EXPECT_FALSE(kt4test::Exists(file));
  // The file is already gone, so deleting the same path again must report a failure.
  EXPECT_NE(VELDeleteFile(&path), 0);
  EXPECT_NE(VELDeleteFile(nullptr), 0);
  // A directory is not a file to delete, even though the path exists.
  const VELUnicodeString folder(Work("").c_str());
  EXPECT_NE(VELDeleteFile(&folder), 0);
}

TEST_F(Files, DirectoryHandles) {
  kt4test::MakeDirs(Work("folder"));
  kt4test::WriteFile(Work("plain.txt"), "x");
  VELDirectory dir;
  ASSERT_EQ(VELOpenDirectory(Work("folder").c_str(), &dir), 0);
  EXPECT_NE(dir.handle, nullptr);
  EXPECT_EQ(VELCloseDirectory(&dir), 0);
  EXPECT_EQ(dir.handle, nullptr);
  EXPECT_NE(VELCloseDirectory(&dir), 0);  // closing twice is harmless
  EXPECT_NE(VELOpenDirectory(Work("missing").c_str(), &dir), 0);
  // A failed open must leave the handle null, as it was after the close.
  EXPECT_EQ(dir.handle, nullptr);
  // The path exists but names a plain file, so existence alone is not enough to open it.
  EXPECT_NE(VELOpenDirectory(Work("plain.txt").c_str(), &dir), 0);
  EXPECT_NE(VELOpenDirectory(nullptr, &dir), 0);
  EXPECT_NE(VELOpenDirectory(Work("folder").c_str(), nullptr), 0);
}

TEST_F(Files, RunningEnvironmentComesFromTheSettings) {
  EXPECT_STREQ(VELGetEnvName(), "");
  EXPECT_STREQ(VELGetEnvDir(), "");
  // The getters have already answered with empty strings, so an answer cached from those calls
  // would fail the checks below.
  kt4test::ScopedSetting name("VELEnvName", "PRDX.R19.Test");
  kt4test::ScopedSetting dir("VELEnvDir", "C:\\Envs");
  EXPECT_STREQ(VELGetEnvName(), "PRDX.R19.Test");
  EXPECT_STREQ(VELGetEnvDir(), "C:\\Envs");
}

TEST_F(Files, ProcessEnvironmentInUtf8) {
  EXPECT_EQ(VELSetEnvironmentVariable("KT4_UNIT_VAR", "v\xC3\xA9"), 0);
  VELString value;
  // Reading returns 1 when the variable exists and 0 when it does not, whereas setting returns 0
  // on success.
  ASSERT_EQ(VELGetEnvironmentVariable("KT4_UNIT_VAR", value), 1);
  EXPECT_STREQ(value.ConvertToChar(), "v\xC3\xA9");
  // A null value removes the variable, which the next read confirms.
  EXPECT_EQ(VELSetEnvironmentVariable("KT4_UNIT_VAR", nullptr), 0);
  EXPECT_EQ(VELGetEnvironmentVariable("KT4_UNIT_VAR", value), 0);
  // An environment entry has the form name=value, so "A=B" set to "x" would read back as A with
  // the value "B=x".
  EXPECT_NE(VELSetEnvironmentVariable("A=B", "x"), 0);
  EXPECT_NE(VELSetEnvironmentVariable("", "x"), 0);
  EXPECT_NE(VELSetEnvironmentVariable(nullptr, "x"), 0);
}

}  // namespace
