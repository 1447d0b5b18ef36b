// The manifest is as safe as the environment: one that names what lies outside the environment's
// places, or whose chunks are not those it counts, is refused and nothing of it is obeyed; a
// removal that fails at any step leaves the environment whole, or takes it away for good at the
// next try; what create makes, remove takes back, and what changed since, or was there before,
// it leaves.
#include <algorithm>

#include "EnvAdmTest.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kt4test {
namespace {

using Json = nlohmann::json;

class ManifestTest : public EnvAdmTest {
 protected:
  static std::string Value(const std::string& name) {
    const char* v = MVGetEnv(name.c_str());
    return v ? v : "";
  }

  // Appends a line to the record the manifest keeps, as someone who may write the store would.
  static void AppendToRecord(const std::string& env, const std::string& line) {
    const std::string chunk = ManifestKey(env) + "\\Chunk1";
    const std::string text = Value(chunk);
    ASSERT_FALSE(text.empty());
    ASSERT_NE(MVPutEnv(chunk.c_str(), (text + line + "\n").c_str()), nullptr);
  }

  static std::string Separator() { return IsWindows() ? "\\" : "/"; }

  std::vector<std::string> Sample(const std::string& env) const {
    return {"-e", env, "-p", SampleInstall(), "-d", Work("store")};
  }
  static std::vector<std::string> With(const char* verb, const std::vector<std::string>& options,
                                       const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {verb};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

#ifdef _WIN32
  // The value made REG_EXPAND_SZ with the text it holds, as a registry editor would.
  static bool SetExpandStringValue(const std::string& key, const std::string& name) {
    const VELUnicodeString keyText(key.c_str()), nameText(name.c_str());
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<const wchar_t*>(keyText.ConvertToUCChar()),
                      0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &handle) != ERROR_SUCCESS)
      return false;
    const wchar_t* valueName = reinterpret_cast<const wchar_t*>(nameText.ConvertToUCChar());
    wchar_t data[4096];
    DWORD size = sizeof data, type = 0;
    bool ok = RegQueryValueExW(handle, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data),
                               &size) == ERROR_SUCCESS &&
              type == REG_SZ &&
              RegSetValueExW(handle, valueName, 0, REG_EXPAND_SZ, reinterpret_cast<BYTE*>(data),
                             size) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return ok;
  }
#else
  static bool SetExpandStringValue(const std::string&, const std::string&) { return false; }
#endif
  // Both shortcuts of an environment of the sample made for PRDX.R<n>.SP3.
  static std::vector<std::string> Shortcuts(const std::string& env) {
    const std::string display = "PRDX " + env.substr(5, env.size() - 9);
    return {Path(Desktop(false), {display + ".lnk"}),
            Path(Programs(false), {"Product_X Suite", display + ".lnk"})};
  }
};

// A manifest that names what lies outside the environment's places (a file anywhere with the
// bytes it holds, a path that "..", or a path relative to a shell folder, leads out of them; an
// empty folder elsewhere; a key or a value outside the environment's keys), or whose chunk count
// does not match its chunks, is refused: verify exits 1 naming it, create does not carry it on,
// and remove takes the environment away by the library's removal alone, touching nothing it
// names.
TEST_F(ManifestTest, ATamperedManifestIsRefusedAndNothingOfItIsObeyed) {
  const std::string outside = Work("outside");
  const std::string victim = Join(outside, "victim.lnk");
  const std::string bytes = "the bytes of a file that no environment made";
  const std::string emptyFolder = Join(outside, "empty");
  const std::string otherKey = "Software\\KT4Other";
  auto fileLine = [&](const std::string& path) {
    return Json{{"op", "write-file"}, {"path", path}, {"replaced", false},
                {"size", static_cast<long long>(bytes.size())}, {"digest", VELChangeDigest(bytes)}}
        .dump();
  };
  struct Case {
    std::string what;
    std::string line;     // appended to the record ("" for none)
    std::string chunks;   // the count written in place of the manifest's ("" keeps it)
    std::string named;    // what the refusal names
  };
  const std::string sep = Separator();
  const std::vector<Case> cases = {
      {"an absolute path outside", fileLine(victim), "", victim},
      {"a path that \"..\" leads out of a shell folder",
       fileLine(Desktop(false) + sep + ".." + sep + ".." + sep + "outside" + sep + "victim.lnk"),
       "", "victim.lnk"},
      {"a path relative to a shell folder",
       fileLine(std::string("Desktop") + sep + ".." + sep + ".." + sep + "victim.lnk"), "",
       "victim.lnk"},
      {"an empty folder outside", Json{{"op", "make-folder"}, {"path", emptyFolder}}.dump(), "",
       emptyFolder},
      {"a key outside",
       Json{{"op", "make-key"}, {"root", "HKEY_CURRENT_USER"}, {"key", otherKey}}.dump(), "",
       otherKey},
      {"a value outside",
       "K\tHKEY_CURRENT_USER\t" + otherKey + "\nV\tX\t" + VELChangeDigest("x").substr(8), "",
       otherKey},
      {"a chunk count of 99,999,999", "", "99999999", "chunk count"},
      {"a chunk count beyond the chunks", "", "2", "chunk count"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(victim, bytes);
    MakeDirs(emptyFolder);
    ASSERT_NE(MVPutEnv((otherKey + "\\X").c_str(), "x"), nullptr);
    const std::string env = NewEnv("PRDX");
    ASSERT_EQ(Envadm(With("create", Sample(env))).status, 0);
    if (!c.line.empty()) AppendToRecord(env, c.line);
    if (!c.chunks.empty()) {
      ASSERT_NE(MVPutEnv((ManifestKey(env) + "\\Chunks").c_str(), c.chunks.c_str()), nullptr);
    }
    const std::string record = Value(ManifestKey(env) + "\\Chunk1");

    Result r = Envadm({"verify", "-e", env});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("is refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    // create does not take it for the environment's own, nor carry it into a new manifest.
    r = Envadm(With("create", Sample(env)));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(Value(ManifestKey(env) + "\\Chunk1"), record);

    r = Envadm({"remove", "-e", env});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("removed by the library's removal alone"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, env));
    EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, ManifestKey(env).c_str()).IsOpen());
    for (const std::string& link : Shortcuts(env)) EXPECT_FALSE(kt4test::Exists(link)) << link;
    // What it named is as it was.
    EXPECT_EQ(ReadFile(victim), bytes);
    EXPECT_TRUE(kt4test::Exists(emptyFolder));
    EXPECT_EQ(Value(otherKey + "\\X"), "x");
  }
  MVDelEnv((otherKey + "\\X").c_str());
  MVClrEnv(otherKey.c_str());
}

// A removal whose Nth change fails (VELFailChange=N), for every N until one has nothing left to
// fail (natively; under Wine, where each run is slow, every seventh): the environment is there
// whole afterwards (verify 0, and a removal then succeeds) or it is gone (verify settles what the
// removal left), and nothing of the environment is left.
TEST_F(ManifestTest, ARemovalThatFailsAtAnyStepLeavesTheEnvironmentWholeOrGoneForGood) {
  std::vector<std::string> create = With("create", Sample(""));
  if (Administrator()) create.push_back("-tools");
  const int stride = IsWindows() ? 7 : 1;
  const Snapshot before = Everything();
  int n = 1;
  for (; n < 400; n += stride) {
    SCOPED_TRACE("change " + std::to_string(n) + " of the removal fails");
    const std::string env = NewEnv("PRDX");
    create[2] = env;
    ASSERT_EQ(Envadm(create).status, 0);
    Result r;
    {
      const ScopedSetting seam("VELFailChange", std::to_string(n).c_str());
      r = Envadm({"remove", "-e", env});
    }
    const bool failed = r.err.find("this change failed") != std::string::npos;
    if (r.status != 0) {
      // verify settles what the removal left: the environment whole, then removed with 0, or gone.
      const Result v = Envadm({"verify", "-e", env});
      if (v.status == 0) {
        r = Envadm({"remove", "-e", env});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
      } else {
        EXPECT_EQ(v.status, 40) << v.out << v.err;
      }
    }
    const Snapshot after = Everything();
    ASSERT_TRUE(after == before) << Difference(before, after);
    if (!failed) break;
  }
  // The last removal had no change to fail, after a good many that had.
  EXPECT_LT(n, 400);
  EXPECT_GT(n, 20);
}

// A descriptor without entries gives no environment: create fails with a message, and plan says
// that it would; nothing is made, neither keys nor shortcuts nor a manifest.
TEST_F(ManifestTest, ADescriptorWithoutEntriesMakesNothing) {
  const std::string install = MakeInstall("entryless", "no entry at all\n", true);
  const std::string env = NewEnv("PRDX");
  const Snapshot before = Everything();
  for (const char* verb : {"plan", "create"}) {
    SCOPED_TRACE(verb);
    const Result r = Envadm({verb, "-e", env, "-p", install});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("gives no variable"), std::string::npos) << r.err;
    const Snapshot after = Everything();
    EXPECT_TRUE(after == before) << Difference(before, after);
  }
}

// What a removal leaves: a shortcut changed since it was made (desktop or start menu), with a line
// that says so, and a folder of the start menu that was there before the creation, even empty.
TEST_F(ManifestTest, RemoveLeavesWhatChangedSinceAndWhatWasThereBefore) {
  struct Case {
    std::string what;
    int edited;  // the shortcut edited (0 desktop, 1 start menu), or -1
  };
  const Case cases[] = {{"a desktop shortcut edited", 0},
                        {"a start-menu shortcut edited", 1},
                        {"an empty label folder that was there before", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string env = NewEnv("PRDX");
    const std::string label = Path(Programs(false), {"Product_X Suite"});
    if (c.edited < 0) MakeDirs(label);
    ASSERT_EQ(Envadm(With("create", Sample(env))).status, 0);
    const std::vector<std::string> links = Shortcuts(env);
    std::string bytes;
    if (c.edited >= 0) {
      EditArguments(links[c.edited], " -env OTHER");
      bytes = ReadFile(links[c.edited]);
    }
    const Result r = Envadm({"remove", "-e", env});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (size_t i = 0; i < links.size(); ++i) {
      if (static_cast<int>(i) == c.edited) {
        EXPECT_EQ(ReadFile(links[i]), bytes);
        EXPECT_NE(r.out.find("Left as it is: " + links[i]), std::string::npos) << r.out;
      } else {
        EXPECT_FALSE(kt4test::Exists(links[i])) << links[i];
      }
    }
    // The label's folder stays while it holds the edited shortcut, or when it was there before.
    EXPECT_EQ(kt4test::Exists(label), c.edited != 0) << label;
    std::error_code ec;
    for (const std::string& link : links) std::filesystem::remove(EnvadmFsPath(link), ec);
    std::filesystem::remove(EnvadmFsPath(label), ec);
  }
}

// A creation over the environment's own shortcuts that died while the shell saved one of them
// again (it saves in place) leaves a file that is no shortcut: the next run makes it again with
// the fields it had, and the environment is as it was made.
TEST_F(ManifestTest, AShortcutARunDiedWritingAgainIsMadeAgainAsItWas) {
  const std::string env = NewEnv("PRDX");
  ASSERT_EQ(Envadm(With("create", Sample(env))).status, 0);
  const std::string link = Shortcuts(env)[0];
  const std::string bytes = ReadFile(link);
  VELChange write;
  write.kind = VEL_CHANGE_WRITE_FILE;
  write.path = link;
  write.replaced = 1;
  write.old = bytes;
  write.isLink = 1;
  ASSERT_EQ(VELReadLinkFields(link.c_str(), write.link), 0);
  std::string why;
  ASSERT_EQ(VELWriteIntent(VEL_HKEY_CURRENT_USER, env, VEL_INTENT_CREATE, {write}, why), 0) << why;
  WriteFile(link, bytes.substr(0, 12));
  const Result r = Envadm({"verify", "-e", env});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  VELLinkFields now;
  ASSERT_EQ(VELReadLinkFields(link.c_str(), now), 0);
  EXPECT_TRUE(now == write.link) << now.target << " " << now.arguments;
  EXPECT_EQ(VELIntentPending(VEL_HKEY_CURRENT_USER, env), 0);
  const Result removed = Envadm({"remove", "-e", env});
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
}

// A store folder that was not there is one of the creation's changes: a creation that fails at
// any of its changes takes it back, with the store made in it, and so does the removal of the
// environment; plan lists it first, as create makes it.
TEST_F(ManifestTest, AStoreFolderThatWasNotThereIsTakenBack) {
  if (IsWindows()) GTEST_SKIP() << "the Windows registry has no folder of its own";
  const std::string root = Work("fresh/user/root");
  const ScopedSetting setting("VELUserRoot", root.c_str());
  const std::string env = NewEnv("PRDX");
  const Result plan = Envadm(With("plan", Sample(env), {"-json"}));
  ASSERT_EQ(plan.status, 0) << plan.out;
  const Json changes = Document(plan).value("changes", Json::array());
  ASSERT_FALSE(changes.empty()) << plan.out;
  EXPECT_EQ(changes[0].value("op", ""), "make-folder");
  EXPECT_EQ(changes[0].value("path", ""), Work("fresh"));
  int n = 1;
  for (; n < 200; ++n) {
    const ScopedSetting seam("VELFailChange", std::to_string(n).c_str());
    const Result r = Envadm(With("create", Sample(env)));
    if (r.status == 0) break;
    ASSERT_FALSE(kt4test::Exists(Work("fresh"))) << "change " << n << " failed: " << r.err;
  }
  EXPECT_GT(n, 4);
  EXPECT_TRUE(kt4test::Exists(Join(root, "registry.db")));
  const Result r = Envadm({"remove", "-e", env});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Left as it is"), std::string::npos) << r.out;
  EXPECT_FALSE(kt4test::Exists(Work("fresh")));
}

// verify tells of values added to the environment's key since it was made, and (in the registry
// of Windows, which keeps types) of a value whose type changed under the same text.
TEST_F(ManifestTest, VerifyTellsOfAValueAddedAndOfAnotherType) {
  const std::string env = NewEnv("PRDX");
  ASSERT_EQ(Envadm(With("create", Sample(env))).status, 0);
  ASSERT_NE(MVPutEnv((EnvKey(env) + "\\VEL_ADDED").c_str(), "later"), nullptr);
  Result r = Envadm({"verify", "-e", env, "-json"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  Json differences = Document(r).value("differences", Json::array());
  ASSERT_EQ(differences.size(), 1u) << r.out;
  EXPECT_EQ(differences[0].value("what", ""), "added");
  EXPECT_EQ(differences[0].value("name", ""), "VEL_ADDED");
  EXPECT_EQ(differences[0].value("found", ""), "later");
  r = Envadm({"verify", "-e", env});
  EXPECT_NE(r.out.find("added value HKEY_CURRENT_USER\\" + EnvKey(env) + "\\VEL_ADDED"),
            std::string::npos)
      << r.out;
  ASSERT_EQ(MVDelEnv((EnvKey(env) + "\\VEL_ADDED").c_str()), 1);
  ASSERT_EQ(Envadm({"verify", "-e", env}).status, 0);
  if (!IsWindows()) return;  // the POSIX store keeps strings only: no other type to change to
  ASSERT_TRUE(SetExpandStringValue(EnvKey(env), "VEL_UNITS"));
  r = Envadm({"verify", "-e", env, "-json"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  differences = Document(r).value("differences", Json::array());
  ASSERT_EQ(differences.size(), 1u) << r.out;
  EXPECT_EQ(differences[0].value("what", ""), "changed");
  EXPECT_EQ(differences[0].value("name", ""), "VEL_UNITS");
  EXPECT_NE(differences[0].value("detail", "").find("registry type 2"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kt4test
