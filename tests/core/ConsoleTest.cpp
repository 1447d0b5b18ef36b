// VELConsoleWrite, VELConsoleLine, VELConsoleFlush and VELConsoleHold with the standard output
// and the standard error redirected to one file: the text arrives whole, as UTF-8, in the order
// it was written to the two streams, however the standard output is buffered.
#include <fcntl.h>

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#define KT4_DUP _dup
#define KT4_DUP2 _dup2
#define KT4_CLOSE _close
#else
#include <unistd.h>
#define KT4_DUP dup
#define KT4_DUP2 dup2
#define KT4_CLOSE close
#endif

#include <gtest/gtest.h>

#include <KT4GROUP.h>

#include "TestSupport.h"

namespace kt4test {
namespace {

// Points both standard streams at one file while it lives, and back on destruction.
class BothStreamsInto {
 public:
  explicit BothStreamsInto(const std::string& path) {
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = KT4_DUP(1);
    savedErr_ = KT4_DUP(2);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return;
    const int fd = fileno(file);
    ok_ = savedOut_ >= 0 && savedErr_ >= 0 && KT4_DUP2(fd, 1) >= 0 && KT4_DUP2(fd, 2) >= 0;
    std::fclose(file);
  }
  ~BothStreamsInto() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (savedOut_ >= 0) KT4_DUP2(savedOut_, 1), KT4_CLOSE(savedOut_);
    if (savedErr_ >= 0) KT4_DUP2(savedErr_, 2), KT4_CLOSE(savedErr_);
  }
  bool Ok() const { return ok_; }

 private:
  int savedOut_ = -1, savedErr_ = -1;
  bool ok_ = false;
};

std::string WithoutCarriageReturns(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out.push_back(c);
  return out;
}

TEST(Console, StandardOutputAndErrorInOneFileKeepTheirOrder) {
  TempDir dir;
  const std::string path = dir / "both.txt";
  // Enough lines that the standard output's buffer fills several times between the lines of the
  // standard error; letters of no single code page on both.
  std::string expected;
  for (int hold = 0; hold < 2; ++hold) {
    SCOPED_TRACE(hold ? "held" : "not held");
    expected.clear();
    {
      BothStreamsInto both(path);
      ASSERT_TRUE(both.Ok());
      VELConsoleHold(hold);
      for (int i = 0; i < 3000; ++i) {
        const std::string line = "out " + std::to_string(i) + " \xCE\xA9mega \xE6\x97\xA5";
        ASSERT_EQ(VELConsoleLine(VEL_STDOUT, line.c_str()), 0);
        expected += line + "\n";
        if (i % 250 == 0) {
          const std::string note = "err " + std::to_string(i) + " \xD0\x96";
          ASSERT_EQ(VELConsoleWrite(VEL_STDERR, note.data(), note.size()), 0);
          ASSERT_EQ(VELConsoleWrite(VEL_STDERR, "\n", 1), 0);
          expected += note + "\n";
        }
      }
      EXPECT_EQ(VELConsoleFlush(VEL_STDOUT), 0);
      VELConsoleHold(0);
    }
    // Windows: the runtime's text mode ends each line with a carriage return too.
    EXPECT_EQ(WithoutCarriageReturns(ReadFile(path)), expected);
  }
}

}  // namespace
}  // namespace kt4test
