// VELReadVELEnv and VELReadVELEnvExp: the value handed out, the log "velenv", and bad input.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

const std::string kSeparator = "\n" + std::string(65, '=') + "\n";

// A pointer value the operations must leave alone.
char kUntouchedText[] = "untouched";
char* const kUntouched = kUntouchedText;

class ReadVariable : public kt4test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    file_ = Work("PRDX.env");
    kt4test::WriteFile(file_,
                       "# PRDX.R19.Test\r\n"
                       "\r\n"
                       "PRDX_INSTALL=C:\\MORVANE\\PRDX\r\n"
                       "PRDX_PATH=${PRDX_INSTALL}\\code\\bin;${KT4_UNIT_PROCESS}\r\n"
                       "EMPTY=\r\n"
                       "TWICE=first\r\n"
                       "TWICE=second\r\n"
                       "LOOP=${LOOP}x\r\n");
  }
  void TearDown() override {
    VELInjectAllocationFailure(0);
    Sandbox::TearDown();
  }
  static std::string Header(const std::string& variable, const std::string& file, bool exp) {
    return kSeparator + (exp ? "VELReadVELEnv [EXP]: Getting " : "VELReadVELEnv : Getting ") +
           variable + " from " + file + " \n";
  }
  // The value handed out, freed here; "<null>" for a null pointer.
  static std::string Take(char* value) {
    if (!value) return "<null>";
    std::string out = value;
    std::free(value);
    return out;
  }

  std::string file_;
};

TEST_F(ReadVariable, GivesACopyOfTheValueAndLogsIt) {
  char* value = nullptr;
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), "PRDX_INSTALL", &value), 0);
  EXPECT_EQ(Take(value), "C:\\MORVANE\\PRDX");
  EXPECT_EQ(Log("velenv"), Header("PRDX_INSTALL", file_, false) +
                               "Read Variable OK: PRDX_INSTALL=C:\\MORVANE\\PRDX\n");
  EXPECT_STREQ(VELSysLog::GetLogFileName().ConvertToChar(), "velenv");
}

TEST_F(ReadVariable, PlainReadKeepsReferencesAsWritten) {
  char* value = nullptr;
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), "PRDX_PATH", &value), 0);
  EXPECT_EQ(Take(value), "${PRDX_INSTALL}\\code\\bin;${KT4_UNIT_PROCESS}");
}

TEST_F(ReadVariable, ExpandedReadReplacesReferencesByMode) {
  kt4test::ScopedSetting process("KT4_UNIT_PROCESS", "D:\\Extra");
  const std::string before = kt4test::ReadFile(file_);
  char* value = nullptr;
  EXPECT_EQ(VELReadVELEnvExp(file_.c_str(), "PRDX_PATH", &value, 0), 0);
  EXPECT_EQ(Take(value), "C:\\MORVANE\\PRDX\\code\\bin;${KT4_UNIT_PROCESS}");
  EXPECT_EQ(VELReadVELEnvExp(file_.c_str(), "PRDX_PATH", &value, 1), 0);
  EXPECT_EQ(Take(value), "C:\\MORVANE\\PRDX\\code\\bin;D:\\Extra");
  // A reference to itself stays as written; the call ends.
  EXPECT_EQ(VELReadVELEnvExp(file_.c_str(), "LOOP", &value, 1), 0);
  EXPECT_EQ(Take(value), "${LOOP}x");
  // Nothing was written back: a plain read afterwards still gives the unexpanded text.
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), "PRDX_PATH", &value), 0);
  EXPECT_EQ(Take(value), "${PRDX_INSTALL}\\code\\bin;${KT4_UNIT_PROCESS}");
  EXPECT_EQ(kt4test::ReadFile(file_), before);
  const std::string log = Log("velenv");
  EXPECT_NE(log.find(Header("PRDX_PATH", file_, true) +
                     "Read Variable OK: PRDX_PATH=C:\\MORVANE\\PRDX\\code\\bin;D:\\Extra\n"),
            std::string::npos)
      << log;
}

TEST_F(ReadVariable, NullValuePointerStillReadsAndLogs) {
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), "PRDX_INSTALL", nullptr), 0);
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), "MISSING", nullptr), -1);
  EXPECT_EQ(VELReadVELEnvExp(file_.c_str(), "PRDX_INSTALL", nullptr, 0), 0);
  EXPECT_EQ(Log("velenv"), Header("PRDX_INSTALL", file_, false) +
                               "Read Variable OK: PRDX_INSTALL=C:\\MORVANE\\PRDX\n" +
                               Header("MISSING", file_, false) +
                               Header("PRDX_INSTALL", file_, true) +
                               "Read Variable OK: PRDX_INSTALL=C:\\MORVANE\\PRDX\n");
}

TEST_F(ReadVariable, EmptyValueIsAOneByteCopy) {
  char* value = kUntouched;
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), "EMPTY", &value), 0);
  ASSERT_NE(value, kUntouched);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value[0], '\0');
  std::free(value);
  EXPECT_EQ(Log("velenv"), Header("EMPTY", file_, false) + "Read Variable OK: EMPTY=\n");
}

// The library's own free releases what either read handed out, from the library's heap (the
// sanitizer build reports a release from the wrong one); null is no value.
TEST_F(ReadVariable, TheLibraryFreesTheValuesItHandsOut) {
  for (bool expanded : {false, true}) {
    char* value = nullptr;
    ASSERT_EQ(expanded ? VELReadVELEnvExp(file_.c_str(), "TWICE", &value, 0)
                       : VELReadVELEnv(file_.c_str(), "TWICE", &value),
              0);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "first");
    VELFreeVELEnvValue(value);
  }
  VELFreeVELEnvValue(nullptr);
}

TEST_F(ReadVariable, TheFirstDefinitionWins) {
  char* value = nullptr;
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), "TWICE", &value), 0);
  EXPECT_EQ(Take(value), "first");
}

TEST_F(ReadVariable, UndefinedVariableGivesNullAndOnlyTheHeader) {
  for (bool exp : {false, true}) {
    char* value = kUntouched;
    const int result = exp ? VELReadVELEnvExp(file_.c_str(), "NOT_THERE", &value, 1)
                           : VELReadVELEnv(file_.c_str(), "NOT_THERE", &value);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(value, nullptr);
  }
  EXPECT_EQ(Log("velenv"),
            Header("NOT_THERE", file_, false) + Header("NOT_THERE", file_, true));
}

TEST_F(ReadVariable, NullArgumentsFailBeforeAnyLog) {
  char* value = kUntouched;
  EXPECT_EQ(VELReadVELEnv(nullptr, "PRDX_INSTALL", &value), -1);
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), nullptr, &value), -1);
  EXPECT_EQ(VELReadVELEnvExp(nullptr, "PRDX_INSTALL", &value, 0), -1);
  EXPECT_EQ(VELReadVELEnvExp(file_.c_str(), nullptr, &value, 0), -1);
  EXPECT_EQ(VELReadVELEnv(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(value, kUntouched);
  EXPECT_FALSE(kt4test::Exists(kt4test::Join(LogDir(), "velenv.log")));
}

TEST_F(ReadVariable, MissingFileIsReportedAndLeavesThePointer) {
  const std::string missing = Work("missing.env");
  char* value = kUntouched;
  EXPECT_EQ(VELReadVELEnv(missing.c_str(), "A", &value), -1);
  EXPECT_EQ(VELReadVELEnvExp(missing.c_str(), "A", &value, 0), -1);
  EXPECT_EQ(VELReadVELEnv("", "A", &value), -1);
  EXPECT_EQ(value, kUntouched);
  EXPECT_EQ(Log("velenv"),
            Header("A", missing, false) + "ERROR : file " + missing + " is unaccessible !\n" +
                Header("A", missing, true) + "ERROR : file " + missing + " is unaccessible !\n" +
                Header("A", "", false) + "ERROR : file  is unaccessible !\n");
}

TEST_F(ReadVariable, AFolderIsNoEnvironmentFile) {
  const std::string folder = Work("folder.env");
  kt4test::MakeDirs(folder);
  char* value = kUntouched;
  EXPECT_EQ(VELReadVELEnv(folder.c_str(), "A", &value), -1);
  EXPECT_EQ(value, kUntouched);
  EXPECT_EQ(Log("velenv"), Header("A", folder, false) + "ERROR: Unable to read environment file.\n");
}

// Only a regular file of at most 64 MB is read: a device, a pipe or anything larger gives the
// failure of a file that cannot be read, and no file appears beside it.
TEST_F(ReadVariable, OnlyRegularFilesWithinTheSizeLimitAreRead) {
  struct Case {
    const char* label;
    std::string path;
  };
  std::vector<Case> cases;
  const std::string large = Work("files/large.env");
  kt4test::WriteFile(large, "PRDX_INSTALL=C:\\Big\n");
  std::filesystem::resize_file(std::filesystem::path(large), (std::uintmax_t{64} << 20) + 1);
  cases.push_back({"a file of 64 MB and one byte", large});
#ifndef _WIN32
  // A device that never ends, through a link, and a pipe that holds an environment's text.
  const std::string device = Work("files/zero.env");
  std::filesystem::create_symlink("/dev/zero", device);
  cases.push_back({"a device", device});
  const std::string pipe = Work("files/pipe.env");
  kt4test::PipeWithText writer(pipe, "PRDX_INSTALL=C:\\Pipe\n");
  cases.push_back({"a pipe", pipe});
#endif
  const std::vector<std::string> files = kt4test::ListFiles(Work("files"));
  for (const Case& c : cases) {
    std::string log;
    for (bool exp : {false, true}) {
      const std::string before = Log("velenv");
#ifdef _WIN32
      char* value = kUntouched;
      const int result = exp ? VELReadVELEnvExp(c.path.c_str(), "PRDX_INSTALL", &value, 0)
                             : VELReadVELEnv(c.path.c_str(), "PRDX_INSTALL", &value);
      EXPECT_EQ(result, -1) << c.label;
      EXPECT_EQ(value, kUntouched) << c.label;
#else
      // In a child with a bound on its time and memory: what never ends must not hang the test
      // or take the machine's memory.
      const int status = kt4test::RunInChild(
          [&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
            // (AddressSanitizer and ThreadSanitizer map memory of their own beyond any such
            // bound.)
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 256u << 20;
            setrlimit(RLIMIT_DATA, &limit);
#endif
            char* value = kUntouched;
            const int result = exp ? VELReadVELEnvExp(c.path.c_str(), "PRDX_INSTALL", &value, 0)
                                   : VELReadVELEnv(c.path.c_str(), "PRDX_INSTALL", &value);
            return result == -1 && value == kUntouched ? 0 : 1;
          },
          10);
      EXPECT_EQ(status, 0) << c.label << (exp ? ", expanded" : "");
#endif
      EXPECT_EQ(Log("velenv").substr(before.size()),
                Header("PRDX_INSTALL", c.path, exp) + "ERROR: Unable to read environment file.\n")
          << c.label;
    }
  }
  EXPECT_EQ(kt4test::ListFiles(Work("files")), files);
}

// A read takes no lock: it leaves no lock file, and a save under way elsewhere (which holds the
// lock) does not keep it waiting.
TEST_F(ReadVariable, AReadTakesNoLockAndLeavesNoFile) {
  char* value = nullptr;
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), "PRDX_INSTALL", &value), 0);
  EXPECT_EQ(Take(value), "C:\\MORVANE\\PRDX");
  EXPECT_EQ(VELReadVELEnvExp(file_.c_str(), "PRDX_INSTALL", &value, 0), 0);
  EXPECT_EQ(Take(value), "C:\\MORVANE\\PRDX");
  EXPECT_EQ(kt4test::ListFiles(Work("")), (std::vector<std::string>{"PRDX.env", "log", "log/velenv.log"}));
#ifndef _WIN32
  // The lock a save takes: the file's own, held by its open file description.
  const int lock = open(file_.c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &whole), 0);
  const int status = kt4test::RunInChild(
      [&] {
        char* v = nullptr;
        return VELReadVELEnv(file_.c_str(), "PRDX_INSTALL", &v) == 0 &&
                       VELReadVELEnvExp(file_.c_str(), "PRDX_INSTALL", &v, 0) == 0
                   ? 0
                   : 1;
      },
      10);
  close(lock);
  EXPECT_EQ(status, 0) << "a read waited for the lock of a save";
#endif
}

TEST_F(ReadVariable, BinaryFileAndInvalidUtf8) {
  std::string binary("\x7F" "ELF\x02\x01\x01\0\0\0\r\n\xFF\xFE\xFD", 16);
  binary += "\nRAW=caf\xE9 \xC3\x28\n";
  binary += std::string("ZERO=ab\0cd\n", 11);
  for (int i = 0; i < 2048; ++i) binary.push_back(static_cast<char>((i * 131) & 0xFF));
  const std::string path = Work("binary.env");
  kt4test::WriteFile(path, binary);
  char* value = nullptr;
  // Invalid bytes of the value come out as U+FFFD: the copy is valid UTF-8.
  EXPECT_EQ(VELReadVELEnv(path.c_str(), "RAW", &value), 0);
  EXPECT_EQ(Take(value), "caf\xEF\xBF\xBD \xEF\xBF\xBD(");
  // A zero byte ends the narrow text handed out.
  EXPECT_EQ(VELReadVELEnv(path.c_str(), "ZERO", &value), 0);
  EXPECT_EQ(Take(value), "ab");
  EXPECT_EQ(VELReadVELEnvExp(path.c_str(), "NOPE", &value, 1), -1);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(kt4test::ReadFile(path), binary);
}

TEST_F(ReadVariable, AValueOfOneMegabyteIsHandedOutAndLoggedWhole) {
  std::string big(1 << 20, 'v');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
  const std::string path = Work("big.env");
  kt4test::WriteFile(path, "BIG=" + big + "\nREF=<${BIG}>\n");
  char* value = nullptr;
  EXPECT_EQ(VELReadVELEnv(path.c_str(), "BIG", &value), 0);
  EXPECT_EQ(Take(value), big);
  EXPECT_EQ(VELReadVELEnvExp(path.c_str(), "REF", &value, 0), 0);
  EXPECT_EQ(Take(value), "<" + big + ">");
  const std::string log = Log("velenv");
  EXPECT_NE(log.find("Read Variable OK: BIG=" + big + "\n"), std::string::npos);
  EXPECT_NE(log.find("Read Variable OK: REF=<" + big + ">\n"), std::string::npos);
}

TEST_F(ReadVariable, AFailedAllocationIsAFailureNotANullSuccess) {
  for (bool exp : {false, true}) {
    VELInjectAllocationFailure(1);
    char* value = kUntouched;
    const int result = exp ? VELReadVELEnvExp(file_.c_str(), "PRDX_INSTALL", &value, 0)
                           : VELReadVELEnv(file_.c_str(), "PRDX_INSTALL", &value);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(value, nullptr);
  }
  const std::string log = Log("velenv");
  EXPECT_EQ(log.find("Read Variable OK"), std::string::npos) << log;
  EXPECT_NE(log.find(Header("PRDX_INSTALL", file_, false) + "ERROR: Unable to allocate 16 bytes "
                                                           "for the value of PRDX_INSTALL.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(Header("PRDX_INSTALL", file_, true) + "ERROR: Unable to allocate"),
            std::string::npos)
      << log;
  // The injected failure was used: the next read works again.
  char* value = nullptr;
  EXPECT_EQ(VELReadVELEnv(file_.c_str(), "PRDX_INSTALL", &value), 0);
  EXPECT_EQ(Take(value), "C:\\MORVANE\\PRDX");
}

}  // namespace
