// envadm list, export, lines, get and set, run as processes.
#include <cstdint>

#include "EnvAdmTest.h"

namespace kt4test {
namespace {

class InspectTest : public EnvAdmTest {
 protected:
  // An environment of the scope made from a descriptor of this test, without shortcuts.
  std::string CreateFrom(const std::string& install, const char* scope) {
    const std::string env = NewEnv();
    const Result r = Envadm({"create", "-e", env, "-p", install, "-a", scope, "-desktop", "no",
                             "-menu", "no"});
    EXPECT_EQ(r.status, 0) << r.out;
    return env;
  }

  // The values of a "Windows Registry Editor Version 5.00" file's one key: "name"="data" lines
  // with \\ and \" escapes, or hex(1) data (UTF-16 little-endian, ending in a zero).
  static RegValues ParseRegFile(const std::u16string& text, std::string& key) {
    RegValues values;
    std::vector<std::u16string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(u"\r\n", start);
      if (end == std::u16string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    // Joins the continued lines of hex data.
    std::vector<std::u16string> joined;
    for (const std::u16string& line : lines) {
      if (!joined.empty() && !joined.back().empty() && joined.back().back() == u'\\' &&
          joined.back().find(u"hex(1):") != std::u16string::npos) {
        joined.back().pop_back();
        joined.back() += line.substr(line.find_first_not_of(u' '));
      } else {
        joined.push_back(line);
      }
    }
    for (const std::u16string& line : joined) {
      if (line.size() > 2 && line.front() == u'[' && line.back() == u']') {
        key = VELUtf16ToUtf8(line.substr(1, line.size() - 2));
        continue;
      }
      if (line.empty() || line[0] != u'"') continue;
      auto quoted = [&](size_t& at) {
        std::u16string out;
        for (++at; at < line.size() && line[at] != u'"'; ++at) {
          if (line[at] == u'\\') ++at;
          out.push_back(line[at]);
        }
        ++at;
        return out;
      };
      size_t at = 0;
      const std::u16string name = quoted(at);
      EXPECT_EQ(line[at], u'=');
      ++at;
      std::u16string data;
      if (line[at] == u'"') {
        data = quoted(at);
      } else {
        EXPECT_EQ(line.substr(at, 7), u"hex(1):");
        std::vector<unsigned> bytes;
        for (size_t i = at + 7; i + 1 < line.size(); i += 3)
          bytes.push_back(std::stoul(VELUtf16ToUtf8(line.substr(i, 2)), nullptr, 16));
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
          data.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        EXPECT_EQ(data.back(), u'\0');
        data.pop_back();
      }
      values.emplace_back(VELUtf16ToUtf8(name), VELUtf16ToUtf8(data));
    }
    return values;
  }
};

// list gives the environments of the asked scope, one a line, and nothing of the other scope.
TEST_F(InspectTest, ListsTheEnvironmentsOfAScope) {
  const std::string install = MakeInstall("install", "\\Reference Variables\\VEL_A=\"1\"\n", true);
  const std::string first = CreateFrom(install, "user");
  const std::string second = CreateFrom(install, "user");
  auto listed = [&](const char* scope) {
    const Result r = Envadm({"list", "-a", scope});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> lines = Lines(r.out);
    return std::set<std::string>(lines.begin(), lines.end());
  };
  std::set<std::string> user = listed("user");
  EXPECT_TRUE(user.count(first) && user.count(second)) << Envadm({"list"}).out;
  const Result plain = Envadm({"list"});
  EXPECT_EQ(plain.out, Envadm({"list", "-a", "user"}).out);

  if (!Administrator()) GTEST_SKIP() << "the administrator scope needs an administrator";
  const std::string global = CreateFrom(install, "GLOBAL");
  const std::set<std::string> machine = listed("global");
  EXPECT_TRUE(machine.count(global));
  EXPECT_FALSE(machine.count(first));
  EXPECT_FALSE(listed("user").count(global));
}

// export writes a registry file that reg import takes: UTF-16 with its byte-order mark, CRLF
// line ends, the header, the environment's key below the scope's root, and every value exactly,
// also values that hold backslashes, quotes' neighbours, "=" and letters outside ASCII.
TEST_F(InspectTest, ExportHoldsEveryValueExactly) {
  const std::string install = MakeInstall(
      "Inställ",
      "\\FileTree\\code\\bin\\VEL_BIN_PATH=\"\"\n"
      "\\Reference Variables\\VEL_CITY=\"Zürich – Ørsted\"\n"
      "\\Reference Variables\\VEL_SHARE=\"\\\\server\\share\\\"\n"
      "\\Reference Variables\\VEL_EQUATION=\"a=b;c=d\"\n"
      "\\Reference Variables\\VEL_TABBED=\"one\ttwo\"\n"
      "\\Reference Variables\\VEL_EMPTY=\"\"\n",
      true);
  for (const char* scope : {"user", "global"}) {
    const bool global = std::string(scope) == "global";
    if (global && !Administrator()) continue;
    SCOPED_TRACE(scope);
    const std::string env = CreateFrom(install, scope);
    const RegValues stored = Values(global ? VEL_HKEY_LOCAL_MACHINE : VEL_HKEY_CURRENT_USER, env);
    ASSERT_EQ(stored.size(), 7u);

    const Result r = EnvadmRaw({"export", "-e", env, "-a", scope});
    ASSERT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), 2u);
    ASSERT_EQ(r.out.substr(0, 2), std::string("\xFF\xFE", 2));
    ASSERT_EQ(r.out.size() % 2, 0u);
    std::u16string text;
    for (size_t i = 2; i + 1 < r.out.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(r.out[i]) |
                                           (static_cast<unsigned char>(r.out[i + 1]) << 8)));
    EXPECT_EQ(text.rfind(u"Windows Registry Editor Version 5.00\r\n\r\n", 0), 0u);
    EXPECT_EQ(text.find(u"\n\n"), std::u16string::npos) << "a line feed without carriage return";
    std::string key;
    RegValues exported = ParseRegFile(text, key);
    EXPECT_EQ(key, std::string(global ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER") + "\\" +
                       EnvKey(env));
    RegValues expected = stored;
    std::sort(exported.begin(), exported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(exported, expected);
  }
}

// export writes a key of any size a piece at a time: thousands of values, one longer than the
// enumeration's room (read again by its name) and one that only hex(1) carries all come out
// exactly. A value name the file cannot hold refuses the whole export: nothing on the standard
// output, and the message names the value.
TEST_F(InspectTest, ExportOfALargeKeyAndOfANameTheFileCannotHold) {
  const std::string install =
      MakeInstall("Large", "\\Reference Variables\\VEL_FIRST=\"one\"\n", true);
  const std::string env = CreateFrom(install, "user");
  const std::string key = EnvKey(env) + "\\";
  {
    VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str());
    for (int i = 0; i < 3000; ++i) {
      const std::string name = key + "VEL_MANY_" + std::to_string(i);
      ASSERT_TRUE(MVPutEnv(name.c_str(), ("C:\\data\\area\\" + std::to_string(i)).c_str()));
    }
    ASSERT_TRUE(MVPutEnv((key + "VEL_LONG").c_str(), std::string(70000, 'x').c_str()));
    ASSERT_TRUE(MVPutEnv((key + "VEL_LINES").c_str(), "first\r\nsecond"));
    ASSERT_TRUE(batch.Commit());
  }
  auto exported = [&](Result& r) {
    r = EnvadmRaw({"export", "-e", env});
    std::u16string text;
    for (size_t i = 2; i + 1 < r.out.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(r.out[i]) |
                                           (static_cast<unsigned char>(r.out[i + 1]) << 8)));
    std::string keyName;
    RegValues values = ParseRegFile(text, keyName);
    std::sort(values.begin(), values.end());
    return values;
  };
  Result r;
  const RegValues values = exported(r);
  ASSERT_EQ(r.status, 0);
  RegValues expected = Values(VEL_HKEY_CURRENT_USER, env);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(expected.size(), 3004u);
  EXPECT_EQ(values, expected);

  ASSERT_TRUE(MVPutEnv((key + "VEL_BROKEN\nNAME").c_str(), "x"));
  std::string errors;
  r.status = kt4test::Run(ProgramPath("envadm"), {"export", "-e", env}, &r.out, &errors);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(errors.find("cannot be written to a registry file"), std::string::npos) << errors;
}

// lines lists each product line present in the installation once, with its blanks.
TEST_F(InspectTest, LinesOfTheInstallation) {
  auto lines = [&](const std::string& install) {
    const Result r = Envadm({"lines", "-p", install});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> out = Lines(r.out);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(lines(SampleInstall()), (std::vector<std::string>{"Admin Tools", "PRDX"}));
  EXPECT_EQ(lines(ExamplesPath("install/rootB")), std::vector<std::string>{"PRDX"});
  EXPECT_EQ(lines(Work("empty")), std::vector<std::string>());
}

// get reads one variable expanded or (-l) as written; set changes that one line of the file,
// keeps every other byte, and a new variable goes at the end.
TEST_F(InspectTest, GetAndSetOneVariable) {
  const std::string file = Work("env.txt");
  WriteFile(file, "# sample\r\nVEL_ROOT=C:\\A\r\n\r\nVEL_BIN=${VEL_ROOT}\\bin\r\n! end\r\n");
  auto get = [&](const char* name, bool literal) {
    std::vector<std::string> args = {"get", "-d", file, "-var", name};
    if (literal) args.push_back("-l");
    const Result r = Envadm(args);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };
  EXPECT_EQ(get("VEL_BIN", false), "C:\\A\\bin\n");
  EXPECT_EQ(get("VEL_BIN", true), "${VEL_ROOT}\\bin\n");

  Result r = Envadm({"set", "-d", file, "-var", "VEL_ROOT=D:\\B C"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(file), "# sample\r\nVEL_ROOT=D:\\B C\r\n\r\nVEL_BIN=${VEL_ROOT}\\bin\r\n! end\r\n");
  EXPECT_EQ(get("VEL_BIN", false), "D:\\B C\\bin\n");

  r = Envadm({"set", "-d", file, "-var", "VEL_NEW=x=y"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.rfind("# sample\r\nVEL_ROOT=D:\\B C\r\n\r\nVEL_BIN=${VEL_ROOT}\\bin\r\n! end\r\n", 0),
            0u);
  EXPECT_NE(text.find("VEL_NEW=x=y"), std::string::npos);
  EXPECT_EQ(get("VEL_NEW", true), "x=y\n");
}

// get and set of what is no environment file: a status other than 0 and a message that names the
// file and the reason, and the file as it was, with nothing beside it.
TEST_F(InspectTest, GetAndSetOfWhatIsNoEnvironmentFileFailNamingIt) {
  struct Case {
    const char* label;
    std::string path;
    const char* reason;
    bool set;  // set is tried too (never on a device: a faulty tool would replace it)
  };
  std::vector<Case> cases;
  const std::string large = Work("files/large.env");
  WriteFile(large, "VEL_A=1\n");
  std::filesystem::resize_file(EnvadmFsPath(large), (std::uintmax_t{64} << 20) + 1);
  cases.push_back({"large", large, "it is larger than 64 MB", true});
  const std::string folder = Work("files/folder.env");
  MakeDirs(folder);
  cases.push_back({"folder", folder, "it is a folder", false});
#ifndef _WIN32
  const std::string device = Work("files/null.env");
  std::filesystem::create_symlink("/dev/null", device);
  cases.push_back({"device", device, "it is not a regular file", false});
  const std::string pipe = Work("files/pipe.env");
  PipeWithText writer(pipe, "VEL_A=1\n");
  cases.push_back({"pipe", pipe, "it is not a regular file", true});
#endif
  const std::vector<std::string> files = ListFiles(Work("files"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Result r = Envadm({"get", "-d", c.path, "-var", "VEL_A"});
    EXPECT_EQ(r.status, 27) << r.out;
    EXPECT_NE(r.err.find(c.path + ": cannot be read: " + c.reason), std::string::npos) << r.err;
    if (!c.set) continue;
    r = Envadm({"set", "-d", c.path, "-var", "VEL_A=2"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.path + ": cannot be read: " + c.reason), std::string::npos) << r.err;
  }
  EXPECT_EQ(ListFiles(Work("files")), files);
#ifndef _WIN32
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));
#endif
}

// The sample environment file reads as the README shows it.
TEST_F(InspectTest, SampleEnvironmentFile) {
  const Result r =
      Envadm({"get", "-d", ExamplesPath("env/PRDX.R21.SP3.txt"), "-var", "VEL_BIN_PATH"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "C:\\MORVANE\\PRDX\\R21\\win64\\code\\bin\n");
}

// -json: list and show print one document each, with the members the README describes.
TEST_F(InspectTest, JsonDocumentsOfListAndShow) {
  const std::string env = NewEnv("PRDX");
  const std::string display = "PRDX " + env.substr(5, env.size() - 9);
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", SampleInstall(), "-d", Work("store"), "-menu", "no"})
                .status,
            0);
  const std::string bare =
      CreateFrom(MakeInstall("bare", "\\Reference Variables\\VEL_A=\"1\"\n", true), "user");

  Result r = Envadm({"list", "-json"});
  ASSERT_EQ(r.status, 0);
  nlohmann::json doc = Document(r);
  ASSERT_TRUE(doc.is_object()) << r.out;
  EXPECT_EQ(doc.value("format", 0), 1);
  EXPECT_EQ(doc.value("command", ""), "list");
  EXPECT_EQ(doc.value("scope", ""), "user");
  std::map<std::string, bool> listed;
  for (const auto& e : doc.value("environments", nlohmann::json::array()))
    listed[e.value("name", "")] = e.value("manifest", false);
  EXPECT_EQ(listed.count(env), 1u) << r.out;
  EXPECT_TRUE(listed[env]);
  EXPECT_TRUE(listed[bare]);

  r = Envadm({"show", "-e", env, "-json"});
  ASSERT_EQ(r.status, 0);
  doc = Document(r);
  ASSERT_TRUE(doc.is_object()) << r.out;
  EXPECT_EQ(doc.value("command", ""), "show");
  EXPECT_EQ(doc.value("environment", ""), env);
  EXPECT_TRUE(doc.value("manifest", false));
  RegValues values;
  for (const auto& v : doc.value("values", nlohmann::json::array()))
    values.emplace_back(v.value("name", ""), v.value("data", ""));
  EXPECT_EQ(values, Values(VEL_HKEY_CURRENT_USER, env));
  std::set<std::string> paths;
  for (const auto& s : doc.value("shortcuts", nlohmann::json::array())) {
    paths.insert(s.value("path", ""));
    EXPECT_EQ(s.value("arguments", ""), " -run \"PRDXLOAD.EXE\" -env " + env + " -direnv \"" +
                                            Work("store") + "\" -nowindow ");
  }
  EXPECT_EQ(paths, std::set<std::string>{Path(Desktop(false), {display + ".lnk"})});
  // What it was made with, as the manifest keeps it.
  EXPECT_EQ(doc.value("creation", nlohmann::json()),
            (nlohmann::json{{"environment", env},
                            {"scope", "user"},
                            {"installPaths", SampleInstall()},
                            {"storageDir", Work("store")},
                            {"os", Os()},
                            {"productLine", ""},
                            {"server", false},
                            {"desktop", true},
                            {"menu", false},
                            {"tools", false},
                            {"refresh", false}}))
      << r.out;
  EXPECT_EQ(doc.value("messages", nlohmann::json()), nlohmann::json::array());
}

}  // namespace
}  // namespace kt4test
