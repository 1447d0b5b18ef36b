// VELChVELEnv: the change of one variable, its log, refusals, and saves that fail without loss.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

const char kSample[] =
    "# PRDX.R19.Test\r\n"
    "! generated\r\n"
    "\r\n"
    "PRDX_INSTALL=C:\\MORVANE\\PRDX\r\n"
    "PRDX_PATH=${PRDX_INSTALL}\\code\\bin\r\n"
    "  \r\n"
    "TWICE=first\r\n"
    "TWICE=second\r\n"
    "LAST=end\r\n";

class ChangeVariable : public kt4test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    file_ = Work("env/PRDX.env");
    kt4test::WriteFile(file_, kSample);
  }
  // What the log holds after the entries of a change; each entry of its own.
  static std::string Header(const std::string& file, const std::string& variable,
                            const std::string& value) {
    using kt4test::Entry;
    return Entry("\n" + std::string(59, '-')) + Entry("\nVELChVelEnv: ") +
           Entry("\nEnvironment = " + file) + Entry("\nVariable = " + variable) +
           Entry("\nNew value = " + value);
  }
  static std::string Success() {
    return kt4test::Entry("\nVELChVELEnv ... OK") + kt4test::Entry("\nEnvironmnet file saved.");
  }
  static std::string SaveFailed() {
    return kt4test::Entry("\nVELChVELEnv ... OK") +
           kt4test::Entry("\nERROR: Unable to save environment file.");
  }
  // Files of the environment file's folder other than the file.
  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    for (const auto& f : kt4test::ListFiles(Work("env")))
      if (f != "PRDX.env") out.push_back(f);
    return out;
  }
  static std::string With(std::string text, const std::string& oldLine,
                          const std::string& newLine) {
    text.replace(text.find(oldLine), oldLine.size(), newLine);
    return text;
  }

  std::string file_;
};

TEST_F(ChangeVariable, ChangesOneLineAndKeepsEveryOtherByte) {
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "PRDX_INSTALL", "D:\\Other"), 0);
  EXPECT_EQ(kt4test::ReadFile(file_),
            With(kSample, "PRDX_INSTALL=C:\\MORVANE\\PRDX\r\n", "PRDX_INSTALL=D:\\Other\r\n"));
  EXPECT_EQ(Log("velenv"), Header(file_, "PRDX_INSTALL", "D:\\Other") + Success());
  EXPECT_TRUE(Strays().empty());
  char* value = nullptr;
  ASSERT_EQ(VELReadVELEnv(file_.c_str(), "PRDX_INSTALL", &value), 0);
  EXPECT_STREQ(value, "D:\\Other");
  std::free(value);
}

TEST_F(ChangeVariable, ANewVariableIsAppended) {
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "NEW_VAR", "new value"), 0);
  EXPECT_EQ(kt4test::ReadFile(file_), std::string(kSample) + "NEW_VAR=new value\r\n");
}

TEST_F(ChangeVariable, EmptyAndUnchangedValues) {
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "LAST", ""), 0);
  EXPECT_EQ(kt4test::ReadFile(file_), With(kSample, "LAST=end\r\n", "LAST=\r\n"));
  // The same value again: the file is rewritten and both lines are logged.
  const std::string before = kt4test::ReadFile(file_);
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "LAST", ""), 0);
  EXPECT_EQ(kt4test::ReadFile(file_), before);
  EXPECT_EQ(Log("velenv"),
            Header(file_, "LAST", "") + Success() + Header(file_, "LAST", "") + Success());
}

TEST_F(ChangeVariable, AVariableDefinedTwiceChangesItsFirstDefinition) {
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "TWICE", "changed"), 0);
  EXPECT_EQ(kt4test::ReadFile(file_), With(kSample, "TWICE=first\r\n", "TWICE=changed\r\n"));
}

TEST_F(ChangeVariable, NullArguments) {
  const char* f = file_.c_str();
  const char* cases[][3] = {{nullptr, "A", "v"}, {f, nullptr, "v"}, {f, "A", nullptr},
                            {nullptr, nullptr, nullptr}};
  std::string expected;
  for (const auto& c : cases) {
    EXPECT_EQ(VELChVELEnv(c[0], c[1], c[2]), -1);
    expected += kt4test::Entry("\n" + std::string(52, '-')) +
                kt4test::Entry("\nVELChVelEnv:ERROR - One of the parameters is NULL ");
  }
  EXPECT_EQ(Log("velenv"), expected);
  EXPECT_EQ(kt4test::ReadFile(file_), kSample);
}

TEST_F(ChangeVariable, MissingFileAndFolder) {
  const std::string missing = Work("env/missing.env");
  EXPECT_EQ(VELChVELEnv(missing.c_str(), "A", "v"), -1);
  EXPECT_FALSE(kt4test::Exists(missing));
  const std::string folder = Work("env/folder.env");
  kt4test::MakeDirs(folder);
  EXPECT_EQ(VELChVELEnv(folder.c_str(), "A", "v"), -1);
  EXPECT_EQ(kt4test::ListFiles(folder), std::vector<std::string>{});
  EXPECT_EQ(Log("velenv"),
            Header(missing, "A", "v") +
                kt4test::Entry("\nERROR:Cannot access environment file " + missing) +
                Header(folder, "A", "v") + kt4test::Entry("\nERROR:Unable to read the file " + folder));
}

struct Refusal {
  const char* variable;
  const char* value;
  const char* line;
};

const Refusal kRefusals[] = {
    {"", "v", "\nERROR: Refused: the variable name is empty."},
    {"A=B", "v", "\nERROR: Refused: the variable name holds \"=\" or a line break."},
    {"=", "v", "\nERROR: Refused: the variable name holds \"=\" or a line break."},
    {"A\nB", "v", "\nERROR: Refused: the variable name holds \"=\" or a line break."},
    {"A\r", "v", "\nERROR: Refused: the variable name holds \"=\" or a line break."},
    {"!A", "v", "\nERROR: Refused: the variable name starts with a comment character."},
    {"#A", "v", "\nERROR: Refused: the variable name starts with a comment character."},
    {"LAST", "x\nSMUGGLED=1", "\nERROR: Refused: the new value holds a line break."},
    {"LAST", "x\r", "\nERROR: Refused: the new value holds a line break."},
    // Text that is not UTF-8 would reach the file as another text: refused, not changed.
    {"LAT\xE9", "v", "\nERROR: Refused: the variable name is not UTF-8 text."},
    {"LAST", "caf\xE9", "\nERROR: Refused: the new value is not UTF-8 text."},
};

class ChangeRefused : public ChangeVariable, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ChangeRefused, LeavesTheFileAndLogsOneLine) {
  const Refusal& r = GetParam();
  EXPECT_EQ(VELChVELEnv(file_.c_str(), r.variable, r.value), -1);
  EXPECT_EQ(kt4test::ReadFile(file_), kSample);
  EXPECT_EQ(Log("velenv"), Header(file_, r.variable, r.value) + kt4test::Entry(r.line));
  EXPECT_TRUE(Strays().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeRefused, ::testing::ValuesIn(kRefusals));

TEST_F(ChangeVariable, AValueOfOneMegabyte) {
  const std::string big(1 << 20, 'm');
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "BIG", big.c_str()), 0);
  EXPECT_EQ(kt4test::ReadFile(file_), std::string(kSample) + "BIG=" + big + "\r\n");
  EXPECT_EQ(Log("velenv"), Header(file_, "BIG", big) + Success());
}

TEST_F(ChangeVariable, BinaryFileKeepsAllItsBytes) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) {
    const char c = static_cast<char>((i * 167 + 13) & 0xFF);
    binary.push_back(c == '\n' || c == '\r' ? '.' : c);  // the only line ending comes below
  }
  binary += std::string("\0KEEP=1\r\n\xFF\xFE", 11);
  kt4test::WriteFile(file_, binary);
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "ADDED", "1"), 0);
  const std::string saved = kt4test::ReadFile(file_);
  ASSERT_GE(saved.size(), binary.size());
  EXPECT_EQ(saved.substr(0, binary.size()), binary);
  EXPECT_EQ(saved.substr(binary.size()), "\r\nADDED=1\r\n");  // the file's first line ending
}

TEST_F(ChangeVariable, ANameThatIsNotUtf8IsRefusedAndItsValueStaysReadable) {
  // A file of a Latin-1 tool: its variable is read by the bytes of its name; a change through
  // the name would be a change of another name, so it is refused and the value stays.
  const std::string latin = "# Latin-1\r\nLAT\xE9=old\r\n";
  kt4test::WriteFile(file_, latin);
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "LAT\xE9", "new"), -1);
  EXPECT_EQ(kt4test::ReadFile(file_), latin);
  char* value = nullptr;
  ASSERT_EQ(VELReadVELEnv(file_.c_str(), "LAT\xE9", &value), 0);
  EXPECT_STREQ(value, "old");
  std::free(value);
}

// A caller passing its ordinary argv, in the narrow text of its platform (narrowcaller: on
// Windows the system's ANSI code page, Windows-1252 under Wine; on POSIX UTF-8), sets "café" in a
// file below a folder "Données" and reads it back: the file holds UTF-8, the value comes back in
// the caller's code page. A value with a letter that code page lacks is no success for it.
TEST_F(ChangeVariable, ACallerInItsOwnCodePageSetsAndReadsItsText) {
  const std::string file = Work("Donn\u00E9es/env.txt");
  kt4test::WriteFile(file, "LAST=end\n");
  const std::string program = kt4test::ProgramPath("narrowcaller");
  std::string codePage;
  ASSERT_EQ(kt4test::Run(program, {"codepage"}, &codePage), 0);
  EXPECT_EQ(kt4test::Run(program, {"set", file, "CAF\u00C9", "caf\u00E9"}, nullptr), 0);
  EXPECT_EQ(kt4test::ReadFile(file), "LAST=end\nCAF\u00C9=caf\u00E9\n");
  EXPECT_EQ(kt4test::Run(program, {"get", file, "CAF\u00C9", "caf\u00E9"}, nullptr), 0);
  // Set by this program, whose narrow text is UTF-8 on both builds.
  ASSERT_EQ(VELChVELEnv(file.c_str(), "ARM", "\u0531"), 0);
  EXPECT_EQ(kt4test::Run(program, {"get", file, "ARM", "\u0531"}, nullptr),
            codePage.rfind("UTF-8", 0) == 0 ? 0 : 1)
      << codePage;
}

TEST_F(ChangeVariable, AFileLargerThanTheLimitIsNeitherReadNorChanged) {
  // A variable at its start, then zeros up to one byte past 64 MB (a sparse file): it is no
  // environment file, and it is not read into memory.
  kt4test::WriteFile(file_, "LAST=end\r\n");
  fs::resize_file(fs::path(file_), (std::uintmax_t{64} << 20) + 1);
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "LAST", "changed"), -1);
  EXPECT_EQ(fs::file_size(fs::path(file_)), (std::uintmax_t{64} << 20) + 1);
  EXPECT_EQ(Log("velenv"), Header(file_, "LAST", "changed") +
                               kt4test::Entry("\nERROR:Unable to read the file " + file_));
  EXPECT_EQ(kt4test::ListFiles(Work("env")), std::vector<std::string>{"PRDX.env"});
  VELString reason;
  EXPECT_NE(VELEnvFileLastError(&reason), 0);
  EXPECT_EQ(std::string(reason.ConvertToChar()), file_ + ": cannot be read: it is larger than 64 MB");
}

// Saves that were killed left their temporary files: the next save of the file removes them, and
// nothing else. A temporary is named after its file, the name cut to 200 characters, with the
// digest of the whole name: two names that begin alike never take each other's temporaries.
TEST_F(ChangeVariable, ASaveRemovesTheTemporaryFilesOfKilledSavesAndNoOtherFile) {
  const std::string longName = std::string(230, 'L') + ".env";
  const std::string alike = std::string(230, 'L') + ".old";  // the same first 200 characters
  const std::string longFile = Work("env/" + longName);
  kt4test::WriteFile(longFile, kSample);
  auto digest = [](const std::string& name) { return VELChangeDigest(name).substr(8); };
  const std::string own = "PRDX.env." + digest("PRDX.env");
  const std::string cut = std::string(200, 'L') + "." + digest(longName);
  const std::string other = std::string(200, 'L') + "." + digest(alike);
  // Names of the two files' temporaries, and names that only look like them.
  std::vector<std::string> stale, kept;
  if (kt4test::IsWindows()) {
    stale = {own + ".1234-5678.tmp", own + ".1-2.tmp", cut + ".77-88.tmp"};
    kept = {other + ".77-88.tmp",   "PRDX.env.1234-5678.tmp", own + ".backup.tmp",
            own + ".12-x4.tmp",     own + ".1234-5678.tmp.x",  "other.env.1234-5678.tmp"};
  } else {
    stale = {"." + own + ".kt4save-Ab3dE9", "." + own + ".kt4save-zzzzzz",
             "." + cut + ".kt4save-Ab3dE9"};
    kept = {"." + other + ".kt4save-Ab3dE9", ".PRDX.env.kt4save-Ab3dE9", ".PRDX.env.backup",
            "." + own + ".kt4save-Ab3dE",    "." + own + ".kt4save-Ab3dE9x",
            own + ".kt4save-Ab3dE9",         ".other.env.kt4save-Ab3dE9"};
  }
  for (const std::string& name : stale) kt4test::WriteFile(Work("env/" + name), "stale");
  for (const std::string& name : kept) kt4test::WriteFile(Work("env/" + name), "kept");
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "LAST", "changed"), 0);
  EXPECT_EQ(VELChVELEnv(longFile.c_str(), "LAST", "changed"), 0);
  std::vector<std::string> expected = kept;
  expected.push_back("PRDX.env");
  expected.push_back(longName);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kt4test::ListFiles(Work("env")), expected);
}

#ifdef _WIN32
TEST_F(ChangeVariable, AReadOnlyFileIsNotReplaced) {
  // Windows refuses to replace a file with the read-only attribute. (The POSIX build keeps the
  // same rule for a file this process may not write; that test runs as another user in a child.)
  fs::permissions(fs::path(file_), fs::perms::owner_write | fs::perms::group_write |
                                       fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "LAST", "changed"), -1);
  fs::permissions(fs::path(file_), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(kt4test::ReadFile(file_), kSample);
  EXPECT_EQ(Log("velenv"), Header(file_, "LAST", "changed") + SaveFailed());
  EXPECT_TRUE(Strays().empty());
}
#endif

#ifndef _WIN32

using kt4test::RunInChild;

class ChangeVariableSaveFails : public ChangeVariable {
 protected:
  void SetUp() override {
    ChangeVariable::SetUp();
    // The child may run as another user: it must reach the files and write the log.
    kt4test::MakeDirs(LogDir());
    chmod(LogDir().c_str(), 0777);
  }
  // Changes LAST in a child; the child's exit status is 0 when the result was -1.
  int ChangeInChild(bool asNobody, const std::function<void()>& prepare) {
    return RunInChild([&] {
      if (asNobody && geteuid() == 0 && !kt4test::BecomeSpareUser()) return 90;
      if (prepare) prepare();
      return VELChVELEnv(file_.c_str(), "LAST", "changed value") == -1 ? 0 : 1;
    });
  }
  void ExpectNothingLost() {
    EXPECT_EQ(kt4test::ReadFile(file_), kSample);
    EXPECT_EQ(Log("velenv"), Header(file_, "LAST", "changed value") + SaveFailed());
    EXPECT_TRUE(Strays().empty()) << Strays().front();
  }
};

TEST_F(ChangeVariable, APipeIsNeitherReadNorReplaced) {
  const std::string pipe = Work("env/pipe.env");
  kt4test::PipeWithText writer(pipe, "LAST=end\n");
  EXPECT_EQ(VELChVELEnv(pipe.c_str(), "LAST", "changed"), -1);
  struct stat st;
  ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
  EXPECT_EQ(Log("velenv"), Header(pipe, "LAST", "changed") +
                               kt4test::Entry("\nERROR:Unable to read the file " + pipe));
  // No lock file and no temporary file beside it.
  EXPECT_EQ(kt4test::ListFiles(Work("env")), (std::vector<std::string>{"PRDX.env", "pipe.env"}));
}

TEST_F(ChangeVariable, ASaveKilledMidwayLeavesATemporaryFileThatTheNextSaveRemoves) {
  // A file larger than the process may write: the file-size signal kills the save while it
  // writes its temporary file (no core file).
  std::string content = kSample;
  for (int i = 0; i < 400; ++i) content += "# padding line " + std::to_string(i) + "\r\n";
  kt4test::WriteFile(file_, content);
  const int status = RunInChild([&] {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 0;
    setrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    VELChVELEnv(file_.c_str(), "LAST", "killed");
    return 0;
  });
  ASSERT_EQ(status, 128 + SIGXFSZ);
  EXPECT_EQ(kt4test::ReadFile(file_), content);
  ASSERT_EQ(Strays().size(), 1u) << "the killed save left no temporary file to remove";
  EXPECT_EQ(VELChVELEnv(file_.c_str(), "LAST", "changed"), 0);
  EXPECT_TRUE(Strays().empty()) << Strays().front();
  EXPECT_EQ(kt4test::ReadFile(file_), With(content, "LAST=end\r\n", "LAST=changed\r\n"));
}

TEST_F(ChangeVariableSaveFails, ForAFileThatMayNotBeWritten) {
  // The folder may be written, so a rename alone would replace the file: it must not.
  chmod(Work("env").c_str(), 0777);
  chmod(file_.c_str(), geteuid() == 0 ? 0644 : 0444);
  EXPECT_EQ(ChangeInChild(true, nullptr), 0);
  ExpectNothingLost();
}

TEST_F(ChangeVariableSaveFails, OnAFullDisk) {
  // The file grows past what the child may write: RLIMIT_FSIZE makes the write fail with EFBIG,
  // as a full disk would, once SIGXFSZ is ignored.
  std::string content = kSample;
  for (int i = 0; i < 400; ++i) content += "# padding line " + std::to_string(i) + "\r\n";
  kt4test::WriteFile(file_, content);
  const int status = ChangeInChild(false, [&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kt4test::ReadFile(file_), content);
  EXPECT_EQ(Log("velenv"), Header(file_, "LAST", "changed value") + SaveFailed());
  EXPECT_TRUE(Strays().empty());
}

#endif

}  // namespace
