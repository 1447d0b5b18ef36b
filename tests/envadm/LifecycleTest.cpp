// envadm create, plan, remove, verify and repair, run as processes: plan's record is create's,
// change for change; a create that fails at any step leaves everything as it was; create then
// remove leaves nothing; verify finds what changed since and repair makes it again.
#include <algorithm>
#include <cstdio>

#include "EnvAdmTest.h"
#include "Links.h"
#include "LnkInfo.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kt4test {
namespace {

using Json = nlohmann::json;

class LifecycleTest : public EnvAdmTest {
 protected:
  static std::vector<std::string> With(const char* verb, const std::vector<std::string>& options) {
    std::vector<std::string> args = {verb};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  }

  // The changes of a document as both a plan and a run give them: what only a run can know (the
  // bytes written, what a saved file reads back as, and so the manifest's record of them) left
  // out.
  static Json Comparable(const Json& doc) {
    Json changes = doc.value("changes", Json::array());
    for (Json& c : changes) {
      c.erase("size");
      c.erase("digest");
      c.erase("readBack");
      if (c.value("key", "").rfind(std::string(kEnvadmManifestsKey) + "\\", 0) == 0 &&
          c.value("name", "").rfind("Chunk", 0) == 0)
        c.erase("data");
    }
    return changes;
  }

  static std::vector<std::string> Ops(const Json& changes) {
    std::vector<std::string> ops;
    for (const Json& c : changes) ops.push_back(c.value("op", ""));
    return ops;
  }

  // An installation copied from the sample's root A, so that a test may take files away.
  std::string CopyOfSample(const std::string& name) {
    const std::string root = Work(name);
    std::error_code ec;
    std::filesystem::copy(EnvadmFsPath(ExamplesPath("install/rootA")), EnvadmFsPath(root),
                          std::filesystem::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << ec.message();
    return root;
  }

#ifndef _WIN32
  // Lets user 65534 into the sandbox: the folders it reads, and its own state (user root, log).
  void OpenSandboxToUnprivileged() {
    ::chmod(Work("").c_str(), 0755);
    for (const std::string& dir : {UserRoot(), LogDir()}) {
      MakeDirs(dir);
      ::chown(dir.c_str(), 65534, 65534);
      for (const std::string& f : ListFiles(dir)) ::chown(Join(dir, f).c_str(), 65534, 65534);
    }
  }
#endif
};

// create, show and remove of an environment with its shortcuts in the user scope; with an
// administrator also the tool shortcuts for all users.
TEST_F(LifecycleTest, CreateShowRemove) {
  const std::string env = NewEnv("PRDX");
  const std::string display = "PRDX " + env.substr(5, env.size() - 9);  // "PRDX R<n>"
  const bool tools = Administrator();
  std::vector<std::string> args = {"create", "-e", env, "-p", SampleInstall(), "-d", Work("store")};
  if (tools) args.push_back("-tools");
  Result r = Envadm(args);
  ASSERT_EQ(r.status, 0) << r.out;

  // The registry part: the environment entry first, the installation's variables after it.
  const RegValues values = Values(VEL_HKEY_CURRENT_USER, env);
  ASSERT_GT(values.size(), 20u);
  const std::string roots = ExamplesPath("install/rootA") + "\\" + Os() + ";" +
                            ExamplesPath("install/rootB") + "\\" + Os();
  // The registry gives the values in an order of its own (Windows: by name).
  EXPECT_NE(std::find(values.begin(), values.end(), std::make_pair(env, roots)), values.end());
  EXPECT_FALSE(Exists(VEL_HKEY_LOCAL_MACHINE, env));

  const std::string menuLink = Path(Programs(false), {"Product_X Suite", display + ".lnk"});
  const std::string desktopLink = Path(Desktop(false), {display + ".lnk"});
  EXPECT_TRUE(kt4test::Exists(menuLink));
  EXPECT_TRUE(kt4test::Exists(desktopLink));
  const std::string editor =
      Path(Programs(true),
           {"Product X Suite", "Tools", "Editor " + env.substr(5, env.size() - 9) + ".lnk"});
  EXPECT_EQ(kt4test::Exists(editor), tools);

  // show: the same values, every shortcut with its target and arguments.
  r = Envadm({"show", "-e", env});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> valueLines;
  for (const auto& [name, data] : values) valueLines.push_back("  " + name + "=" + data);
  EXPECT_EQ(Block(r.out, "Variables:"), valueLines);
  const std::vector<std::string> shortcuts = Block(r.out, "Shortcuts:");
  const std::string launcher =
      Path(ExamplesPath("install/rootA"), {Os(), "code", "bin", "VELSTART.EXE"});
  // Windows finds files whatever the case of their names, and gives the name as it was asked for.
  auto folded = [](std::string text) {
    if (IsWindows())
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  for (const std::string& link : {menuLink, desktopLink}) {
    auto at = std::find(shortcuts.begin(), shortcuts.end(), "  " + link);
    ASSERT_NE(at, shortcuts.end()) << r.out;
    ASSERT_LT(at + 2, shortcuts.end());
    EXPECT_EQ(folded(at[1]), folded("    target: " + launcher));
    EXPECT_EQ(at[2], "    arguments: -run \"PRDXLOAD.EXE\" -env " + env + " -direnv \"" +
                         Work("store") + "\" -nowindow ");
  }
  if (tools) {
    auto at = std::find(shortcuts.begin(), shortcuts.end(), "  " + editor);
    ASSERT_NE(at, shortcuts.end()) << r.out;
    EXPECT_EQ(at[1], "    target: " + Path(ExamplesPath("install/rootA"),
                                           {Os(), "code", "bin", "PRDXEDIT.EXE"}));
  }

  // remove takes the registry part and every shortcut create made, -tools or not.
  r = Envadm({"remove", "-e", env});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, env));
  for (const std::string& link : {menuLink, desktopLink, editor})
    EXPECT_FALSE(kt4test::Exists(link)) << link;
}

// plan runs the creation under a plan: its record is, change for change, what create then does
// (and what create takes back when it fails), its exit status is create's, and it changes
// nothing itself.
TEST_F(LifecycleTest, PlanIsWhatCreateDoes) {
  const std::string broken = MakeInstall(
      "broken", "\\FileTree\\VEL_INSTALL_PATH=\"\"\n\\Reference Variables\\VEL_UNITS=\"mm\"\n",
      false);
  struct Case {
    std::string what;
    std::vector<std::string> options;
    int status;
    bool unprivileged;  // run as a user without administrator rights
  };
  std::vector<Case> cases = {
      {"the sample installation",
       {"-e", NewEnv("PRDX"), "-p", SampleInstall(), "-d", Work("s")},
       0,
       false},
      {"a descriptor whose load module is missing",
       {"-e", NewEnv(), "-p", broken, "-d", Work("s"), "-cs", "PRDX"},
       1,
       false},
  };
  if (Administrator()) {
    cases.push_back({"-tools",
                     {"-e", NewEnv("PRDX", "_x"), "-p", SampleInstall(), "-tools", "-d", Work("s")},
                     0,
                     false});
    cases.push_back(
        {"-a global", {"-e", NewEnv("PRDX"), "-p", SampleInstall(), "-a", "global"}, 0, false});
  }
#ifndef _WIN32
  // Wine runs every process as an administrator: the unprivileged case is the native build's.
  OpenSandboxToUnprivileged();
  cases.push_back({"a global creation by a user who is no administrator",
                   {"-e", NewEnv("PRDX"), "-p", SampleInstall(), "-a", "global"},
                   1,
                   true});
#endif

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&](const char* verb) {
      std::vector<std::string> args = With(verb, c.options);
      args.push_back("-json");
      if (!c.unprivileged) return Envadm(args);
      Result r;
      r.status = RunUnprivileged(ProgramPath("envadm"), args, &r.out);
      return r;
    };
    const Snapshot before = Everything();
    const Result plan = run("plan");
    EXPECT_EQ(plan.status, c.status) << plan.out;
    EXPECT_EQ(Everything(), before) << Difference(before, Everything());
    const Result create = run("create");
    EXPECT_EQ(create.status, c.status) << create.out;
    const Json planned = Document(plan), made = Document(create);
    ASSERT_TRUE(planned.is_object() && made.is_object()) << plan.out << create.out;
    EXPECT_EQ(planned.value("status", -1), c.status);
    EXPECT_EQ(made.value("status", -1), c.status);
    const Json plannedChanges = Comparable(planned), madeChanges = Comparable(made);
    EXPECT_EQ(plannedChanges.size(), madeChanges.size());
    for (size_t i = 0; i < plannedChanges.size() && i < madeChanges.size(); ++i) {
      if (plannedChanges[i] == madeChanges[i]) continue;
      ADD_FAILURE() << "change " << i << ": planned " << plannedChanges[i].dump() << ", made "
                    << madeChanges[i].dump();
      break;
    }
    // The library refuses a global creation without an administrator before it writes anything.
    EXPECT_EQ(madeChanges.empty(), c.unprivileged);
    if (c.status != 0) {
      // What create made, it took back.
      EXPECT_TRUE(made.value("undone", false));
      EXPECT_EQ(Everything(), before) << Difference(before, Everything());
    } else {
      const std::vector<std::string> ops = Ops(madeChanges);
      EXPECT_NE(std::find(ops.begin(), ops.end(), "write-file"), ops.end()) << create.out;
      // The manifest's own writes are among them, after the library's.
      std::set<std::string> manifestValues;
      for (const Json& change : plannedChanges)
        if (change.value("key", "").rfind(kEnvadmManifestsKey, 0) == 0)
          manifestValues.insert(change.value("name", ""));
      for (const char* name : {"Format", "Creation", "Chunks", "Chunk1"})
        EXPECT_TRUE(manifestValues.count(name)) << name << " is not planned: " << plan.out;
      EXPECT_EQ(Envadm({"verify", "-e", c.options[1], "-a",
                        std::find(c.options.begin(), c.options.end(), "global") != c.options.end()
                            ? "global"
                            : "user"})
                    .status,
                0);
    }
  }
}

// Under -json the library's messages reach the log only: the document carries them, so that a
// failure says why in the one line the output holds, and a run without a message has none.
TEST_F(LifecycleTest, JsonDocumentsCarryTheLibraryMessagesOfTheRun) {
  const std::string empty = MakeInstall("no-descriptor", nullptr, false);
  for (const char* verb : {"plan", "create"}) {
    SCOPED_TRACE(verb);
    const Result failed = Envadm({verb, "-e", NewEnv("PRDX"), "-p", empty, "-json"});
    EXPECT_EQ(failed.status, 1);
    ASSERT_EQ(std::count(failed.out.begin(), failed.out.end(), '\n'), 1) << failed.out;
    const Json doc = Document(failed);
    ASSERT_TRUE(doc.contains("messages")) << failed.out;
    std::string all;
    for (const Json& m : doc["messages"]) all += m.get<std::string>() + "\n";
    EXPECT_EQ(all.rfind("Registry Descriptor File not found.\n", 0), 0u) << all;
    EXPECT_NE(all.find(empty), std::string::npos) << all;
  }
  const std::string env = NewEnv("PRDX");
  const Result made = Envadm({"create", "-e", env, "-p", SampleInstall(), "-json"});
  ASSERT_EQ(made.status, 0) << made.out;
  EXPECT_EQ(Document(made).value("messages", Json()), Json::array()) << made.out;
  const Result verified = Envadm({"verify", "-e", env, "-json"});
  EXPECT_EQ(Document(verified).value("messages", Json()), Json::array()) << verified.out;
}

// A create that fails at any of its changes (the seam VELFailChange=N fails the Nth) fails, and
// leaves the registry, the folders and the files as they were, byte for byte; also when it
// replaces an environment that was there, with values and shortcuts of its own.
TEST_F(LifecycleTest, FailureAtEveryStepLeavesEverythingAsItWas) {
  const std::string first = MakeInstall(
      "first", "\\Reference Variables\\VEL_UNITS=\"mm\"\n\\FileTree\\code\\VEL_A=\"\"\n", true);
  const std::string second = MakeInstall(
      "second", "\\Reference Variables\\VEL_UNITS=\"inch\"\n\\Reference Variables\\VEL_B=\"2\"\n",
      true);
  const std::string replaced = NewEnv();
  ASSERT_EQ(
      Envadm({"create", "-e", replaced, "-p", first, "-cs", "PRDX", "-d", Work("one")}).status, 0);
  struct Case {
    std::string what;
    std::vector<std::string> args;
  };
  std::vector<std::string> sample = {"create", "-e", NewEnv("PRDX", "_x"), "-p", SampleInstall()};
  if (Administrator()) sample.push_back("-tools");
  const Case cases[] = {
      {"a new environment of the sample", sample},
      {"an environment replaced",
       {"create", "-e", replaced, "-p", second, "-cs", "PRDX", "-d", Work("two")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Snapshot before = Everything();
    int n = 1;
    for (; n < 500; ++n) {
      Result r;
      {
        const ScopedSetting seam("VELFailChange", std::to_string(n).c_str());
        r = Envadm(c.args);
      }
      if (r.status == 0) break;
      const Snapshot after = Everything();
      EXPECT_EQ(after, before) << "change " << n << " failed:\n" << Difference(before, after);
      if (after != before) break;
    }
    // The last run had no change to fail: every change of the run was failed once.
    EXPECT_GT(n, 4);
    EXPECT_NE(Everything(), before);
  }
}

// create then remove leaves the registry and the shell folders as they were, also for a product
// line whose label holds "_" (its tool shortcuts go below the label with blanks), with -tools.
TEST_F(LifecycleTest, CreateThenRemoveLeavesNothing) {
  struct Case {
    std::string what;
    std::vector<std::string> create;
    std::vector<std::string> remove;
  };
  const std::string prdx = NewEnv("PRDX"), underscored = NewEnv(nullptr, "_env");
  std::vector<Case> cases = {
      {"three-part name", {"-e", prdx, "-p", SampleInstall()}, {"-e", prdx}},
      {"a name with \"_\" and -cs",
       {"-e", underscored, "-p", SampleInstall(), "-cs", "PRDX"},
       {"-e", underscored}},
  };
  if (Administrator()) {
    const std::string tools = NewEnv("PRDX");
    cases.push_back({"-tools", {"-e", tools, "-p", SampleInstall(), "-tools"}, {"-e", tools}});
    const std::string global = NewEnv("PRDX");
    cases.push_back({"-a global -tools",
                     {"-e", global, "-p", SampleInstall(), "-a", "global", "-tools"},
                     {"-e", global, "-a", "global"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Snapshot before = Everything();
    Result r = Envadm(With("create", c.create));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(Everything(), before);
    r = Envadm(With("remove", c.remove));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Everything(), before) << Difference(before, Everything());
  }
}

// verify tells what changed since the creation, and repair makes it again: a shortcut deleted,
// a value changed, a shortcut's arguments edited.
TEST_F(LifecycleTest, VerifyFindsWhatChangedAndRepairMakesItAgain) {
  struct Case {
    std::string what;
    std::string item;    // what verify names: "value" or "shortcut"
    std::string change;  // "missing" or "changed"
  };
  const Case cases[] = {
      {"a shortcut deleted", "shortcut", "missing"},
      {"a value changed", "value", "changed"},
      {"a shortcut's arguments edited", "shortcut", "changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string env = NewEnv("PRDX");
    const std::string display = "PRDX " + env.substr(5, env.size() - 9);
    ASSERT_EQ(Envadm({"create", "-e", env, "-p", SampleInstall(), "-d", Work("store")}).status, 0);
    ASSERT_EQ(Envadm({"verify", "-e", env}).status, 0);
    const std::string desktopLink = Path(Desktop(false), {display + ".lnk"});
    const std::string menuLink = Path(Programs(false), {"Product_X Suite", display + ".lnk"});
    std::string named;  // the path or value name verify must name
    if (c.what == "a shortcut deleted") {
      std::error_code ec;
      ASSERT_TRUE(std::filesystem::remove(EnvadmFsPath(desktopLink), ec));
      named = desktopLink;
    } else if (c.what == "a value changed") {
      ASSERT_NE(MVPutEnv((EnvKey(env) + "\\VEL_UNITS").c_str(), "inch"), nullptr);
      named = "VEL_UNITS";
    } else {
      EditArguments(menuLink, " -run \"PRDXLOAD.EXE\" -env OTHER");
      named = menuLink;
    }

    Result r = Envadm({"verify", "-e", env, "-json"});
    EXPECT_EQ(r.status, 5) << r.out;
    const Json doc = Document(r);
    ASSERT_TRUE(doc.is_object()) << r.out;
    EXPECT_EQ(doc.value("format", 0), 1);
    EXPECT_EQ(doc.value("status", 0), 5);
    const Json differences = doc.value("differences", Json::array());
    ASSERT_EQ(differences.size(), 1u) << r.out;
    EXPECT_EQ(differences[0].value("item", ""), c.item);
    EXPECT_EQ(differences[0].value("what", ""), c.change);
    EXPECT_EQ(differences[0].value(c.item == "value" ? "name" : "path", ""), named);
    r = Envadm({"verify", "-e", env});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
    if (c.item == "value") {
      // The manifest keeps the digest of the data made, not the data: verify says what the
      // value holds now.
      EXPECT_EQ(differences[0].value("found", ""), "inch");
      EXPECT_TRUE(differences[0].contains("expectedDigest")) << r.out;
      EXPECT_NE(r.out.find("VEL_UNITS: it holds \"inch\" now"), std::string::npos) << r.out;
    }

    // The repair's document: what it changed (the thing verify named among them) and no
    // difference left.
    r = Envadm({"repair", "-e", env, "-p", SampleInstall(), "-json"});
    EXPECT_EQ(r.status, 0) << r.out;
    const Json repaired = Document(r);
    ASSERT_TRUE(repaired.is_object()) << r.out;
    EXPECT_EQ(repaired.value("status", -1), 0);
    EXPECT_EQ(repaired.value("undone", true), false);
    EXPECT_EQ(repaired.value("differences", Json()), Json::array());
    bool named_changed = false;
    for (const Json& change : repaired.value("changes", Json::array()))
      named_changed = named_changed || change.value(c.item == "value" ? "name" : "path", "") == named;
    EXPECT_TRUE(named_changed) << r.out;
    r = Envadm({"verify", "-e", env});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Envadm({"remove", "-e", env}).status, 0);
  }
}

// A shortcut whose program is gone no longer points anywhere: verify says so; repair cannot make
// it otherwise while the program is missing.
TEST_F(LifecycleTest, VerifyFindsAShortcutWhoseProgramIsGone) {
  const std::string install = CopyOfSample("copy");
  const std::string env = NewEnv("PRDX");
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", install, "-menu", "no"}).status, 0);
  std::error_code ec;
  ASSERT_TRUE(std::filesystem::remove(
      EnvadmFsPath(Path(install, {Os(), "code", "bin", "VELSTART.EXE"})), ec));
  const Result r = Envadm({"verify", "-e", env, "-json"});
  EXPECT_EQ(r.status, 5) << r.out;
  const Json differences = Document(r).value("differences", Json::array());
  ASSERT_EQ(differences.size(), 1u) << r.out;
  EXPECT_EQ(differences[0].value("what", ""), "target-missing");
  EXPECT_NE(Envadm({"repair", "-e", env}).status, 0);
}

// remove leaves a shortcut that was changed since create made it, and says so; the other ones
// go.
TEST_F(LifecycleTest, RemoveLeavesAChangedShortcut) {
  if (!Administrator()) GTEST_SKIP() << "the tool shortcuts are made for all users";
  const std::string env = NewEnv("PRDX");
  const std::string release = env.substr(5, env.size() - 9);
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", SampleInstall(), "-tools"}).status, 0);
  const std::string tools = Path(Programs(true), {"Product X Suite", "Tools"});
  const std::string editor = Join(tools, "Editor " + release + ".lnk");
  EditArguments(editor, " -env " + env + " -mode view");
  const Result r = Envadm({"remove", "-e", env});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Left as it is: " + editor), std::string::npos) << r.out;
  EXPECT_TRUE(kt4test::Exists(editor));
  EXPECT_FALSE(kt4test::Exists(Join(tools, "Viewer 2 " + release + ".lnk")));
}

// A manifest of format 1 (the record's JSON array with every value's data, as envadm kept it
// before) is still read: verify compares it and names a changed value with the data it was made
// with, repair makes the value again and keeps the manifest in the current format, and remove
// leaves nothing behind.
TEST_F(LifecycleTest, AManifestOfFormatOneIsStillRead) {
  const std::string env = NewEnv("PRDX");
  const Snapshot before = Everything();
  Result r = Envadm({"create", "-e", env, "-p", SampleInstall(), "-json"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The changes as format 1 kept them: without what a value replaced, and without the
  // manifest's own writes, which the document lists after them.
  Json changes = Json::array();
  for (Json c : Document(r).value("changes", Json::array())) {
    if (c.value("key", "").rfind(kEnvadmManifestsKey, 0) == 0) continue;
    if (c.value("op", "") != "write-file") c.erase("replaced");
    changes.push_back(std::move(c));
  }
  ASSERT_FALSE(changes.empty()) << r.out;
  const std::string key = ManifestKey(env);
  std::vector<std::string> names;
  {
    VELRegistry manifest(VEL_HKEY_CURRENT_USER, key.c_str());
    char name[256], data[16];
    while (manifest.Enum(name, sizeof name, data, sizeof data, 0)) names.emplace_back(name);
  }
  for (const std::string& name : names) {
    if (name.rfind("Chunk", 0) == 0) {
      ASSERT_EQ(MVDelEnv((key + "\\" + name).c_str()), 1) << name;
    }
  }
  ASSERT_NE(MVPutEnv((key + "\\Chunk1").c_str(), changes.dump().c_str()), nullptr);
  ASSERT_NE(MVPutEnv((key + "\\Chunks").c_str(), "1"), nullptr);
  ASSERT_NE(MVPutEnv((key + "\\Format").c_str(), "1"), nullptr);

  r = Envadm({"verify", "-e", env});
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_NE(MVPutEnv((EnvKey(env) + "\\VEL_UNITS").c_str(), "inch"), nullptr);
  r = Envadm({"verify", "-e", env});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.out.find("VEL_UNITS: \"inch\" instead of \""), std::string::npos) << r.out;

  r = Envadm({"repair", "-e", env});
  EXPECT_EQ(r.status, 0) << r.out;
  const char* format = MVGetEnv((key + "\\Format").c_str());
  EXPECT_STREQ(format ? format : "<none>", "2");
  r = Envadm({"verify", "-e", env});
  EXPECT_EQ(r.status, 0) << r.out;
  r = Envadm({"remove", "-e", env});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Everything(), before) << Difference(before, Everything());
}

// An environment without a manifest (made before envadm kept one): verify and repair cannot
// tell what it made, show cannot list its shortcuts, and remove takes it away as it did before.
TEST_F(LifecycleTest, AnEnvironmentWithoutManifest) {
  const std::string env = NewEnv("PRDX");
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", SampleInstall()}).status, 0);
  const std::string key = ManifestKey(env);
  std::vector<std::string> names;
  {
    VELRegistry manifest(VEL_HKEY_CURRENT_USER, key.c_str());
    char name[256], data[16];
    while (manifest.Enum(name, sizeof name, data, sizeof data, 0)) names.emplace_back(name);
  }
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) MVDelEnv((key + "\\" + name).c_str());
  ASSERT_EQ(MVClrEnv(key.c_str()), 1);

  EXPECT_EQ(Envadm({"verify", "-e", env}).status, 1);
  EXPECT_EQ(Envadm({"repair", "-e", env}).status, 1);
  const Result show = Envadm({"show", "-e", env, "-json"});
  EXPECT_EQ(show.status, 0);
  EXPECT_FALSE(Document(show).value("manifest", true));
  const Result r = Envadm({"remove", "-e", env});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, env));
}

// A create whose shortcuts cannot be made (the installation has a descriptor but not the load
// module) fails with the library's result and leaves nothing: no registry part, no shortcut, no
// start-menu folder. When the environment was there before, its registry part stays.
TEST_F(LifecycleTest, FailedCreateTakesBackWhatItMade) {
  const std::string broken = MakeInstall(
      "broken", "\\FileTree\\VEL_INSTALL_PATH=\"\"\n\\Reference Variables\\VEL_UNITS=\"mm\"\n",
      false);
  const std::string env = NewEnv();
  const auto before = State();
  Result r = Envadm({"create", "-e", env, "-p", broken, "-d", Work("store"), "-cs", "PRDX"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, env));
  EXPECT_EQ(State(), before);

  // The environment exists: a failed replacement keeps a registry part.
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", SampleInstall(), "-d", Work("store"), "-cs", "PRDX"})
                .status,
            0);
  const auto made = State();
  ASSERT_NE(made, before);
  r = Envadm({"create", "-e", env, "-p", broken, "-d", Work("store"), "-cs", "PRDX"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Exists(VEL_HKEY_CURRENT_USER, env));
  EXPECT_EQ(State(), made);
}

// A shortcut whose target (the launcher) is longer than a shortcut holds (259 characters) cannot
// be made, on both builds: plan shows it as "would fail" with the reason and exits as create
// does; create fails, names the shortcut and the reason on the standard error and in the
// document's messages, and leaves everything as it was.
TEST_F(LifecycleTest, AShortcutWhoseTargetCannotBeStoredFailsAndSaysWhy) {
  std::string deep = "deep";
  for (char c : {'a', 'b', 'c'}) deep = Join(deep, std::string(80, c));
  const std::string root = MakeInstall(deep, "\\Reference Variables\\VEL_UNITS=\"mm\"\n", true);
  const std::string launcher = Path(root, {Os(), "code", "bin", "VELSTART.EXE"});
  const size_t length = VELUnicodeString(launcher.c_str()).View().size();
  ASSERT_GT(length, 259u);
  const std::string env = NewEnv("PRDX");
  const std::vector<std::string> options = {"-e", env, "-p", root, "-d", Work("envs"), "-menu", "no"};
  const std::string reason = "its target of " + std::to_string(length) +
                             " characters is longer than a shortcut holds (259)";
  const std::string shortcut =
      Path(Desktop(false), {"PRDX R" + env.substr(6, env.find(".SP3") - 6) + ".lnk"});

  const Snapshot before = Everything();
  const Result plan = Envadm(With("plan", options));
  EXPECT_NE(plan.status, 0) << plan.out;
  const std::vector<std::string> lines = Lines(plan.out);
  const auto at = std::find(lines.begin(), lines.end(), "  write shortcut " + shortcut);
  ASSERT_NE(at, lines.end()) << plan.out;
  EXPECT_NE(std::find(at, lines.end(), "    -> would fail: " + reason), lines.end()) << plan.out;

  std::vector<std::string> json = With("create", options);
  json.push_back("-json");
  const Result create = Envadm(json);
  EXPECT_EQ(create.status, plan.status) << create.out;
  const std::string message = "the shortcut " + shortcut + " cannot be made: " + reason;
  EXPECT_NE(create.err.find("envadm: " + message + "\n"), std::string::npos) << create.err;
  const Json messages = Document(create).value("messages", Json());
  EXPECT_NE(std::find(messages.begin(), messages.end(), Json(message)), messages.end())
      << create.out;
  EXPECT_EQ(Document(create).value("undone", false), true) << create.out;
  EXPECT_EQ(Difference(before, Everything()), "");

  EXPECT_EQ(Envadm({"verify", "-e", env}).status, 40) << "the environment is absent";
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", SampleInstall(), "-d", Work("envs")}).status, 0);
  EXPECT_EQ(Envadm({"remove", "-e", env}).status, 0);
  EXPECT_EQ(Difference(before, Everything()), "");
}

// -new no keeps an existing environment as it is, with the library's result 10; -new yes (the
// default) stores the descriptor's values over the old ones.
TEST_F(LifecycleTest, NewNoKeepsAnExistingEnvironment) {
  const std::string first = MakeInstall(
      "first", "\\Reference Variables\\VEL_UNITS=\"mm\"\n\\Reference Variables\\VEL_A=\"1\"\n",
      true);
  const std::string second =
      MakeInstall("second", "\\Reference Variables\\VEL_UNITS=\"inch\"\n", true);
  const std::string env = NewEnv();
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", first, "-menu", "no", "-desktop", "no"}).status, 0);
  const RegValues made = Values(VEL_HKEY_CURRENT_USER, env);
  ASSERT_EQ(made.size(), 3u);

  Result r = Envadm({"create", "-e", env, "-p", second, "-new", "no"});
  EXPECT_EQ(r.status, 10) << r.out;
  EXPECT_EQ(Values(VEL_HKEY_CURRENT_USER, env), made);
  r = Envadm({"plan", "-e", env, "-p", second, "-new", "no"});
  EXPECT_EQ(r.status, 10) << r.out;

  r = Envadm({"create", "-e", env, "-p", second, "-menu", "no", "-desktop", "no"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Every variable of the descriptor is stored again; one it no longer lists stays.
  const RegValues replaced = Values(VEL_HKEY_CURRENT_USER, env);
  ASSERT_EQ(replaced.size(), 3u);
  auto value = [](const RegValues& values, const std::string& name) {
    for (const auto& [n, data] : values)
      if (n == name) return data;
    return std::string("<none>");
  };
  EXPECT_EQ(value(replaced, "VEL_UNITS"), "inch");
  EXPECT_EQ(value(replaced, "VEL_A"), "1");
  EXPECT_EQ(value(made, "VEL_UNITS"), "mm");
}

// Environment names are one when the registry takes them as one, on both builds: -new no keeps
// the environment of a name that differs in case only (Armenian, Georgian, Cherokee, Glagolitic
// letters among them), and a creation of it again takes its spelling; letters the registry
// keeps apart (final and other sigma, dotless i and I, capital and small sharp s) name two.
TEST_F(LifecycleTest, NamesInAnotherCaseAreOneEnvironmentAsTheRegistryHasThem) {
  const std::string install =
      MakeInstall("install", "\\Reference Variables\\VEL_UNITS=\"mm\"\n", true);
  const struct {
    const char* first;
    const char* second;
    bool one;
  } cases[] = {
      {"\u0531", "\u0561", true},  {"\u10A0", "\u2D00", true},  {"\u13A0", "\uAB70", true},
      {"\u2C00", "\u2C30", true},  {"\u03A3", "\u03C2", false}, {"I", "\u0131", false},
      {"\u1E9E", "\u00DF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string env = NewEnv(nullptr, c.first);
    const std::string other = env.substr(0, env.size() - std::string(c.first).size()) + c.second;
    ASSERT_EQ(Envadm({"create", "-e", env, "-p", install, "-menu", "no", "-desktop", "no"}).status,
              0);
    const Result kept = Envadm({"create", "-e", other, "-p", install, "-new", "no", "-menu", "no",
                                "-desktop", "no"});
    EXPECT_EQ(kept.status, c.one ? 10 : 0) << kept.out;
    std::vector<std::string> names = Environments(VEL_HKEY_CURRENT_USER);
    EXPECT_EQ(std::count(names.begin(), names.end(), env), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), other), c.one ? 0 : 1);
    if (c.one) {
      // Created again in that spelling, the environment takes it.
      ASSERT_EQ(Envadm({"create", "-e", other, "-p", install, "-menu", "no", "-desktop", "no"})
                    .status,
                0);
      names = Environments(VEL_HKEY_CURRENT_USER);
      EXPECT_EQ(std::count(names.begin(), names.end(), env), 0);
      EXPECT_EQ(std::count(names.begin(), names.end(), other), 1);
    }
    EXPECT_EQ(Envadm({"remove", "-e", other}).status, 0);
    if (!c.one) {
      EXPECT_EQ(Envadm({"remove", "-e", env}).status, 0);
    }
  }
}

// -a global puts the registry part into the administrator scope and the shortcuts into the
// all-users folders; remove -a global takes them away, and the user scope is not touched.
TEST_F(LifecycleTest, GlobalScope) {
  if (!Administrator()) GTEST_SKIP() << "creating for all users needs an administrator";
  const std::string env = NewEnv();
  Result r = Envadm({"create", "-e", env, "-p", SampleInstall(), "-a", "global", "-cs", "PRDX"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Exists(VEL_HKEY_LOCAL_MACHINE, env));
  EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, env));
  const std::string link = Path(Desktop(true), {env + ".lnk"});
  EXPECT_TRUE(kt4test::Exists(link));
  EXPECT_FALSE(kt4test::Exists(Path(Desktop(false), {env + ".lnk"})));

  r = Envadm({"remove", "-e", env, "-a", "user", "-cs", "PRDX"});
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_TRUE(Exists(VEL_HKEY_LOCAL_MACHINE, env));
  EXPECT_TRUE(kt4test::Exists(link));

  r = Envadm({"remove", "-e", env, "-a", "global", "-cs", "PRDX"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Exists(VEL_HKEY_LOCAL_MACHINE, env));
  EXPECT_FALSE(kt4test::Exists(link));
  EXPECT_FALSE(kt4test::Exists(Path(Programs(true), {"Product_X Suite", env + ".lnk"})));
}

// A user who is not an administrator asks for a global environment: the creation fails, says
// that the machine store needs an administrator, and makes nothing, not even the store.
TEST_F(LifecycleTest, GlobalScopeWithoutAnAdministratorSaysItNeedsOne) {
  const std::string env = NewEnv("PRDX");
  // The creation gives 1 and says why, in the store's words and in envadm's.
  auto refused = [&](const Result& r) {
    const std::vector<std::string> lines = Lines(r.out + r.err);
    auto has = [&](std::string line) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    return r.status == 1 && has("Cannot create environment file.") &&
           has(RefusedRegistryChange(MachineRoot(), "create", EnvKey(env))) &&
           has("envadm: an environment for all users (-a global) can only be created by an "
               "administrator");
  };
#ifdef _WIN32
  // Wine runs every process as an administrator: the backend's test seam makes envadm none, and
  // the registry refuses it the machine's key as Windows does.
  Result r;
  {
    ScopedSetting notAdministrator("VELTestAdministrator", "0");
    r = Envadm({"create", "-e", env, "-p", SampleInstall(), "-a", "global"});
  }
  EXPECT_TRUE(refused(r)) << r.status << "\n" << r.out << r.err;
  EXPECT_FALSE(Exists(VEL_HKEY_LOCAL_MACHINE, env));
  EXPECT_FALSE(kt4test::Exists(Path(Desktop(true), {env + ".lnk"})));
#else
  if (!Administrator()) GTEST_SKIP() << "needs root, to drop to an unprivileged user";
  // The sandbox is the test's own: the user may pass through it and write the log.
  chmod(Work("").c_str(), 0755);
  MakeDirs(LogDir());
  chmod(LogDir().c_str(), 0777);
  const int status = RunInChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 90;
    const Result r = Envadm({"create", "-e", env, "-p", SampleInstall(), "-a", "global"});
    std::printf("%s%s", r.out.c_str(), r.err.c_str());
    return refused(r) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(kt4test::Exists(Join(MachineRoot(), "registry.db")));
#endif
}

}  // namespace
}  // namespace kt4test

namespace kt4test {
namespace {

// remove -tools deletes only what lies below the shell folders: with the Tools folder replaced
// by a link to a folder outside that holds the same shortcuts, those stay.
TEST_F(LifecycleTest, RemoveNeverDeletesThroughALink) {
  if (!Administrator()) GTEST_SKIP() << "the tool shortcuts are made for all users";
  const std::string env = NewEnv("PRDX");
  const std::string release = env.substr(5, env.size() - 9);  // "R<n>"
  ASSERT_EQ(Envadm({"create", "-e", env, "-p", SampleInstall(), "-d", Work("store"), "-tools"})
                .status,
            0);
  const std::string tools = Path(Programs(true), {"Product X Suite", "Tools"});
  const std::string outside = Work("outside");
  std::vector<std::string> names;
  for (const char* tool : {"Editor", "Viewer 2", "Database Setup"}) {
    names.push_back(std::string(tool) + " " + release + ".lnk");
    const std::string shortcut = ReadFile(Join(tools, names.back()));
    ASSERT_FALSE(shortcut.empty()) << names.back();
    WriteFile(Join(outside, names.back()), shortcut);
  }
  const std::string bytes = ReadFile(Join(outside, names[0]));
  std::error_code ec;
  std::filesystem::remove_all(EnvadmFsPath(tools), ec);
  if (!MakeSymbolicLink(outside, tools, true))
    GTEST_SKIP() << "this platform does not let the test make symbolic links";
  const Result r = Envadm({"remove", "-e", env, "-tools"});
  const bool linkLeft = IsSymbolicLink(tools);
  RemoveSymbolicLink(tools);
  EXPECT_EQ(r.status, 0) << r.out;
  for (const std::string& name : names) EXPECT_TRUE(kt4test::Exists(Join(outside, name))) << name;
  EXPECT_EQ(ReadFile(Join(outside, names[0])), bytes);
  // Natively the link itself goes as a link; Wine removes a Unix link to a folder in no way.
  if (!UnderWine()) {
    EXPECT_FALSE(linkLeft);
  }
}

}  // namespace
}  // namespace kt4test
