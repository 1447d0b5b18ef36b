// envadm create, plan and remove, run as processes: an environment of the sample installation
// made, shown, predicted and taken away again; a failed create leaves nothing of itself.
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

class LifecycleTest : public EnvAdmTest {
 protected:
  // The "name=value" lines of the registry part, as plan and show print them.
  static std::vector<std::string> ValueLines(const RegValues& values) {
    std::vector<std::string> lines;
    for (const auto& [name, data] : values) lines.push_back("  " + name + "=" + data);
    return lines;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  static std::string Value(const RegValues& values, const std::string& name) {
    for (const auto& [n, data] : values)
      if (n == name) return data;
    return "<none>";
  }
  // Windows finds files whatever the case of their names, and gives the name as it was asked for.
  static std::string Folded(std::string text) {
    if (IsWindows())
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }
  // Every shortcut file below the shell folders whose name holds the text.
  std::vector<std::string> FilesNamed(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& [folder, names] : State()) {
      for (const std::string& name : names)
        if (name.find(text) != std::string::npos) found.push_back(folder + " " + name);
    }
    return found;
  }
};

// create, show and remove of an environment with its shortcuts in the user scope; with an
// administrator also the tool shortcuts for all users.
TEST_F(LifecycleTest, CreateShowRemove) {
  const std::string env = NewEnv("PRDX");
  const std::string display = "PRDX " + env.substr(5, env.size() - 9);  // "PRDX R<n>"
  const bool tools = Administrator();
  std::vector<std::string> args = {"create", "-e", env, "-p", SampleInstall(), "-d",
                                   Work("store")};
  if (tools) args.push_back("-tools");
  Result r = Envadm(args);
  ASSERT_EQ(r.status, 0) << r.out;

  // The registry part: the environment entry first, the installation's variables after it.
  const RegValues values = Values(VEL_HKEY_CURRENT_USER, env);
  ASSERT_GT(values.size(), 20u);
  const std::string roots = ExamplesPath("install/rootA") + "\\" + Os() + ";" +
                            ExamplesPath("install/rootB") + "\\" + Os();
  EXPECT_EQ(Value(values, env), roots);
  EXPECT_FALSE(Exists(VEL_HKEY_LOCAL_MACHINE, env));

  const std::string menuLink = Path(Programs(false), {"Product_X Suite", display + ".lnk"});
  const std::string desktopLink = Path(Desktop(false), {display + ".lnk"});
  EXPECT_TRUE(kt4test::Exists(menuLink));
  EXPECT_TRUE(kt4test::Exists(desktopLink));
  const std::string editor = Path(Programs(true), {"Product X Suite", "Tools",
                                                   "Editor " + env.substr(5, env.size() - 9) +
                                                       ".lnk"});
  EXPECT_EQ(kt4test::Exists(editor), tools);

  // show: the same values, every shortcut with its target and arguments.
  r = Envadm({"show", "-e", env});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Block(r.out, "Variables:"), ValueLines(values));
  const std::vector<std::string> shortcuts = Block(r.out, "Shortcuts:");
  const std::string launcher =
      Path(ExamplesPath("install/rootA"), {Os(), "code", "bin", "VELSTART.EXE"});
  for (const std::string& link : {menuLink, desktopLink}) {
    auto at = std::find(shortcuts.begin(), shortcuts.end(), "  " + link);
    ASSERT_NE(at, shortcuts.end()) << r.out;
    ASSERT_LT(at + 2, shortcuts.end());
    EXPECT_EQ(Folded(at[1]), Folded("    target: " + launcher));
    EXPECT_EQ(at[2], "    arguments: -run \"PRDXLOAD.EXE\" -env " + env + " -direnv \"" +
                         Work("store") + "\" -nowindow ");
  }
  if (tools) {
    auto at = std::find(shortcuts.begin(), shortcuts.end(), "  " + editor);
    ASSERT_NE(at, shortcuts.end()) << r.out;
    EXPECT_EQ(at[1], "    target: " +
                         Path(ExamplesPath("install/rootA"), {Os(), "code", "bin", "PRDXEDIT.EXE"}));
  }

  // remove takes the registry part and every shortcut create made.
  args = {"remove", "-e", env};
  if (tools) args.push_back("-tools");
  r = Envadm(args);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, env));
  EXPECT_EQ(FilesNamed(display), std::vector<std::string>());
  EXPECT_EQ(FilesNamed(env.substr(5, env.size() - 9) + ".lnk"), std::vector<std::string>());
}

// plan tells what create then does: the same variables with their values and the same shortcut
// files with their targets and arguments, and changes nothing itself.
TEST_F(LifecycleTest, PlanPredictsCreate) {
  const std::string env = NewEnv("PRDX");
  const bool tools = Administrator();
  std::vector<std::string> options = {"-e", env, "-p", SampleInstall(), "-d", Work("store")};
  if (tools) options.push_back("-tools");
  auto with = [&](const char* verb) {
    std::vector<std::string> args = {verb};
    args.insert(args.end(), options.begin(), options.end());
    return args;
  };

  const auto before = State();
  const Result plan = Envadm(with("plan"));
  ASSERT_EQ(plan.status, 0) << plan.out;
  EXPECT_EQ(State(), before);
  EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, env));

  ASSERT_EQ(Envadm(with("create")).status, 0);
  const Result show = Envadm({"show", "-e", env});
  ASSERT_EQ(show.status, 0) << show.out;
  // The registry gives the values in an order of its own (Windows: by name).
  EXPECT_EQ(Sorted(Block(plan.out, "Variables:")),
            Sorted(ValueLines(Values(VEL_HKEY_CURRENT_USER, env))));
  EXPECT_EQ(Sorted(Block(plan.out, "Variables:")), Sorted(Block(show.out, "Variables:")));

  // Shortcuts: show lists them in the order of its places, plan in the order of writing.
  std::vector<std::string> planned = Block(plan.out, "Shortcuts:");
  std::vector<std::string> shown = Block(show.out, "Shortcuts:");
  auto groups = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.rfind("    (", 0) == 0) continue;  // plan's remarks
      if (line.rfind("  ", 0) == 0 && line.rfind("    ", 0) != 0) {
        out.push_back(line);
      } else if (!out.empty()) {
        out.back() += "\n" + line;
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(groups(planned), groups(shown));
  EXPECT_EQ(groups(shown).size(), tools ? 5u : 2u) << show.out;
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
  ASSERT_EQ(
      Envadm({"create", "-e", env, "-p", SampleInstall(), "-d", Work("store"), "-cs", "PRDX"}).status,
      0);
  const auto made = State();
  ASSERT_NE(made, before);
  r = Envadm({"create", "-e", env, "-p", broken, "-d", Work("store"), "-cs", "PRDX"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Exists(VEL_HKEY_CURRENT_USER, env));
  EXPECT_EQ(State(), made);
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
  EXPECT_EQ(Value(replaced, "VEL_UNITS"), "inch");
  EXPECT_EQ(Value(replaced, "VEL_A"), "1");
  EXPECT_EQ(Value(made, "VEL_UNITS"), "mm");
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
#ifdef _WIN32
  GTEST_SKIP() << "Wine runs every process as an administrator; the POSIX build drops to a user";
#else
  if (!Administrator()) GTEST_SKIP() << "needs root, to drop to an unprivileged user";
  // The sandbox is the test's own: the user may pass through it and write the log.
  chmod(Work("").c_str(), 0755);
  MakeDirs(LogDir());
  chmod(LogDir().c_str(), 0777);
  const std::string env = NewEnv("PRDX");
  Result r;
  const int status = RunInChild([&] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 90;
    r = Envadm({"create", "-e", env, "-p", SampleInstall(), "-a", "global"});
    std::printf("%s%s", r.out.c_str(), r.err.c_str());
    const std::vector<std::string> lines = Lines(r.out + r.err);
    auto has = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    return r.status == 1 && has("Cannot create environment file.") &&
                   has("registry store " + Join(MachineRoot(), "registry.db") +
                       ": only an administrator may change the machine store") &&
                   has("envadm: an environment for all users (-a global) can only be created by "
                       "an administrator")
               ? 0
               : 1;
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
  if (!UnderWine()) EXPECT_FALSE(linkLeft);
}

}  // namespace
}  // namespace kt4test
