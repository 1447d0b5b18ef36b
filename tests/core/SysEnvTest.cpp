// Environments and their manager: the environment file format, changes that keep every other byte,
// expansion of references, and saves under a lock that keep the changes of other processes.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Fixture for the environment tests. The tests never delete an environment that Read hands out;
// they use it only while its manager lives, so a new test must keep the manager in scope as long
// as the pointer.
class SysEnv : public kt4test::Sandbox {
 protected:
  // Reads the file with the manager; fails the test when that does not work.
  VELSysEnv* ReadWith(VELSysEnvManager& manager, const std::string& path) {
    VELSysEnv* env = nullptr;
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that gives a
    // value. Callers therefore have to check the pointer for null before they use it.
    EXPECT_EQ(manager.Read(VELUnicodeString(path.c_str()), 1, env, 2), 0) << path;
    EXPECT_NE(env, nullptr);
    return env;
  }
  static void Put(VELSysEnv* env, const char* name, const char* value) {
    // Nothing is reported back from PutEnv here, so a refused change shows only in a later Get or
    // in the saved text.
    env->PutEnv(VELUnicodeString(name), VELUnicodeString(value), 1, 0, VELUnicodeString());
  }
  static std::string Get(const VELSysEnv* env, const char* name) {
    // A null from GetEnv becomes a marker text, which keeps an undefined variable apart from one
    // defined as empty: "EMPTY=" gives "", a missing name gives "<undefined>".
    const char* v = env->GetEnv(name);
    return v ? v : "<undefined>";
  }
  // Writes content to a fresh file, sets name to value through a manager and saves; the text of
  // the saved file.
  std::string ChangeAndSave(const std::string& content, const char* name, const char* value) {
    // Each call overwrites the same file, and the last one stays behind: the invalid UTF-8 test
    // reads change.env again after this method returns.
    const std::string path = Work("change.env");
    kt4test::WriteFile(path, content);
    VELSysEnvManager manager;
    VELSysEnv* env = ReadWith(manager, path);
    // This text equals no expected file content, so the caller's comparison fails too instead of
    // crashing on a null pointer.
    if (!env) return "<unread>";
    Put(env, name, value);
    EXPECT_EQ(manager.Write(env, 1), 0);
    return kt4test::ReadFile(path);
  }
  // Files of the sandbox's work folder whose name holds text.
  std::vector<std::string> FilesWith(const std::string& folder, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& f : kt4test::ListFiles(folder))
      if (f.find(text) != std::string::npos) out.push_back(f);
    return out;
  }
};

// One line of each kind the reader has to tell apart: comments with # and !, an empty and a blank
// line, values with references or equals signs, an empty value, a missing name, a missing equals
// sign, a repeated name. The last line has no ending on purpose.
const char kSample[] =
    "# Environment PRDX.R19.Test\r\n"
    "! written by the installer\r\n"
    "\r\n"
    "PRDX_INSTALL=C:\\MORVANE\\PRDX\r\n"
    "PRDX_PATH=${PRDX_INSTALL}\\code\\bin;C:\\Tools\r\n"
    "   \r\n"
    "EQUALS=a=b=c\r\n"
    "EMPTY=\r\n"
    "=no name\r\n"
    "no equals sign\r\n"
    "#COMMENTED=1\r\n"
    "TWICE=first\r\n"
    "TWICE=second\r\n"
    "LAST=end";

TEST_F(SysEnv, ReadsTheFileFormat) {
  const std::string path = Work("sample.env");
  kt4test::WriteFile(path, kSample);
  VELSysEnvManager manager;
  VELSysEnv* env = ReadWith(manager, path);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(Get(env, "PRDX_INSTALL"), "C:\\MORVANE\\PRDX");
  EXPECT_EQ(Get(env, "PRDX_PATH"), "${PRDX_INSTALL}\\code\\bin;C:\\Tools");
  // The name ends at the first equals sign; later ones belong to the value.
  EXPECT_EQ(Get(env, "EQUALS"), "a=b=c");
  EXPECT_EQ(Get(env, "EMPTY"), "");
  EXPECT_EQ(Get(env, "TWICE"), "first");  // the first definition wins
  EXPECT_EQ(Get(env, "LAST"), "end");
  EXPECT_EQ(Get(env, "COMMENTED"), "<undefined>");
  // A commented line defines nothing, neither under the plain name nor with the # as part of the
  // name.
  EXPECT_EQ(Get(env, "#COMMENTED"), "<undefined>");
  EXPECT_EQ(Get(env, "no equals sign"), "<undefined>");
  EXPECT_EQ(Get(env, ""), "<undefined>");
  EXPECT_EQ(env->GetEnv(nullptr), nullptr);
  // PRDX_INSTALL, PRDX_PATH, EQUALS, EMPTY, TWICE and LAST: the repeated name counts once, and the
  // lines without a name or an equals sign do not count.
  EXPECT_EQ(env->GetNbOfVariables(), 6);
  // Positions start at 1 and follow the file, so 6 is the last valid one; 0 and 7 give an empty
  // name instead of failing.
  EXPECT_EQ(env->GetVariableName(1), "PRDX_INSTALL");
  EXPECT_EQ(env->GetVariableName(6), "LAST");
  EXPECT_TRUE(env->GetVariableName(0).IsEmpty());
  EXPECT_TRUE(env->GetVariableName(7).IsEmpty());
}

TEST_F(SysEnv, AChangeKeepsEveryOtherByte) {
  const std::string saved = ChangeAndSave(kSample, "PRDX_PATH", "D:\\New");
  std::string expected = kSample;
  const std::string old = "PRDX_PATH=${PRDX_INSTALL}\\code\\bin;C:\\Tools\r\n";
  // Only this line is swapped in the expected text. The comparison of the whole file then covers
  // the comments, the blank line, the second TWICE and the missing ending after LAST.
  expected.replace(expected.find(old), old.size(), "PRDX_PATH=D:\\New\r\n");
  EXPECT_EQ(saved, expected);
}

TEST_F(SysEnv, ANewVariableGoesAtTheEndWithTheFilesLineEnding) {
  struct Case {
    std::string before, after;
  };
  // The added line copies the line ending the file already uses, and a file without one gets a
  // line feed. For "A=1\r\nB=2" the ending is used twice: once to close B=2, once after NEW=v.
  const Case cases[] = {
      {"A=1\r\nB=2\r\n", "A=1\r\nB=2\r\nNEW=v\r\n"},
      {"A=1\nB=2\n", "A=1\nB=2\nNEW=v\n"},
      {"A=1\r\nB=2", "A=1\r\nB=2\r\nNEW=v\r\n"},  // a last line without its ending gets one
      {"# only a comment", "# only a comment\nNEW=v\n"},
      {"", "NEW=v\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChangeAndSave(c.before, "NEW", "v"), c.after) << c.before;
}

TEST_F(SysEnv, ALineEndsAtALineFeedACarriageReturnOrBoth) {
  // None of the line-end bytes is part of a value, whichever the file uses, mixed ones included.
  struct Case {
    std::string file;
    std::vector<std::pair<const char*, const char*>> values;
  } cases[] = {
      {"A=1\r", {{"A", "1"}}},
      {"A=1\rB=2\r", {{"A", "1"}, {"B", "2"}}},
      {"A=1\r\r\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"A=1\n\rB=2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"# c\rA=x\r\nB=y\nC=z\r", {{"A", "x"}, {"B", "y"}, {"C", "z"}}},
  };
  for (const Case& c : cases) {
    const std::string path = Work("endings.env");
    kt4test::WriteFile(path, c.file);
    VELSysEnvManager manager;
    VELSysEnv* env = ReadWith(manager, path);
    ASSERT_NE(env, nullptr);
    for (const auto& [name, value] : c.values) EXPECT_EQ(Get(env, name), value) << c.file;
    // The count shows that the empty lines between mixed endings did not turn into variables.
    EXPECT_EQ(env->GetNbOfVariables(), static_cast<int>(c.values.size())) << c.file;
  }
  // A change keeps every other byte, each line its own ending; a new line takes the first one.
  EXPECT_EQ(ChangeAndSave("A=1\rB=2\r", "B", "3"), "A=1\rB=3\r");
  // Three lines with three different endings: B keeps its own carriage return although the first
  // line of the file ends in a pair.
  EXPECT_EQ(ChangeAndSave("A=1\r\nB=2\rC=3\n", "B", "x"), "A=1\r\nB=x\rC=3\n");
  EXPECT_EQ(ChangeAndSave("A=1\r", "NEW", "v"), "A=1\rNEW=v\r");
}

TEST_F(SysEnv, AChangeOfAVariableDefinedTwiceRewritesTheFirstDefinition) {
  // A read returns the first definition, so a change written to the second would not be seen by
  // the next read.
  EXPECT_EQ(ChangeAndSave("T=1\nX=x\nT=2\n", "T", "3"), "T=3\nX=x\nT=2\n");
}

TEST_F(SysEnv, InvalidUtf8ElsewhereInTheFileIsKeptAsItWas) {
  // E9 is followed by a line feed and FF never occurs in UTF-8, so both lines are malformed. A
  // save that wrote back decoded text would put EF BF BD in their place.
  const std::string content = "RAW=caf\xE9\nLATER=1\n\xFF\xFE junk\n";
  EXPECT_EQ(ChangeAndSave(content, "LATER", "2"), "RAW=caf\xE9\nLATER=2\n\xFF\xFE junk\n");
  // The value read is valid UTF-8: the invalid byte became U+FFFD.
  VELSysEnvManager manager;
  // Reads the file that ChangeAndSave left behind, in which the E9 byte still stands.
  VELSysEnv* env = ReadWith(manager, Work("change.env"));
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(Get(env, "RAW"), "caf\xEF\xBF\xBD");
}

TEST_F(SysEnv, AByteOrderMarkIsNoPartOfTheFirstName) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string path = Work("bom.env");
  // Were the mark taken as text, the first name would start with U+FEFF and a lookup of FIRST
  // would find nothing.
  kt4test::WriteFile(path, bom + "FIRST=1\r\nSECOND=2\r\n");
  {
    VELSysEnvManager manager;
    VELSysEnv* env = ReadWith(manager, path);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(Get(env, "FIRST"), "1");
  }
  // The mark is skipped for the name but still belongs to the file, so a change of the very first
  // line has to leave it in front.
  EXPECT_EQ(ChangeAndSave(bom + "FIRST=1\r\nSECOND=2\r\n", "FIRST", "9"),
            bom + "FIRST=9\r\nSECOND=2\r\n");
}

TEST_F(SysEnv, PutEnvRefusesWhatWouldChangeOtherLines) {
  const std::string content = "A=1\n";
  // Written out, "X=Y" would read back as X with the value "Y=v", a line break would split the
  // line in two, and a leading ! or # would make it a comment.
  const char* names[] = {"", "X=Y", "X\nY", "X\rY", "!X", "#X"};
  for (const char* name : names) EXPECT_EQ(ChangeAndSave(content, name, "v"), content) << name;
  // A line end inside a value would start a new line in the file, here one that reads "lines".
  EXPECT_EQ(ChangeAndSave(content, "A", "two\nlines"), content);
  EXPECT_EQ(ChangeAndSave(content, "A", "cr\r"), content);
  // A zero byte inside a name or a value (possible in a VELUnicodeString) is refused too.
  const std::string path = Work("zero.env");
  kt4test::WriteFile(path, content);
  VELSysEnvManager manager;
  VELSysEnv* env = ReadWith(manager, path);
  ASSERT_NE(env, nullptr);
  // The explicit length of 3 keeps the zero inside the text; without it the text would end at the
  // zero and be a plain "B".
  const VELUnicodeChar zeroName[] = {u'B', 0, u'C'};
  env->PutEnv(VELUnicodeString(zeroName, 3), VELUnicodeString("v"), 1, 0, VELUnicodeString());
  env->PutEnv(VELUnicodeString("A"), VELUnicodeString(zeroName, 3), 1, 0, VELUnicodeString());
  // With both changes refused the save still succeeds, and it leaves the file as it was.
  EXPECT_EQ(manager.Write(env, 1), 0);
  EXPECT_EQ(kt4test::ReadFile(path), content);
}

TEST_F(SysEnv, SavesInSuccessionStartFromTheSavedText) {
  const std::string path = Work("twice.env");
  kt4test::WriteFile(path, "A=1\r\n");
  VELSysEnvManager manager;
  VELSysEnv* env = ReadWith(manager, path);
  ASSERT_NE(env, nullptr);
  Put(env, "B", "2");
  ASSERT_EQ(manager.Write(env, 1), 0);
  // The second change must build on the text of the first save. Starting again from the text first
  // read would lose B=2 or append it twice.
  Put(env, "A", "3");
  ASSERT_EQ(manager.Write(env, 1), 0);
  EXPECT_EQ(kt4test::ReadFile(path), "A=3\r\nB=2\r\n");
  EXPECT_EQ(Get(env, "B"), "2");
}

TEST_F(SysEnv, ReadResults) {
  VELSysEnvManager manager;
  VELSysEnv dummy;
  // Starts as a valid pointer, so the null checks below prove that Read cleared it rather than
  // left it alone.
  VELSysEnv* env = &dummy;  // must be reset on failure
  EXPECT_EQ(manager.Read(VELUnicodeString(Work("missing.env").c_str()), 1, env, 2),
            VELSysEnvManager::EnvFileNotFound);
  EXPECT_EQ(env, nullptr);
  EXPECT_EQ(manager.Read(VELUnicodeString(""), 1, env, 2), VELSysEnvManager::EnvFileNotFound);
  kt4test::MakeDirs(Work("folder.env"));
  // A path that exists but is a folder gives another result than a missing one, so callers can
  // tell the two apart.
  EXPECT_EQ(manager.Read(VELUnicodeString(Work("folder.env").c_str()), 1, env, 2),
            VELSysEnvManager::EnvFileNotReadable);
  EXPECT_EQ(env, nullptr);
  // No lock file is left beside a file that was never read.
  EXPECT_TRUE(FilesWith(Work(""), ".lock").empty());
}

TEST_F(SysEnv, WriteTakesOnlyEnvironmentsOfItsManager) {
  const std::string path = Work("own.env");
  kt4test::WriteFile(path, "A=1\n");
  VELSysEnvManager manager;
  VELSysEnv* env = ReadWith(manager, path);
  ASSERT_NE(env, nullptr);
  // The copy holds the same variables but was not handed out by the manager, which is why the save
  // below is refused and the file stays as it is.
  VELSysEnv copy(*env);
  Put(&copy, "A", "copy");
  EXPECT_NE(manager.Write(&copy, 1), 0);
  EXPECT_NE(manager.Write(nullptr, 1), 0);
  VELSysEnvManager other;
  // Even a genuine environment is refused by a manager that did not read it.
  EXPECT_NE(other.Write(env, 1), 0);
  EXPECT_EQ(kt4test::ReadFile(path), "A=1\n");
  // The copy is independent of the environment it was made from.
  EXPECT_EQ(Get(env, "A"), "1");
  EXPECT_EQ(Get(&copy, "A"), "copy");
}

TEST_F(SysEnv, ASaveKeepsThePermissions) {
  if (kt4test::IsWindows()) GTEST_SKIP() << "POSIX permission bits do not exist on Windows";
  const std::string path = Work("perm.env");
  kt4test::WriteFile(path, "A=1\n");
  // Mode 640. A save that puts a new file in place of the old one would give it default
  // permissions unless it carries these bits over.
  const auto wanted = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(path, wanted);
  {
    VELSysEnvManager manager;
    VELSysEnv* env = ReadWith(manager, path);
    ASSERT_NE(env, nullptr);
    Put(env, "A", "2");
    ASSERT_EQ(manager.Write(env, 1), 0);
  }
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, wanted);
  EXPECT_EQ(kt4test::ReadFile(path), "A=2\n");
}

TEST_F(SysEnv, AFileThatCannotBeReplacedIsLeftAsItWas) {
  // The file is read, then a folder takes its place: the save cannot rename over it.
  const std::string path = Work("replaced.env");
  kt4test::WriteFile(path, "A=1\n");
  VELSysEnvManager manager;
  VELSysEnv* env = ReadWith(manager, path);
  ASSERT_NE(env, nullptr);
  fs::remove(path);
  kt4test::MakeDirs(kt4test::Join(path, "inside"));
  Put(env, "A", "2");
  EXPECT_NE(manager.Write(env, 1), 0);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(kt4test::ListFiles(path), std::vector<std::string>{"inside"});
  // No temporary file is left in the folder.
  for (const auto& f : kt4test::ListFiles(Work(""))) {
    if (f.find("replaced") == std::string::npos) continue;
    EXPECT_TRUE(f == "replaced.env" || f == "replaced.env/inside") << f;
  }
}

// ---------------------------------------------------------------------------------------------
// Expansion

struct ExpandCase {
  // Also becomes the name of the test, so two cases must still differ once their punctuation is
  // turned into underscores.
  const char* name;
  std::string file;
  // With 0 only the environment's own variables are used; with 1 or 2 a name it does not define is
  // looked up in the process.
  int mode;
  // Only the variables listed here are checked, so a case may leave out those it says nothing
  // about.
  std::vector<std::pair<const char*, const char*>> expected;
};

// References are followed until plain text remains: C=3 makes B=${C}2 into 32 and A=${B}1 into
// 321. A reference that is part of a cycle or leads into one stays as written, while its
// neighbours are still replaced: A=${B}-${D} becomes ${B}-d. Malformed references are plain text.
const ExpandCase kExpandCases[] = {
    {"plain reference", "A=x\nB=${A}/y\n", 0, {{"B", "x/y"}}},
    {"reference before definition", "B=${A}/y\nA=x\n", 0, {{"B", "x/y"}}},
    {"recursive", "A=${B}1\nB=${C}2\nC=3\n", 0, {{"A", "321"}, {"B", "32"}, {"C", "3"}}},
    {"several in one value", "A=a\nB=b\nC=${A}${B}${A}\n", 0, {{"C", "aba"}}},
    {"unknown name", "A=${NOPE}x\n", 0, {{"A", "${NOPE}x"}}},
    {"self reference", "A=x${A}\n", 0, {{"A", "x${A}"}}},
    {"cycle of two", "A=${B}\nB=${A}\n", 0, {{"A", "${B}"}, {"B", "${A}"}}},
    {"cycle of two, other order", "B=${A}\nA=${B}\n", 0, {{"A", "${B}"}, {"B", "${A}"}}},
    {"reference into a cycle", "C=c${A}\nA=${B}\nB=${A}\n", 0, {{"C", "c${A}"}}},
    {"cycle keeps its other references", "A=${B}-${D}\nB=${A}\nD=d\n", 0,
     {{"A", "${B}-d"}, {"D", "d"}}},
    {"unterminated", "A=x\nB=${A\n", 0, {{"B", "${A"}}},
    {"empty name", "A=${}\n", 0, {{"A", "${}"}}},
    {"dollar without brace", "A=x\nB=$A$\n", 0, {{"B", "$A$"}}},
    {"nested braces", "A=x\nB=${${A}}\n", 0, {{"B", "${${A}}"}}},
    {"process variable, mode 0", "A=${KT4_UNIT_PROCESS}\n", 0, {{"A", "${KT4_UNIT_PROCESS}"}}},
    {"process variable, mode 1", "A=${KT4_UNIT_PROCESS}\n", 1, {{"A", "from-process"}}},
    {"process variable, mode 2", "A=${KT4_UNIT_PROCESS}\n", 2, {{"A", "from-process"}}},
    {"own variable wins over the process", "KT4_UNIT_PROCESS=own\nA=${KT4_UNIT_PROCESS}\n", 1,
     {{"A", "own"}}},
    {"process value is not expanded again", "A=${KT4_UNIT_REF}\nB=b\n", 1, {{"A", "${B}"}}},
};

// Takes the helpers from SysEnv and the parameter from the interface class, as the sandbox fixture
// is already a complete test fixture.
class Expansion : public SysEnv, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(Expansion, ReplacesReferences) {
  const ExpandCase& c = GetParam();
  kt4test::ScopedSetting process("KT4_UNIT_PROCESS", "from-process");
  // Looks like a reference to B, which the last case defines as b. A second pass over the inserted
  // text would give b instead of ${B}.
  kt4test::ScopedSetting ref("KT4_UNIT_REF", "${B}");
  const std::string path = Work("expand.env");
  kt4test::WriteFile(path, c.file);
  VELSysEnvManager manager;
  VELSysEnv* env = ReadWith(manager, path);
  ASSERT_NE(env, nullptr);
  VELSysEnv copy(*env);
  EXPECT_EQ(copy.ExpandEnv(c.mode), 0);
  for (const auto& [name, value] : c.expected) EXPECT_EQ(Get(&copy, name), value) << name;
}

INSTANTIATE_TEST_SUITE_P(Table, Expansion, ::testing::ValuesIn(kExpandCases),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores here:
                           // "process variable, mode 0" becomes "process_variable__mode_0".
                           std::string n = info.param.name;
                           for (auto& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(SysEnv, ExpansionOfTheCopyLeavesTheOriginalAndTheFile) {
  const std::string path = Work("orig.env");
  kt4test::WriteFile(path, "A=x\nB=${A}\n");
  VELSysEnvManager manager;
  VELSysEnv* env = ReadWith(manager, path);
  ASSERT_NE(env, nullptr);
  VELSysEnv copy(*env);
  // Only the copy may change. Were the original expanded as well, a later save could write x over
  // the reference in the file.
  copy.ExpandEnv(0);
  EXPECT_EQ(Get(&copy, "B"), "x");
  EXPECT_EQ(Get(env, "B"), "${A}");
  EXPECT_EQ(kt4test::ReadFile(path), "A=x\nB=${A}\n");
}

TEST_F(SysEnv, ALongChainOfReferencesExpands) {
  // V0=${V1}, V1=${V2}, ... : deep enough to overflow a recursive expansion's stack.
  const int n = 200000;
  std::string content;
  for (int i = 0; i < n; ++i)
    content += "V" + std::to_string(i) + "=${V" + std::to_string(i + 1) + "}\n";
  content += "V" + std::to_string(n) + "=end\n";
  const std::string path = Work("chain.env");
  kt4test::WriteFile(path, content);
  VELSysEnvManager manager;
  VELSysEnv* env = ReadWith(manager, path);
  ASSERT_NE(env, nullptr);
  VELSysEnv copy(*env);
  copy.ExpandEnv(0);
  EXPECT_EQ(Get(&copy, "V0"), "end");
  // A variable from the middle shows that each link got its final value, not just the head of the
  // chain.
  EXPECT_EQ(Get(&copy, "V12345"), "end");
}

TEST_F(SysEnv, AValueWhoseReferencesMultiplyPastTheBudgetIsRefusedWhole) {
  // Each level doubles the one below it: fully expanded, L40 would take a terabyte. The
  // expansion of a value may build 64 MB, its own text and that of every value it takes in:
  // L0 to L21 make 16 * (2^22 - 1) bytes, just within; L22 is past it.
  std::string content = "L0=xxxxxxxxxxxxxxxx\n";
  for (int i = 1; i <= 40; ++i)
    content += "L" + std::to_string(i) + "=${L" + std::to_string(i - 1) + "}${L" +
               std::to_string(i - 1) + "}\n";
  const std::string path = Work("bomb.env");
  kt4test::WriteFile(path, content);
  VELSysEnvManager manager;
  VELSysEnv* env = ReadWith(manager, path);
  ASSERT_NE(env, nullptr);
  VELSysEnv copy(*env);
  copy.ExpandEnv(0);
  EXPECT_EQ(Get(&copy, "L2"), std::string(64, 'x'));
  const char* within = copy.GetEnv("L21");
  ASSERT_NE(within, nullptr);
  EXPECT_EQ(std::strlen(within), size_t{16} << 21);
  EXPECT_FALSE(copy.ExpansionFailed("L21"));
  for (const char* past : {"L22", "L40"}) {
    SCOPED_TRACE(past);
    EXPECT_EQ(copy.GetEnv(past), nullptr);
    EXPECT_TRUE(copy.ExpansionFailed(past));
    VELString reason;
    EXPECT_EQ(VELEnvFileLastError(&reason), VELEnvValueTooLarge);
    EXPECT_EQ(std::string(reason.ConvertToChar()),
              path + ": the value of " + past +
                  " cannot be expanded: its references make more than 64 MB of text");
  }
  // The variables themselves are as written, and a defined one is told from an undefined one.
  EXPECT_EQ(Get(env, "L40"), "${L39}${L39}");
  EXPECT_FALSE(copy.ExpansionFailed("NOPE"));
  EXPECT_FALSE(env->ExpansionFailed("L40"));
}

// ---------------------------------------------------------------------------------------------
// The lock of the file

TEST_F(SysEnv, AChangeSavedByAnotherProcessSinceTheReadIsKept) {
  // Another process reads the file, waits, then saves its change; a change is read and saved here
  // meanwhile. The later save takes the lock, reads the file again and keeps what the first
  // saved, so neither change is lost.
  const std::string path = Work("shared.env");
  const std::string marker = Work("holding");
  kt4test::WriteFile(path, "# shared\nA=0\n");
  int status = -1;
  std::thread holder([&] {
    status = kt4test::Run(kt4test::ProgramPath("envholder"),
                          {path, marker, "FROM_OTHER", "1", "1500"}, nullptr);
  });
  for (int i = 0; i < 3000 && !kt4test::Exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(kt4test::Exists(marker)) << "the other process did not start";
  {
    VELSysEnvManager manager;
    VELSysEnv* env = ReadWith(manager, path);
    if (env) {
      Put(env, "FROM_HERE", "2");
      EXPECT_EQ(manager.Write(env, 1), 0);
    }
  }
  holder.join();
  EXPECT_EQ(status, 0);
  const std::string saved = kt4test::ReadFile(path);
  EXPECT_NE(saved.find("FROM_OTHER=1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("FROM_HERE=2"), std::string::npos) << saved;
  // The lock is the file's own: it made no file.
  EXPECT_EQ(kt4test::ListFiles(Work("")), (std::vector<std::string>{"holding", "shared.env"}));
}

#ifndef _WIN32
// The lock is the file's own: while another process holds it (a lock of the whole file by its
// open file description), a save waits, and goes on once it is let go.
TEST_F(SysEnv, ASaveWaitsForTheLockOfTheFileItself) {
  const std::string path = Work("locked.env");
  kt4test::WriteFile(path, "A=1\n");
  // Not inherited by the other process: its descriptor would hold the same lock.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);
  int status = -1;
  std::thread saver([&] {
    status = kt4test::Run(kt4test::ProgramPath("envholder"), {path, Work("started"), "A", "2", "0"},
                          nullptr);
  });
  // The save is seen waiting when the kernel lists a blocked lock request on the file's inode
  // ("->" in /proc/locks), not after a guessed time.
  struct stat st = {};
  ASSERT_EQ(fstat(fd, &st), 0);
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  auto waiting = [&] {
    const std::string locks = kt4test::ReadFile("/proc/locks");
    for (size_t at = locks.find("->"); at != std::string::npos; at = locks.find("->", at + 2)) {
      const size_t end = locks.find('\n', at);
      if (locks.substr(at, end - at).find(inode) != std::string::npos) return true;
    }
    return false;
  };
  bool seen = false;
  for (int i = 0; i < 6000 && !(seen = waiting()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(seen) << "no save waited for the lock of the file";
  EXPECT_EQ(kt4test::ReadFile(path), "A=1\n") << "the save did not wait for the lock";
  close(fd);
  saver.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kt4test::ReadFile(path), "A=2\n");
}
#endif

TEST_F(SysEnv, ManagersOfOneProcessChangingOneFileWhateverItsSpellingKeepBothChanges) {
  const std::string path = Work("same.env");
  kt4test::WriteFile(path, "A=1\n");
  kt4test::MakeDirs(Work("sub"));
  // The same file by a detour through sub, so comparing the path texts would take it for another
  // one.
  const std::string other = Work("sub") + "/../same.env";
  VELSysEnvManager first;
  VELSysEnv* a = ReadWith(first, path);
  // A second manager reading the same file while the first lives must not wait for itself.
  VELSysEnvManager second;
  VELSysEnv* b = ReadWith(second, other);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Put(b, "A", "2");
  EXPECT_EQ(second.Write(b, 1), 0);
  Put(a, "B", "3");
  // The first manager read A=1 and knows nothing of the change to 2. Its save must add B=3 to the
  // current text; writing back what it read would restore A=1.
  EXPECT_EQ(first.Write(a, 1), 0);
  EXPECT_EQ(kt4test::ReadFile(path), "A=2\nB=3\n");
}

}  // namespace
