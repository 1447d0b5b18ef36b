// The values that reach a shortcut's command line (the environment name and its storage
// directory) come back unchanged when the launcher's C runtime splits the arguments that the
// shortcut file holds: names with blanks and non-ASCII letters, directories with blanks,
// backslashes before a quote position and non-ASCII letters.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ReliabilityTest.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace kt4test {
namespace {

const int kShellFolders[] = {VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY,
                             VEL_CSIDL_COMMON_PROGRAMS, VEL_CSIDL_COMMON_DESKTOPDIRECTORY};

std::string Folder(int id) {
  VELUnicodeString path;
  int error = 0;
  if (VELSHGetFolderPathW(nullptr, id, nullptr, 0, path, error) != 0) return std::string();
  return path.ConvertToChar();
}

std::filesystem::path Fs(const std::string& s) { return std::u8string(s.begin(), s.end()); }

// Every shortcut file below the shell folders, by full path.
std::set<std::string> Shortcuts() {
  std::set<std::string> out;
  for (int id : kShellFolders) {
    const std::string folder = Folder(id);
    for (const std::string& rel : ListFiles(folder))
      if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".lnk") == 0)
        out.insert(Join(folder, rel));
  }
  return out;
}

std::vector<std::string> Split(const VELUnicodeString& line) {
  VELListValVELUnicodeString list;
  VELSplitCommandLine(line, list, 0);
  std::vector<std::string> out;
  for (int i = 1; i <= list.Size(); ++i) out.push_back(list[i].ConvertToChar());
  return out;
}

std::string Show(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "] ";
  return out;
}

class ShortcutCommandLines : public ReliabilityTest {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    com_ = VELCoInitialize(nullptr);
  }
  void TearDown() override {
    if (com_ == VEL_S_OK || com_ == VEL_S_FALSE) VELCoUninitialize();
    ReliabilityTest::TearDown();
  }
  // The shortcut files that the call made, each read back and then removed again (under Wine
  // the shell folders are the prefix's, shared by all tests).
  template <typename F>
  std::vector<std::pair<std::string, VELShellLinkInfo>> Made(F&& call) {
    const std::set<std::string> before = Shortcuts();
    call();
    std::vector<std::pair<std::string, VELShellLinkInfo>> out;
    for (const std::string& file : Shortcuts()) {
      if (before.count(file)) continue;
      VELShellLinkInfo info;
      EXPECT_EQ(VELReadShellLink(file.c_str(), info), 0) << file;
      out.emplace_back(file, info);
      std::error_code ec;
      std::filesystem::remove(Fs(file), ec);
    }
    return out;
  }
  VELHRESULT com_ = 0;
};

const char* const kNames[] = {"My Env", "Two  Blanks", "Ümlaut_Äpfel", "環境 ünd €", "-env"};

struct Directory {
  const char* given;
  const char* environmentShortcut;  // what the environment shortcut passes on
};

const Directory kDirectories[] = {
    {"C:\\Storage", "C:\\Storage"},
    {"C:\\With Blank\\Dir", "C:\\With Blank\\Dir"},
    // One trailing backslash is taken away by the environment shortcut, so that the launcher
    // does not read it as the end of the value; the tool shortcuts keep the directory whole.
    {"C:\\Ends\\", "C:\\Ends"},
    {"C:\\Ends Two\\\\", "C:\\Ends Two\\"},
    {"C:\\Blank End \\", "C:\\Blank End "},
    {"\\\\server\\share\\dir\\\\\\", "\\\\server\\share\\dir\\\\"},
    {"C:\\a\\\\b\\\\\\c", "C:\\a\\\\b\\\\\\c"},
    {"D:\\ü€\\中文 dir", "D:\\ü€\\中文 dir"},
    {"", ""},
};

TEST_F(ShortcutCommandLines, SplitBackToTheValuesWritten) {
  const std::string roots = SampleRoots(), os = Os();
  int checked = 0;
  for (const char* name : kNames) {
    for (const Directory& dir : kDirectories) {
      SCOPED_TRACE(std::string("name [") + name + "], directory [" + dir.given + "]");
      // The environment shortcut, on the desktop and in the start menu.
      const auto env = Made([&] {
        EXPECT_EQ(PXAInitEnvUser(VELUnicodeString(name), VELUnicodeString(roots.c_str()),
                                 VELUnicodeString(dir.given), VELUnicodeString("no"),
                                 VELUnicodeString(os.c_str()), VELUnicodeString("PRDXLOAD"), 0, 0,
                                 1, 1, 0, VELUnicodeString("PRDX")),
                  0);
      });
      EXPECT_EQ(env.size(), 2u);
      for (const auto& [file, info] : env) {
        const std::vector<std::string> expected = {
            "-run", "PRDXLOAD.EXE", "-env", name, "-direnv", dir.environmentShortcut, "-nowindow"};
        EXPECT_EQ(Split(info.arguments), expected)
            << file << ": " << info.arguments.ConvertToChar() << "\n  " << Show(Split(info.arguments));
        ++checked;
      }

      // The tool shortcuts: the tool's own executable or the launcher with "-run" and the tool,
      // then the environment, the directory as given, and the tool's options.
      const auto tools = Made([&] {
        VELUnicodeString e(name), paths(roots.c_str()), d(dir.given), option("tools"),
            o(os.c_str()), kenex("");
        EXPECT_EQ(VELInitEnvUser(e, paths, d, option, o, kenex, VELUnicodeString("PRDX"), 0, 1,
                                 1, 0),
                  0);
      });
      // Editor, Viewer 2 and Database Setup (Viewer only stands in when Viewer 2 is missing).
      EXPECT_EQ(tools.size(), 3u);
      for (const auto& [file, info] : tools) {
        std::vector<std::string> args = Split(info.arguments);
        SCOPED_TRACE(file + ": " + info.arguments.ConvertToChar() + "\n  " + Show(args));
        if (!args.empty() && args[0] == "-run") {
          ASSERT_GE(args.size(), 2u);
          EXPECT_EQ(args[1].rfind(".EXE"), args[1].size() - 4);
          args.erase(args.begin(), args.begin() + 2);
        }
        ASSERT_GE(args.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
                  (std::vector<std::string>{"-env", name, "-direnv", dir.given}));
        const std::vector<std::string> options(args.begin() + 4, args.end());
        const std::vector<std::vector<std::string>> known = {
            {}, {"-mode", "edit"}, {"-fast"}, {"-init"}};
        EXPECT_NE(std::find(known.begin(), known.end(), options), known.end())
            << Show(options);
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, static_cast<int>(std::size(kNames) * std::size(kDirectories)) * 5);
}

// The quoting written out: what VELQuoteArgument makes of each value, and the arguments the
// command line made of them gives back, as expected lists written here, read by the project's
// splitter and, in the Windows build, by CommandLineToArgvW as well.
std::vector<std::string> ReadBack(const std::string& line) {
  std::vector<std::string> out = Split(VELUnicodeString(line.c_str()));
#ifdef _WIN32
  int count = 0;
  const std::u16string wide = VELUtf8ToUtf16("x.exe" + line);
  wchar_t** argv = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(wide.c_str()), &count);
  std::vector<std::string> windows;
  for (int i = 1; argv && i < count; ++i)
    windows.push_back(VELUtf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(argv[i]))));
  LocalFree(argv);
  EXPECT_EQ(windows, out) << "CommandLineToArgvW reads [" << line << "] otherwise";
#endif
  return out;
}

TEST(CommandLineQuoting, FixedVectors) {
  struct Case {
    const char* value;
    int force;
    const char* quoted;
  } const cases[] = {
      {"C:\\Ends Two\\\\", 1, "\"C:\\Ends Two\\\\\\\\\""},  // two trailing backslashes
      {"C:\\x\\\\\\", 1, "\"C:\\x\\\\\\\\\\\\\""},           // three
      {"a\"b", 0, "\"a\\\"b\""},                            // a quote inside
      {"a\\\"b", 0, "\"a\\\\\\\"b\""},                      // a backslash before it
      {"a\tb", 0, "\"a\tb\""},                              // a tab
      {"", 0, "\"\""},                                      // an empty value
      {"C:\\a\\b", 0, "C:\\a\\b"},                          // backslashes before no quote
      {"plain", 0, "plain"},
      {"plain", 1, "\"plain\""},
  };
  std::string line;
  std::vector<std::string> values;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_STREQ(VELQuoteArgument(VELUnicodeString(c.value), c.force).ConvertToChar(), c.quoted);
    EXPECT_EQ(ReadBack(std::string(" ") + c.quoted), std::vector<std::string>{c.value});
    line += std::string(" ") + c.quoted;
    values.push_back(c.value);
  }
  EXPECT_EQ(ReadBack(line), values) << line;
}

TEST_F(ShortcutCommandLines, EnvironmentShortcutArgumentsAreWrittenAsExpected) {
  struct Case {
    const char* name;
    const char* directory;
    const char* arguments;                 // the shortcut's arguments, exactly
    std::vector<std::string> received;     // what the launcher's C runtime gives it
  } const cases[] = {
      // One trailing backslash is dropped; the one left is doubled before the closing quote.
      {"My Env", "C:\\Ends Two\\\\",
       " -run \"PRDXLOAD.EXE\" -env \"My Env\" -direnv \"C:\\Ends Two\\\\\" -nowindow ",
       {"-run", "PRDXLOAD.EXE", "-env", "My Env", "-direnv", "C:\\Ends Two\\", "-nowindow"}},
      {"-env", "\\\\server\\dir\\\\\\",
       " -run \"PRDXLOAD.EXE\" -env -env -direnv \"\\\\server\\dir\\\\\\\\\" -nowindow ",
       {"-run", "PRDXLOAD.EXE", "-env", "-env", "-direnv", "\\\\server\\dir\\\\", "-nowindow"}},
      {"Tab", "C:\\a\tb", " -run \"PRDXLOAD.EXE\" -env Tab -direnv \"C:\\a\tb\" -nowindow ",
       {"-run", "PRDXLOAD.EXE", "-env", "Tab", "-direnv", "C:\\a\tb", "-nowindow"}},
      {"Empty", "", " -run \"PRDXLOAD.EXE\" -env Empty -direnv \"\" -nowindow ",
       {"-run", "PRDXLOAD.EXE", "-env", "Empty", "-direnv", "", "-nowindow"}},
  };
  const std::string roots = SampleRoots(), os = Os();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " [" + c.directory + "]");
    const auto made = Made([&] {
      EXPECT_EQ(PXAInitEnvUser(VELUnicodeString(c.name), VELUnicodeString(roots.c_str()),
                               VELUnicodeString(c.directory), VELUnicodeString("no"),
                               VELUnicodeString(os.c_str()), VELUnicodeString("PRDXLOAD"), 0, 0, 1,
                               0, 0, VELUnicodeString("PRDX")),
                0);
    });
    ASSERT_EQ(made.size(), 1u);
    const std::string arguments = made[0].second.arguments.ConvertToChar();
    EXPECT_EQ(arguments, c.arguments);
    EXPECT_EQ(ReadBack(arguments), c.received);
  }
}

// Wine's shell-link object counts the terminating null in the length of each string it saves;
// the text read back ends at that null, so the arguments split as written.
TEST(ShellLinkStrings, EndAtACountedTerminatingNull) {
  std::string link(76, '\0');
  link[0] = 0x4C;
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  link.replace(4, 16, reinterpret_cast<const char*>(clsid), 16);
  link[20] = 0x20 | 0x80;  // HasArguments, IsUnicode
  const std::u16string arguments = u" -env \"My Env\" ";
  const std::u16string counted = arguments + u'\0';
  link.push_back(static_cast<char>(counted.size()));
  link.push_back('\0');
  for (char16_t c : counted) {
    link.push_back(static_cast<char>(c & 0xff));
    link.push_back(static_cast<char>(c >> 8));
  }
  link.append(4, '\0');  // terminal block
  VELShellLinkInfo info;
  ASSERT_EQ(VELParseShellLink(reinterpret_cast<const unsigned char*>(link.data()), link.size(),
                              info),
            0);
  EXPECT_EQ(info.arguments.View(), arguments);
  EXPECT_EQ(Split(info.arguments), (std::vector<std::string>{"-env", "My Env"}));
}

}  // namespace
}  // namespace kt4test
