// The suite's log: <VELLogPath>/<name>.log, one append per Write.
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

class SysLog : public kt4test::Sandbox {};

TEST_F(SysLog, NameBeforeAnySetLogFileNameIsKt4initenv) {
  std::string output;
  ASSERT_EQ(kt4test::Run(kt4test::ProgramPath("logwriter"), {"-", "1", "first"}, &output), 0);
  EXPECT_EQ(output.substr(0, output.find_first_of("\r\n")), "kt4initenv");
  const std::string log = Log("kt4initenv");
  EXPECT_EQ(log.rfind("<first 0:", 0), 0u) << log.substr(0, 80);
}

TEST_F(SysLog, EachWriteAppendsItsTextAsOneEntryThatEndsInALineBreak) {
  VELSysLog::SetLogFileName("unit-append");
  EXPECT_STREQ(VELSysLog::GetLogFileName().ConvertToChar(), "unit-append");
  EXPECT_EQ(std::string(VELSysLog::GetLogFilePath().ConvertToChar()),
            kt4test::Join(LogDir(), "unit-append.log"));
  // The text as it is; a line break after it unless it ends in one, so that consecutive
  // entries never run together on one line (the empty entry is an empty line).
  struct Case {
    const char* text;
    const char* logged;
  } cases[] = {
      {"\nfirst", "\nfirst\n"},
      {"", "\n"},
      {nullptr, ""},
      {"run on", "run on\n"},
      {"ends in a carriage return\r", "ends in a carriage return\r\n"},
      {"kept\n", "kept\n"},
      {"two\n\n", "two\n\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    VELSysLog::Write(c.text);
    expected += c.logged;
    EXPECT_EQ(Log("unit-append"), expected) << (c.text ? c.text : "null");
  }
  VELSysLog::Write(VELUnicodeString(" second \xC3\xA9"));
  expected += " second \xC3\xA9\n";
  EXPECT_EQ(Log("unit-append"), expected);
  // Another name, another file; the first one stays as it was.
  VELSysLog::SetLogFileName("unit-other");
  VELSysLog::Write("other");
  EXPECT_EQ(Log("unit-other"), "other\n");
  EXPECT_EQ(Log("unit-append"), expected);
}

TEST_F(SysLog, ALogNameNeverLeavesTheLogFolder) {
  VELSysLog::SetLogFileName("unit-kept");
  for (const char* bad : {"../escape", "sub/name", "sub\\name", "C:name", "..", ".", ""}) {
    VELSysLog::SetLogFileName(bad);
    EXPECT_STREQ(VELSysLog::GetLogFileName().ConvertToChar(), "unit-kept") << bad;
  }
  VELSysLog::SetLogFileName(nullptr);
  EXPECT_STREQ(VELSysLog::GetLogFileName().ConvertToChar(), "unit-kept");
  VELSysLog::Write("still here");
  EXPECT_EQ(Log("unit-kept"), "still here\n");
  EXPECT_FALSE(kt4test::Exists(Work("escape.log")));
}

TEST_F(SysLog, AMissingLogFolderIsCreated) {
  const std::string deep = Work("not/yet/there");
  kt4test::ScopedSetting setting("VELLogPath", deep.c_str());
  VELSysLog::SetLogFileName("unit-deep");
  VELSysLog::Write("entry");
  EXPECT_EQ(kt4test::ReadFile(kt4test::Join(deep, "unit-deep.log")), "entry\n");
}

TEST_F(SysLog, EntriesOfConcurrentProcessesNeverInterleave) {
  const int processes = 4, entries = 60;
  std::vector<std::thread> threads;
  std::vector<int> results(processes, -1);
  for (int p = 0; p < processes; ++p) {
    threads.emplace_back([&, p] {
      const std::string text(1, static_cast<char>('A' + p));
      results[p] = kt4test::Run(kt4test::ProgramPath("logwriter"),
                                {"unit-concurrent", std::to_string(entries), text}, nullptr);
    });
  }
  for (auto& t : threads) t.join();
  for (int r : results) ASSERT_EQ(r, 0);

  const std::string log = Log("unit-concurrent");
  std::map<std::string, int> seen;
  size_t pos = 0;
  int count = 0;
  while (pos < log.size()) {
    ASSERT_EQ(log[pos], '<') << "an entry does not start where the previous one ended, at " << pos;
    const size_t end = log.find(">\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string entry = log.substr(pos + 1, end - pos - 1);
    // An entry is made of its own letter only, apart from its number.
    const char letter = entry[0];
    const size_t colon = entry.find(':');
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(entry.find_first_not_of(letter, colon + 1), std::string::npos)
        << "entry of " << letter << " holds text of another process";
    ++seen[entry.substr(0, colon)];
    ++count;
    pos = end + 2;
  }
  EXPECT_EQ(count, processes * entries);
  EXPECT_EQ(seen.size(), static_cast<size_t>(processes * entries));
}

// A copy keeps the entries written while it lives, as they were given, from every thread, also
// when the log file cannot be written; copies alive at the same time each keep their own span.
TEST_F(SysLog, ACopyKeepsTheEntriesWrittenWhileItLives) {
  VELSysLog::SetLogFileName("unit-copy");
  VELSysLog::Write("before");
  std::vector<std::string> outer, inner;
  {
    VELLogCopy copy;
    VELSysLog::Write("\nfirst\n");
    {
      VELLogCopy nested;
      std::thread other([] { VELSysLog::Write(VELUnicodeString("from another thread")); });
      other.join();
      inner = nested.Entries();
    }
    VELSysLog::Write("");
    // A log folder that cannot be made (a file stands in its place) loses the entry, the copy
    // does not.
    kt4test::WriteFile(Work("not-a-folder"), "x");
    {
      kt4test::ScopedSetting setting("VELLogPath", Work("not-a-folder").c_str());
      VELSysLog::Write("unlogged");
    }
    outer = copy.Entries();
  }
  VELSysLog::Write("after");
  EXPECT_EQ(inner, (std::vector<std::string>{"from another thread"}));
  EXPECT_EQ(outer, (std::vector<std::string>{"\nfirst\n", "from another thread", "", "unlogged"}));
  EXPECT_EQ(Log("unit-copy"), "before\n\nfirst\nfrom another thread\n\nafter\n");
}

}  // namespace
