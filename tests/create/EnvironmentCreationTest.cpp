// VELInitEnv: the registry part of an environment from the installation's descriptor file,
// read back through the core.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CreationFixture.h"
#include "ProcessHelpers.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace kt4test {
namespace {

const char* const kCannotCreate = "Cannot create environment file.";

class EnvironmentCreation : public CreationTest {
 protected:
  struct Call {
    std::string env;
    std::string paths;
    std::string storage = "C:\\Storage";
    std::string install = "";
    std::string os = "";
    std::string unused = "";
    std::string newOption = "";
    std::string type = "interractif";
    int messages = 1;
  };
  // Runs the creation; the installation paths as the call left them go to pathsAfter.
  int Create(const Call& c, std::string* pathsAfter = nullptr) {
    VELUnicodeString env(c.env.c_str()), paths(c.paths.c_str()), storage(c.storage.c_str()),
        install(c.install.c_str()), os(c.os.c_str()), unused(c.unused.c_str()),
        newOption(c.newOption.c_str()), type(c.type.c_str());
    int result = VELInitEnv(env, paths, storage, install, os, unused, newOption, type, c.messages);
    if (pathsAfter) *pathsAfter = paths.ConvertToChar();
    return result;
  }
  // A one-descriptor installation and a call that creates a fresh user environment from it.
  Call FromText(const std::string& text, const char* file = "FileTreeRegistryDescriptor") {
    Call c;
    c.env = NewEnv();
    c.paths = Installation(UniqueName("inst"), file, text);
    return c;
  }
  static std::string Os() {
    VELAdmMainEnv context;
    return context.GetOS();
  }
  static std::string SampleRoots() {
    return ExamplesPath("install/rootA") + ";" + ExamplesPath("install/rootB");
  }
};

// ---------------------------------------------------------------------------------------------
// The sample installation

TEST_F(EnvironmentCreation, SampleInstallationGivesEveryVariableInFileOrder) {
  Call c;
  c.env = NewEnv();
  c.paths = SampleRoots();
  c.os = Os();
  std::string after;
  ASSERT_EQ(Create(c, &after), 0);

  const std::string a = ExamplesPath("install/rootA") + "\\" + Os();
  const std::string b = ExamplesPath("install/rootB") + "\\" + Os();
  EXPECT_EQ(after, a + ";" + b) << "the caller's installation paths take the OS folder";

  const Entries stored = Stored(VEL_HKEY_CURRENT_USER, c.env);
  ASSERT_EQ(stored.size(), SampleEntries()) << "the environment entry and the distinct variables";
  // The environment entry first, then the variables in the order of their first entry.
  const char* firstNames[] = {"VEL_INSTALL_PATH", "VEL_CODE_PATH", "VEL_BIN_PATH", "PATH",
                              "VEL_LOAD_PATH", "VEL_LIBRARY_PATH"};
  if (!IsWindows()) {
    EXPECT_EQ(stored[0], (std::pair<std::string, std::string>(c.env, a + ";" + b)));
    for (size_t i = 0; i < std::size(firstNames); ++i)
      EXPECT_EQ(stored[i + 1].first, firstNames[i]);
    EXPECT_EQ(stored.back().first, "VEL_TRACE_LEVEL");
  }

  auto value = [&](const std::string& name) {
    const char* v = UserValue(c.env, name);
    return v ? std::string(v) : std::string("<none>");
  };
  EXPECT_EQ(value(c.env), a + ";" + b) << "the environment entry";
  // Path variables at several depths, the empty sub-path giving the installation paths.
  EXPECT_EQ(value("VEL_INSTALL_PATH"), a + ";" + b);
  EXPECT_EQ(value("VEL_BIN_PATH"), a + "\\code\\bin;" + b + "\\code\\bin");
  EXPECT_EQ(value("VEL_STEP_AP214_PATH"),
            a + "\\code\\plugins\\exporters\\step\\ap214;" + b + "\\code\\plugins\\exporters\\step\\ap214");
  // A repeated path variable: its path lists one after the other.
  EXPECT_EQ(value("VEL_LOAD_PATH"), a + "\\code\\bin;" + b + "\\code\\bin;" + a +
                                        "\\code\\productIC;" + b + "\\code\\productIC");
  // Reference variables, repeated ones joined, empty values left out of the join.
  EXPECT_EQ(value("VEL_RELEASE"), "Q7R19");
  EXPECT_EQ(value("VEL_USER_SETTINGS"), "%APPDATA%\\MORVANE\\Q7R19\\settings");
  EXPECT_EQ(value("VEL_STARTUP_OPTIONS"), "-nosplash -batch=off");
  EXPECT_EQ(value("VEL_LICENSE_SERVER"), "27000@licsrv01;27000@licsrv02");
  EXPECT_EQ(value("VEL_SEARCH_ORDER"), "startup;user");
  EXPECT_EQ(value("VEL_EMPTY_SETTING"), "");
  // The underscore spelling of the section is stored like the other one.
  EXPECT_EQ(value("VEL_HEAP_SIZE"), "2048");
  EXPECT_EQ(value("VEL_LEGACY_DIALOGS"), "off");

  EXPECT_TRUE(Stored(VEL_HKEY_LOCAL_MACHINE, c.env).empty());
  EXPECT_EQ(MarkerPending, 0);
}

TEST_F(EnvironmentCreation, ServerInstallationUsesItsOwnDescriptor) {
  Call c;
  c.env = NewEnv();
  c.paths = SampleRoots();
  c.os = Os();
  c.type = "server";
  ASSERT_EQ(Create(c), 0);
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, c.env).size(),
            SampleEntries("FileTreeRegistryDescriptorServer"));
  EXPECT_STREQ(UserValue(c.env, "VEL_SERVER_PORT"), "5555");
  EXPECT_STREQ(UserValue(c.env, "VEL_HEAP_SIZE"), "8192");
  EXPECT_EQ(UserValue(c.env, "VEL_GRAPHIC_PATH"), nullptr);
}

TEST_F(EnvironmentCreation, GlobalInstallationIsStoredInTheMachineScopeOnly) {
  Call c;
  c.env = NewEnv();
  c.paths = SampleRoots();
  c.os = Os();
  c.install = "yes";
  ASSERT_EQ(Create(c), 0);
  EXPECT_EQ(Stored(VEL_HKEY_LOCAL_MACHINE, c.env).size(), SampleEntries());
  EXPECT_TRUE(Stored(VEL_HKEY_CURRENT_USER, c.env).empty());
}

TEST_F(EnvironmentCreation, SecondCreationStoresAgainAndKeepsVariablesNoLongerListed) {
  Call c = FromText("\\Reference Variables\\A=\"1\"\n\\Reference Variables\\B=\"2\"\n");
  ASSERT_EQ(Create(c), 0);
  WriteFile(Join(Join(Join(c.paths, "reffiles"), "registry"), "FileTreeRegistryDescriptor"),
            "\\Reference Variables\\A=\"3\"\n");
  ASSERT_EQ(Create(c), 0);
  EXPECT_EQ(Comparable(Stored(VEL_HKEY_CURRENT_USER, c.env)),
            Comparable(Entries{{c.env, c.paths}, {"A", "3"}, {"B", "2"}}));
}

// The registry itself holds what the core reads back: reg.exe lists every value of the key, a
// REG_SZ each, in both scopes.
TEST_F(EnvironmentCreation, CreatedEnvironmentIsInTheRegistryAsReadByRegExe) {
  if (!IsWindows()) GTEST_SKIP() << "the registry of Windows (reg.exe)";
  const char* systemRoot = std::getenv("SystemRoot");
  ASSERT_NE(systemRoot, nullptr);
  const std::string reg = std::string(systemRoot) + "\\system32\\reg.exe";
  struct Case {
    const char* install;
    VELRootKey root;
    const char* hive;
  } cases[] = {{"", VEL_HKEY_CURRENT_USER, "HKCU"}, {"yes", VEL_HKEY_LOCAL_MACHINE, "HKLM"}};
  for (const Case& k : cases) {
    Call c;
    c.env = NewEnv();
    c.paths = SampleRoots();
    c.os = Os();
    c.install = k.install;
    ASSERT_EQ(Create(c), 0) << k.hive;
    std::string output;
    ASSERT_EQ(kt4test::Run(reg, {"query", std::string(k.hive) + "\\" + EnvKey(c.env), "/reg:64"}, &output), 0)
        << output;
    // Lines of the form "    <name>    REG_SZ    <data>".
    Entries listed;
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      std::string line = output.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t type = line.find("    REG_SZ");
      if (type == std::string::npos) {
        EXPECT_EQ(line.find("REG_"), std::string::npos) << "a value of another type: " << line;
        continue;
      }
      // An empty value may end the line after its type.
      listed.emplace_back(line.substr(4, type - 4),
                          line.size() > type + 14 ? line.substr(type + 14) : std::string());
    }
    const Entries stored = Stored(k.root, c.env);
    EXPECT_EQ(stored.size(), SampleEntries()) << k.hive;
    EXPECT_EQ(Comparable(listed), Comparable(stored)) << output;
  }
}

// ---------------------------------------------------------------------------------------------
// The descriptor format

TEST_F(EnvironmentCreation, LineEndsWithCarriageReturnParseLikeLineFeeds) {
  const std::string lf =
      "\\FileTree\\code\\bin\\BIN=\"\"\n\\Reference Variables\\MODE=\"on\"\n"
      "\\FileTree\\TOP=\"ignored\"\n\\Reference Variables\\LAST=\"x\"";
  std::string crlf;
  for (char ch : lf) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  Call withLf = FromText(lf), withCrLf = FromText(crlf);
  ASSERT_EQ(Create(withLf), 0);
  ASSERT_EQ(Create(withCrLf), 0);
  // The two descriptors lie in two installation folders: compare with the folder as "@".
  auto stored = [this](const Call& c) {
    Entries entries = Stored(VEL_HKEY_CURRENT_USER, c.env);
    for (auto& [name, data] : entries) {
      for (size_t at = data.find(c.paths); at != std::string::npos; at = data.find(c.paths))
        data.replace(at, c.paths.size(), "@");
      if (name == c.env) name = "<environment>";
    }
    return entries;
  };
  const Entries expected{{"<environment>", "@"},
                         {"BIN", "@\\code\\bin"},
                         {"MODE", "on"},
                         {"TOP", "@"},
                         {"LAST", "x"}};
  EXPECT_EQ(Comparable(stored(withLf)), Comparable(expected));
  EXPECT_EQ(Comparable(stored(withCrLf)), Comparable(expected));
}

TEST_F(EnvironmentCreation, RepeatedVariablesAreJoined) {
  struct Case {
    std::string text;
    std::string name;
    std::string expected;  // with @ for the installation folder
  } cases[] = {
      {"\\Reference Variables\\V=\"a\"\n\\Reference Variables\\V=\"b\"\n", "V", "a;b"},
      {"\\Reference Variables\\V=\"a\"\n\\Reference Variables\\V=\"\"\n", "V", "a"},
      {"\\Reference Variables\\V=\"\"\n\\Reference Variables\\V=\"b\"\n", "V", ";b"},
      {"\\FileTree\\x\\P=\"\"\n\\FileTree\\y\\P=\"\"\n", "P", "@\\x;@\\y"},
      // Each FileTree entry in its place, the root itself for an entry without a sub-path.
      {"\\FileTree\\P=\"\"\n\\FileTree\\x\\P=\"\"\n\\Reference Variables\\P=\"v\"\n"
       "\\FileTree\\y\\z\\P=\"\"\n",
       "P", "@;@\\x;;@\\y\\z"},
      // A reference variable stores its values: the FileTree entries after it add no path.
      {"\\Reference Variables\\R=\"v\"\n\\FileTree\\x\\R=\"w\"\n", "R", "v;w"},
      // The type is that of the first entry; the later one adds its (empty) path list.
      {"\\FileTree\\x\\P=\"\"\n\\Reference Variables\\P=\"v\"\n", "P", "@\\x;"},
      // Names are compared exactly: another case is another variable, not joined to the first.
      // The registry then holds one value (its names ignore case) with the data written last.
      {"\\Reference Variables\\V=\"a\"\n\\Reference Variables\\v=\"b\"\n", "v", "b"},
      // A sub-path that ends with ";" loses it, as the path-list helper drops one final ";".
      {"\\FileTree\\x;\\P=\"\"\n", "P", "@\\x"},
  };
  for (const Case& c : cases) {
    Call call = FromText(c.text);
    ASSERT_EQ(Create(call), 0) << c.text;
    std::string expected = c.expected;
    for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@'))
      expected.replace(at, 1, call.paths);
    const char* v = UserValue(call.env, c.name);
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(std::string(v), expected) << c.text;
  }
}

TEST_F(EnvironmentCreation, ValueMayHoldEqualSignsAndBackslashesAndTextBeforeTheQuoteIsIgnored) {
  Call c = FromText("\\Reference Variables\\V= ignored \"a=b\\c\"\n");
  ASSERT_EQ(Create(c), 0);
  EXPECT_STREQ(UserValue(c.env, "V"), "a=b\\c");
}

TEST_F(EnvironmentCreation, NonAsciiNamesAndValuesRoundTrip) {
  Call c = FromText("\\Reference Variables\\VEL_NAMÉ=\"Müller Ωμέγα\"\n");
  ASSERT_EQ(Create(c), 0);
  EXPECT_STREQ(UserValue(c.env, "VEL_NAMÉ"), "Müller Ωμέγα");
}

TEST_F(EnvironmentCreation, EntryMarksAreFoundWhereverTheyFallInTheText) {
  // Names, sub-paths and values of every length from 1 to 24 put the marks of the entries ("=",
  // the quotes, the backslashes) at every place relative to one another and to the text's start.
  struct Expected {
    std::string name;
    std::string value;  // with @ for the installation folder
  };
  std::vector<Expected> expected;
  std::string text;
  for (size_t n = 1; n <= 24; ++n) {
    const std::string reference = "R" + std::to_string(n) + std::string(n, 'r');
    const std::string value(n, 'v');
    text += "\\Reference Variables\\" + reference + "=\"" + value + "\"\n";
    expected.push_back({reference, value});
    const std::string path = "P" + std::to_string(n) + std::string(n, 'p');
    std::string sub;
    for (size_t k = 0; k <= n % 5; ++k) sub += "\\" + std::string(n + k, 's');
    text += "\\FileTree" + sub + "\\" + path + "=\"\"\n";
    expected.push_back({path, "@" + sub});
  }
  Call call = FromText(text);
  ASSERT_EQ(Create(call), 0);
  for (Expected& e : expected) {
    if (e.value[0] == '@') e.value.replace(0, 1, call.paths);
    const char* v = UserValue(call.env, e.name);
    ASSERT_NE(v, nullptr) << e.name;
    EXPECT_EQ(std::string(v), e.value) << e.name;
  }
}

TEST_F(EnvironmentCreation, DescriptorWithoutEntriesStoresNothing) {
  for (const char* text : {"no entry at all\n", "\\FileTree\\A \"no equal sign\"", "x"}) {
    Call c = FromText(text);
    MarkerPending = 0;
    EXPECT_EQ(Create(c), 0) << text;
    EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(c.env).c_str()).IsOpen()) << text;
    EXPECT_EQ(MarkerPending, 1) << "the environment entry goes with the first variable only";
  }
}

TEST_F(EnvironmentCreation, OnlyTheFirstBytesOfALargeDescriptorAreRead) {
  // Entries of 50 bytes; the one that starts at byte 409,600 and all after it are not seen.
  std::string text;
  int count = 0;
  while (text.size() < 500000) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "\\Reference Variables\\V%07d=\"%017d\"\n", count, count);
    text += entry;
    ++count;
  }
  ASSERT_EQ(text.size() % 50, 0u);
  Call c = FromText(text);
  ASSERT_EQ(Create(c), 0);
  const int seen = 409600 / 50;  // 8192 whole entries
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, c.env).size(), static_cast<size_t>(seen) + 1);
  char name[16];
  std::snprintf(name, sizeof name, "V%07d", seen - 1);
  EXPECT_NE(UserValue(c.env, name), nullptr);
  std::snprintf(name, sizeof name, "V%07d", seen);
  EXPECT_EQ(UserValue(c.env, name), nullptr);
}

TEST_F(EnvironmentCreation, TextEndsAtTheFirstZeroByte) {
  std::string text = "\\Reference Variables\\A=\"1\"\n";
  text += '\0';
  text += "\\Reference Variables\\B=\"2\"\n";
  Call c = FromText(text);
  ASSERT_EQ(Create(c), 0);
  EXPECT_STREQ(UserValue(c.env, "A"), "1");
  EXPECT_EQ(UserValue(c.env, "B"), nullptr);
}

TEST_F(EnvironmentCreation, FileOfZeroBytesHoldsNoEntry) {
  // Zero bytes only, or at the head of the file: the text is empty, so nothing is stored.
  std::string zeros(4096, '\0');
  std::string leading = std::string(1, '\0') + "\\Reference Variables\\A=\"1\"\n";
  std::string afterEqual = "\\Reference Variables\\A=";
  afterEqual += '\0';
  afterEqual += "\"1\"\n";
  for (const std::string& text : {zeros, leading, afterEqual}) {
    Call c = FromText(text);
    EXPECT_EQ(Create(c), 0) << text.size();
    EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(c.env).c_str()).IsOpen()) << text.size();
  }
}

TEST_F(EnvironmentCreation, EveryRepeatFindsItsVariableAmongMany) {
  // Thousands of names, each named again after all of them: every later entry must reach the
  // variable of its first one, however far back that was.
  const int count = 6000;
  std::string text;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < count; ++i) {
      text += "\\Reference Variables\\VAR" + std::to_string(i) + "=\"" +
              std::to_string(round) + "\"\n";
    }
  }
  Call c = FromText(text);
  ASSERT_EQ(Create(c), 0);
  const Entries stored = Stored(VEL_HKEY_CURRENT_USER, c.env);
  ASSERT_EQ(stored.size(), static_cast<size_t>(count) + 1);
  size_t joined = 0;
  for (const auto& [name, data] : stored) joined += name != c.env && data == "0;1";
  EXPECT_EQ(joined, static_cast<size_t>(count));
}

// ---------------------------------------------------------------------------------------------
// Descriptor failures: reported, nothing stored

TEST_F(EnvironmentCreation, UndefinedSectionAfterValidEntriesStoresNothing) {
  Call c = FromText("\\FileTree\\bin\\BIN=\"\"\n\\Reference Variables\\MODE=\"on\"\n"
                    "\\Bogus\\sub\\NAME=\"value\"\n\\Reference Variables\\LATER=\"x\"\n");
  const std::string file =
      Join(Join(Join(c.paths, "reffiles"), "registry"), "FileTreeRegistryDescriptor");
  Capture();
  EXPECT_EQ(Create(c), 1);
  const std::string out = Captured();
  const std::string message =
      "Undefined Variable Type.\n\nVariable         : NAME\nVariable Type: Bogus\nVariable Data : "
      "value\nVariable Path : \nData File         : ";
  EXPECT_EQ(out.substr(0, message.size()), message) << out;
  EXPECT_NE(out.find("FileTreeRegistryDescriptor"), std::string::npos) << out;
  EXPECT_NE(CurrentLog().find("Undefined Variable Type."), std::string::npos);
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(c.env).c_str()).IsOpen());
}

TEST_F(EnvironmentCreation, BlankLineMakesTheNextKeyBeginWithALineEnd) {
  // After a carriage return and a line feed the parser skips no further, so the blank line's
  // line end begins the next key and its section is not recognised.
  Call c = FromText("\\Reference Variables\\A=\"1\"\r\n\r\n\\Reference Variables\\B=\"2\"\r\n");
  Capture();
  EXPECT_EQ(Create(c), 1);
  const std::string out = Captured();
  EXPECT_NE(out.find("Variable Type: \n\n"), std::string::npos) << out;
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(c.env).c_str()).IsOpen());
}

TEST_F(EnvironmentCreation, MalformedEntriesNeitherLoopNorReadOutsideTheText) {
  struct Case {
    const char* text;
    int expected;
    const char* storedName;  // a variable that must be there afterwards, or null
  } cases[] = {
      // An "=" without two quotes after it ends the descriptor; the entries before it stay.
      {"\\Reference Variables\\A=\"1\"\n\\Reference Variables\\B=", 0, "A"},
      {"\\Reference Variables\\A=\"1\"\n\\Reference Variables\\B=\"unterminated", 0, "A"},
      {"=", 0, nullptr},
      {"==\"", 0, nullptr},
      // Keys without a backslash after their first character name no variable.
      {"\\FileTree=\"x\"\n", 1, nullptr},
      {"\\Reference Variables=\"x\"\n", 1, nullptr},
      {"=\"x\"", 1, nullptr},
      {"\\=\"x\"", 1, nullptr},
      {"X=\"x\"", 1, nullptr},
      {"\"\"=\"\"\"", 1, nullptr},
  };
  for (const Case& c : cases) {
    Call call = FromText(c.text);
    Capture();
    EXPECT_EQ(Create(call), c.expected) << c.text;
    const std::string out = Captured();
    if (c.expected == 1) {
      EXPECT_NE(out.find("Undefined Variable Type."), std::string::npos) << c.text;
    }
    if (c.storedName) {
      EXPECT_NE(UserValue(call.env, c.storedName), nullptr) << c.text;
    }
  }
}

TEST_F(EnvironmentCreation, NoiseOfTheWholeReadLimitGivesWhatTheFormatSays) {
  // Bytes weighted towards the characters the parser looks for (no zero byte, so that the whole
  // read limit is text), and bytes of every value.
  const char alphabet[] = "=\"\\\r\nFileTreReferncVabls_ x\x01\xff\xc3\xa9";
  std::set<int> kinds;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::mt19937 random(seed);
    std::string noise(409600, ' ');
    for (char& ch : noise) {
      ch = (seed == 4) ? static_cast<char>(random() & 0xff)
                       : alphabet[random() % (sizeof alphabet - 1)];
    }
    if (seed == 3) {
      for (size_t i = 0; i + 1 < noise.size(); i += 2) noise[i] = '=';  // "=" all over
    }
    if (seed >= 5) {
      // Entries of the right form made of the noise: its bytes as the values (seed 5), or as
      // the names (seed 6), without the marks that would end them.
      std::string text;
      for (size_t i = 0; text.size() < noise.size(); i += 24) {
        std::string part = noise.substr(i % (noise.size() - 24), 24);
        for (char& ch : part)
          if (ch == '"' || ch == '=' || ch == '\\') ch = '_';
        text += seed == 5 ? "\\Reference Variables\\N" + std::to_string(i % 4099) + "=\"" + part +
                                "\"\n"
                          : "\\Reference Variables\\" + part + "=\"v\"\n";
      }
      noise = text;
    }
    const Outcome expected = ExpectedOutcome(noise);
    kinds.insert(expected.kind);
    Call c = FromText(noise);
    c.messages = 0;
    const std::string logBefore = CurrentLog();
    const int result = Create(c);
    const std::string logged = CurrentLog().substr(logBefore.size());
    SCOPED_TRACE("seed " + std::to_string(seed) + ", variables " +
                 std::to_string(expected.names.size()));
    EXPECT_EQ(result, expected.kind == Outcome::kStored ? 0 : 1);
    EXPECT_EQ(logged.find("Undefined Variable Type.") != std::string::npos,
              expected.kind == Outcome::kUndefinedSection)
        << logged.substr(0, 300);
    EXPECT_EQ(logged.find("The variable name \"") != std::string::npos,
              expected.kind == Outcome::kRefusedName)
        << logged.substr(0, 300);
    EXPECT_EQ(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(c.env).c_str()).IsOpen() != 0,
              expected.kind == Outcome::kStored && !expected.names.empty());
    if (expected.kind != Outcome::kStored) continue;
    for (const std::u16string& name : expected.names)
      EXPECT_NE(UserValue(c.env, VELUtf16ToUtf8(name)), nullptr) << VELUtf16ToUtf8(name);
  }
  EXPECT_EQ(kinds.size(), 3u) << "the texts do not reach every outcome";
}

TEST_F(EnvironmentCreation, VariableNamesAreRegistryValueNamesNotFileNames) {
  // A variable name only has to stay inside the environment's key: what a file name may not
  // hold is taken. The empty name, control characters and names that are not faithful text are
  // refused, with a message that names the variable, its line and the file, and nothing stored.
  struct Case {
    std::string name;
    bool stored;
  } cases[] = {
      {"VEL:X", true},  {"COM1", true}, {"a*b", true},         {"..", true},
      {"a/b", true},    {"a|b", true},  {"x.", true},          {"<a> \"?\"", true},
      {"", false},      {"a\tb", false}, {"a\x01" "b", false}, {"\xEF\xBF\xBD", false},
      // The registry's longest value name, and one past it.
      {std::string(16383, 'L'), true}, {std::string(16384, 'L'), false},
  };
  for (const Case& k : cases) {
    Call c = FromText("\\Reference Variables\\OK=\"1\"\n\\Reference Variables\\" + k.name +
                      "=\"x\"\n");
    const std::string file =
        Join(Join(Join(c.paths, "reffiles"), "registry"), "FileTreeRegistryDescriptor");
    Capture();
    const int result = Create(c);
    const std::string out = Captured();
    if (k.stored) {
      EXPECT_EQ(result, 0) << k.name.size() << "\n" << out.substr(0, 2000);
      const char* v = UserValue(c.env, k.name);
      EXPECT_STREQ(v ? v : "<none>", "x") << k.name.size();
      continue;
    }
    EXPECT_EQ(result, 1) << k.name.size();
    EXPECT_NE(out.find("The variable name \"" + k.name + "\" on line 2 of " + file), std::string::npos)
        << out;
    EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(c.env).c_str()).IsOpen()) << k.name;
  }
}

TEST_F(EnvironmentCreation, TheRefusedNamesLineCountsEveryKindOfLineEnd) {
  // The refused entry is the fourth of the file whichever line ends the file uses; a FileTree
  // entry without a name after its sub-path has the empty name.
  for (const char* end : {"\n", "\r\n", "\r"}) {
    std::string text;
    for (const char* entry : {"\\Reference Variables\\A=\"1\"", "\\FileTree\\B=\"\"",
                              "\\Reference Variables\\C=\"3\"", "\\FileTree\\bin\\=\"\""})
      text += std::string(entry) + end;
    Call c = FromText(text);
    Capture();
    EXPECT_EQ(Create(c), 1);
    const std::string out = Captured();
    EXPECT_NE(out.find("The variable name \"\" on line 4 of "), std::string::npos) << out;
    EXPECT_NE(CurrentLog().find("The variable name \"\" on line 4 of "), std::string::npos);
  }
}

TEST_F(EnvironmentCreation, ADescriptorThatIsNotUtf8IsReadInTheWindowsCodePage) {
  struct Case {
    std::string value;     // as written in the file
    std::string stored;    // as UTF-8
    bool noted;            // the log says the file was not UTF-8
  } cases[] = {
      {"M\xFCller \x80 \x9C", "M\xC3\xBCller \xE2\x82\xAC \xC5\x93", true},
      {"M\xC3\xBCller", "M\xC3\xBCller", false},
      {"plain", "plain", false},
  };
  for (const Case& k : cases) {
    Call c = FromText("\\Reference Variables\\V=\"" + k.value + "\"\n");
    const std::string logBefore = CurrentLog();
    ASSERT_EQ(Create(c), 0) << k.value;
    const char* v = UserValue(c.env, "V");
    EXPECT_STREQ(v ? v : "<none>", k.stored.c_str()) << k.value;
    const std::string logged = CurrentLog().substr(logBefore.size());
    EXPECT_EQ(logged.find("is not UTF-8 text: it is read in the Windows-1252 code page.") !=
                  std::string::npos,
              k.noted)
        << logged;
  }
}

TEST_F(EnvironmentCreation, EmptyDescriptorCannotBeRead) {
  Call c = FromText("");
  const std::string file =
      Join(Join(Join(c.paths, "reffiles"), "registry"), "FileTreeRegistryDescriptor");
  Capture();
  EXPECT_EQ(Create(c), 1);
  const std::string out = Captured();
  EXPECT_NE(out.find("Can Not Read File: "), std::string::npos) << out;
  EXPECT_NE(out.find("FileTreeRegistryDescriptor.\n"), std::string::npos) << out;
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(c.env).c_str()).IsOpen());
}

TEST_F(EnvironmentCreation, DescriptorThatCannotBeOpenedIsReported) {
  Call c = FromText("\\Reference Variables\\A=\"1\"\n");
  const std::string file =
      Join(Join(Join(c.paths, "reffiles"), "registry"), "FileTreeRegistryDescriptor");
  int result = -1;
  std::string out;
#ifdef _WIN32
  // A file held open without any sharing cannot be opened a second time.
  const std::u16string wide = VELUtf8ToUtf16(file);
  HANDLE held = ::CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ, 0,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Capture();
  result = Create(c);
  out = Captured();
  ::CloseHandle(held);
#else
  ::chmod(file.c_str(), 0);
  if (RunningAsRoot()) {
    // Root reads any file, so the unreadable file is tried by an unprivileged process.
    ChildResult child = RunUnprivileged([&] { return Create(c); });
    ASSERT_TRUE(child.exited);
    result = child.status;
    out = child.output;
  } else {
    Capture();
    result = Create(c);
    out = Captured();
  }
#endif
  EXPECT_EQ(result, 1);
  EXPECT_NE(out.find("Can Not Open File: " + file), std::string::npos) << out;
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(c.env).c_str()).IsOpen());
}

// ---------------------------------------------------------------------------------------------
// Arguments and lookup

TEST_F(EnvironmentCreation, EmptyArgumentsAreReportedAndTheSwitchIsTakenAllTheSame) {
  struct Case {
    std::string env;
    std::string paths;
    int messages;
    std::string expected;
  } cases[] = {
      {"", "C:\\A", 1, "Argument list not properly set\nConcatenation: C:\\A\nConcatName: \n"},
      {"ENV", "", 1, "Argument list not properly set\nConcatenation: \nConcatName: ENV\n"},
      {"", "C:\\A", 0, ""},
  };
  for (const Case& c : cases) {
    Call call;
    call.env = c.env;
    call.paths = c.paths;
    call.messages = c.messages;
    PrintMessages = 7;
    Capture();
    EXPECT_EQ(Create(call), 1);
    EXPECT_EQ(Captured(), c.expected);
    EXPECT_EQ(PrintMessages, c.messages);
  }
  EXPECT_NE(CurrentLog().find("Argument list not properly set"), std::string::npos);
}

TEST_F(EnvironmentCreation, CatalogFolderOfTheSettingIsKeptForLaterCalls) {
  const std::string dir = Work("catalog");
  WriteFile(Join(dir, "VELAdministration.msg"), "ErrMessage3.Text=From the setting: %1 | %2\n");
  Call call;
  call.paths = "C:\\A";
  {
    ScopedSetting setting("VELAdmCatalogPath", dir.c_str());
    Capture();
    EXPECT_EQ(Create(call), 1);
    EXPECT_EQ(Captured(), "From the setting: C:\\A | \n");
  }
  // The setting is gone; the folder it named is still the one the messages come from.
  Capture();
  EXPECT_EQ(Create(call), 1);
  EXPECT_EQ(Captured(), "From the setting: C:\\A | \n");
  // A later setting replaces it (the catalogs installed with the library, for the tests after).
  const std::string installed = SourcePath("data/catalogs");
  ScopedSetting setting("VELAdmCatalogPath", installed.c_str());
  Capture();
  EXPECT_EQ(Create(call), 1);
  EXPECT_EQ(Captured(), "Argument list not properly set\nConcatenation: C:\\A\nConcatName: \n");
}

TEST_F(EnvironmentCreation, RefusedEnvironmentNamesAreArgumentErrors) {
  const std::string refused[] = {"..", "a\\b", "..\\..\\Evil", "a/b", "CON", "AUX.txt", "x:y",
                                 "a*b", "end.", std::string(256, 'n')};
  for (const std::string& env : refused) {
    Call c;
    c.env = env;
    c.paths = SampleRoots();
    c.os = Os();
    Capture();
    EXPECT_EQ(Create(c), 1) << env;
    const std::string out = Captured();
    EXPECT_EQ(out.rfind("Argument list not properly set\nConcatenation: ", 0), 0u) << out;
    EXPECT_NE(out.find(std::string("ConcatName: ") + env), std::string::npos) << out;
  }
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\Evil").IsOpen());
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\VELVariables\\a").IsOpen());
}

TEST_F(EnvironmentCreation, MissingServerDescriptorNamesTheFileOfTheSystemFamily) {
  Call c = FromText("\\Reference Variables\\A=\"1\"\n");  // the interactive file only
  c.type = "server";
  Capture();
  EXPECT_EQ(Create(c), 1);
  const std::string out = Captured();
  const std::string search = c.paths;
  EXPECT_EQ(out, "\nRegistry Descriptor File not found.\n"
                 " Can Not Find File: reffiles\\registry\\FileTreeRegistryDescriptor \n"
                 "File was search in: " + search + "\n");
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(c.env).c_str()).IsOpen());
}

TEST_F(EnvironmentCreation, MissingDescriptorOnTheOtherSystemFamilies) {
  struct Case {
    int platform;
    int expected;
    std::string output;  // after the lines of the lookup
  } cases[] = {
      {1, 1, " Can Not Find File: reffiles\\registry\\FileTreeRegWinDescriptor \nFile was search in: @\n"},
      {3, 4, "Operating system is not Windows NT or Windows 98\n"},
      // Without an answer from the version query the message names the file looked for.
      {-1, 1, " Can Not Find File: reffiles\\registry\\FileTreeRegistryDescriptorServer \nFile was search in: @\n"},
  };
  for (const Case& c : cases) {
    Call call;
    call.env = NewEnv();
    call.paths = Work("nothing");
    call.os = "win64";
    call.type = "server";
    VELOverrideVersionPlatform(c.platform);
    Capture();
    const int result = Create(call);
    const std::string out = Captured();
    VELOverrideVersionPlatform(0);
    EXPECT_EQ(result, c.expected) << c.platform;
    std::string expected = c.output;
    if (size_t at = expected.find('@'); at != std::string::npos)
      expected.replace(at, 1, call.paths + "\\win64");
    EXPECT_EQ(out, "\nRegistry Descriptor File not found.\n" + expected) << c.platform;
  }
  EXPECT_NE(CurrentLog().find("Operating system is not Windows NT or Windows 98"),
            std::string::npos);
}

TEST_F(EnvironmentCreation, UnusedArgumentHasNoEffect) {
  Call c = FromText("\\Reference Variables\\A=\"1\"\n");
  c.unused = "anything;\\..\\at all";
  ASSERT_EQ(Create(c), 0);
  EXPECT_EQ(Comparable(Stored(VEL_HKEY_CURRENT_USER, c.env)),
            Comparable(Entries{{c.env, c.paths}, {"A", "1"}}));
}

// ---------------------------------------------------------------------------------------------
// An existing environment

TEST_F(EnvironmentCreation, ExistingEnvironmentIsKeptWhenAskedTo) {
  Call c;
  c.env = NewEnv();
  c.paths = SampleRoots();
  c.os = Os();
  ASSERT_EQ(Create(c), 0);
  const Entries before = Stored(VEL_HKEY_CURRENT_USER, c.env);
  ASSERT_TRUE(MVPutEnv((EnvKey(c.env) + "\\VEL_RELEASE").c_str(), "changed by hand"));

  c.newOption = "no";
  c.type = "server";  // would store other variables
  std::string after;
  Capture();
  EXPECT_EQ(Create(c, &after), 10);
  EXPECT_EQ(Captured(), "");
  EXPECT_EQ(after, ExamplesPath("install/rootA") + "\\" + Os() + ";" +
                       ExamplesPath("install/rootB") + "\\" + Os());
  const Entries now = Stored(VEL_HKEY_CURRENT_USER, c.env);
  EXPECT_EQ(now.size(), before.size());
  EXPECT_STREQ(UserValue(c.env, "VEL_RELEASE"), "changed by hand");
  EXPECT_EQ(UserValue(c.env, "VEL_SERVER_PORT"), nullptr);
}

TEST_F(EnvironmentCreation, NewOptionNoCreatesAnEnvironmentThatDoesNotExist) {
  Call c = FromText("\\Reference Variables\\A=\"1\"\n");
  c.newOption = "no";
  ASSERT_EQ(Create(c), 0);
  EXPECT_STREQ(UserValue(c.env, "A"), "1");
}

// ---------------------------------------------------------------------------------------------
// Entries that cannot be stored

TEST_F(EnvironmentCreation, GlobalCreationWithoutAdministratorRightsFailsAndStoresNothing) {
  if (!CanRunUnprivileged()) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  // An existing global environment, made by the administrator.
  Call c;
  c.env = NewEnv();
  c.paths = SampleRoots();
  c.os = Os();
  c.install = "yes";
  ASSERT_EQ(Create(c), 0);
  const Entries before = Stored(VEL_HKEY_LOCAL_MACHINE, c.env);
  ASSERT_EQ(before.size(), SampleEntries());

  Call fresh = c;
  fresh.env = NewEnv();
  for (const Call& attempt : {c, fresh}) {
    Call server = attempt;
    server.type = "server";
    ChildResult child = RunUnprivileged([&] { return Create(server); });
    ASSERT_TRUE(child.exited) << child.status;
    EXPECT_EQ(child.status, 1) << child.output;
    // The message, then the store's reason: it names the machine store and that it needs an
    // administrator.
    EXPECT_EQ(child.output, std::string(kCannotCreate) + "\n" +
                                RefusedRegistryChange(MachineRoot(), "create", EnvKey(attempt.env)));
  }
  EXPECT_EQ(Stored(VEL_HKEY_LOCAL_MACHINE, c.env), before);
  EXPECT_FALSE(VELRegistry(VEL_HKEY_LOCAL_MACHINE, EnvKey(fresh.env).c_str()).IsOpen());
}

TEST_F(EnvironmentCreation, KilledCreationLeavesAllOrNothing) {
  // A large descriptor, so that the creation takes a while; a tool process that makes it is
  // killed at points spread over the time a whole creation takes. Every outcome is either the
  // whole environment or none of it, and the environment can be made after any of them. (Under
  // Wine a quarter of the size: every registry call there is a round trip to the Wine server.)
  const size_t size = IsWindows() ? 100000 : 400000;
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "\\FileTree\\code\\bin\\V" + std::to_string(i) + "=\"\"\n";
  const std::string paths = FromText(text).paths;
  auto create = [&](const std::string& env) {
    return std::vector<std::string>{"create", env, paths, "", ""};
  };
  const std::string probe = NewEnv();
  const auto begin = std::chrono::steady_clock::now();
  int status = -1;
  WorkerProcess(create(probe)).Wait(&status);
  const long full = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - begin)
                                          .count());
  ASSERT_EQ(status, 0);
  // The values by name, the environment's own entry (named after it) as "<entry>".
  auto values = [&](const std::string& env) {
    std::map<std::string, std::string> out;
    for (const auto& [name, data] : Stored(VEL_HKEY_CURRENT_USER, env))
      out[name == env ? "<entry>" : name] = data;
    return out;
  };
  const auto whole = values(probe);
  ASSERT_GT(whole.size(), IsWindows() ? 2000u : 8000u);
  int killed = 0;
  for (int percent : {0, 10, 25, 40, 55, 70, 85, 100}) {
    const long delay = full * percent / 100;
    const std::string env = NewEnv();
    WorkerProcess worker(create(env));
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    worker.Kill();
    killed += worker.Wait(nullptr);
    const auto stored = values(env);
    EXPECT_TRUE(stored.empty() || stored == whole)
        << "killed after " << delay << " us of " << full << ": " << stored.size() << " of "
        << whole.size() << " entries";
    if (stored.empty()) {
      WorkerProcess(create(env)).Wait(&status);
      EXPECT_EQ(status, 0) << "the registry is unusable after a kill at " << delay << " us";
      EXPECT_EQ(values(env), whole);
    }
  }
  // The kills land while the creation runs, but for those a loaded machine lets end first.
  std::printf("%d of 8 creations killed (a whole creation %ld us)\n", killed, full);
  EXPECT_GT(killed, 2);
}

}  // namespace
}  // namespace kt4test
