// A user without administrator rights: the global environments, their registry scope and the
// all-users folders stay out of reach, with the results and messages the operations give for
// it, while the same user's own environments work from creation to removal.
#include <cstdio>
#include <string>
#include <vector>

#include "ReliabilityTest.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kt4test {
namespace {

class LeastPrivilege : public ReliabilityTest {
 protected:
  static int Shortcut(const std::string& env, const std::string& option) {
    return PXAInitEnvUser(VELUnicodeString(env.c_str()), VELUnicodeString(SampleRoots().c_str()),
                          VELUnicodeString("C:\\Storage"), VELUnicodeString(option.c_str()),
                          VELUnicodeString(Os().c_str()), VELUnicodeString("PRDXLOAD"), 0, 0, 1,
                          1, 0, VELUnicodeString("PRDX"));
  }
  static int Shortcuts(const std::string& env, const std::string& option) {
    VELUnicodeString name(env.c_str()), paths(SampleRoots().c_str()), dir("C:\\Storage"),
        install(option.c_str()), os(Os().c_str()), kenex("");
    return VELInitEnvUser(name, paths, dir, install, os, kenex, VELUnicodeString("PRDX"), 1, 1, 1,
                          0);
  }
  static int ToolShortcuts(const std::string& env) {
    VELUnicodeString name(env.c_str()), paths(SampleRoots().c_str()), dir("C:\\Storage"),
        install("tools"), os(Os().c_str()), kenex("");
    return VELInitEnvUser(name, paths, dir, install, os, kenex, VELUnicodeString("PRDX"), 1, 0, 0,
                          0);
  }
  static int RemoveShortcuts(const std::string& env, const std::string& option) {
    VELUnicodeString name(env.c_str()), install(option.c_str()), unused(""), product("PRDX");
    return VELDelEnvUser(name, install, unused, product, 1);
  }
};

#ifndef _WIN32
void Chown(const std::string& dir, bool recursive) {
  ::chown(dir.c_str(), 65534, 65534);
  if (recursive)
    for (const auto& f : ListFiles(dir)) ::chown(Join(dir, f).c_str(), 65534, 65534);
}
void OpenToEveryone(const std::string& dir) {
  ::chmod(dir.c_str(), 0777);
  for (const auto& f : ListFiles(dir)) ::chmod(Join(dir, f).c_str(), 0777);
}

// Runs checks as user and group 65534 in a child process; the child's exit status (non-zero when a
// check failed, whose bits it prints) and what it printed.
template <typename F>
int AsUnprivilegedUser(F&& checks, std::string& output) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
    const int failed = checks();
    // An exit status keeps 8 bits only: the bits go to the output, the status says whether any.
    if (failed) std::printf("[failed checks (bits): %d]\n", failed);
    std::fflush(stdout);
    ::_exit(failed ? 1 : 0);
  }
  ::close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#else
// Windows: the backend's test seam VELTestAdministrator=0 (set for this process, and so for the
// programs it starts) makes the process no administrator: the administrator question answers no,
// and changes below HKEY_LOCAL_MACHINE are refused as Windows refuses them to such a user. (Wine
// runs every process as an administrator.) The checks run in this process, their output
// captured.
template <typename F>
int AsUnprivilegedUser(F&& checks, std::string& output) {
  ScopedSetting seam("VELTestAdministrator", "0");
  ::testing::internal::CaptureStdout();
  const int failed = checks();
  std::fflush(stdout);
  output = ::testing::internal::GetCapturedStdout();
  return failed;
}
#endif

// The all-users shortcut folders: below VELMachineRoot on POSIX, the shell's common folders on
// Windows.
Snapshot AllUsersFolders(const std::string& machineRoot) {
  if (!IsWindows()) return TreeSnapshot(machineRoot);
  Snapshot out;
  for (const std::string& folder : {Desktop(true), Programs(true)})
    for (const auto& [path, data] : TreeSnapshot(folder)) out[folder + "|" + path] = data;
  return out;
}

TEST_F(LeastPrivilege, GlobalEnvironmentsAreOutOfReachAndOwnOnesWork) {
#ifndef _WIN32
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop to an unprivileged user";
#endif
  // A global environment with its all-users shortcuts, made by the administrator.
  const std::string global = NewEnv(), fresh = NewEnv(), own = NewEnv(), tooled = NewEnv();
  ASSERT_EQ(Create(global, "yes"), 0);
  ASSERT_EQ(Shortcut(global, "yes"), 0);
  ASSERT_FALSE(ListFiles(Desktop(true)).empty());
  const Snapshot machine = AllUsersFolders(MachineRoot());
  // The administrator scope (the user's own scope keeps the "Software\MORVANE" key that the
  // user's creation made).
  const auto administrator = [] {
    Snapshot out;
    for (const auto& [path, data] : RegistrySnapshot())
      if (path.rfind("HKLM\\", 0) == 0) out[path] = data;
    return out;
  };
  const Snapshot registry = administrator();
  // Then (the snapshots have opened the stores) the user's own places are given to the user,
  // and the machine's opened to everyone, so that only the library's own rule keeps the user out.
  const std::string ownDesktop = Path(Desktop(false), {own + ".lnk"});
  const std::string tooledDesktop = Path(Desktop(false), {tooled + ".lnk"});
  const std::string envFile = Work("files/Own.env");
  WriteFile(envFile, "OWN=1\n");
#ifndef _WIN32
  MakeDirs(UserRoot());
  MakeDirs(LogDir());
  Chown(UserRoot(), true);
  Chown(LogDir(), true);
  OpenToEveryone(MachineRoot());
  Chown(Work("files"), true);
#endif

  std::string output;
  const int failed = AsUnprivilegedUser(
      [&] {
        int bits = 0;
        auto check = [&bits](int bit, bool ok) { bits |= ok ? 0 : 1 << bit; };
        check(0, VELAdmMainEnv().IsSystemAdmin() == 0);
        // Global environments: neither created, replaced nor removed.
        std::printf("[create]\n");
        check(1, Create(fresh, "yes", "C:\\Storage", 1) == 1 &&
                     Create(global, "yes", "C:\\Storage", 1) == 1);
        std::printf("[remove]\n");
        check(2, Remove(global, "yes", 1) == 2);
        // All-users shortcuts: neither made nor removed.
        for (const char* option : {"yes", "setup", "setup_but_init", "tools"})
          check(3, Shortcut(global, option) == 1);
        check(4, Shortcuts(global, "yes") == 1);
        std::printf("[remove shortcuts]\n");
        // The all-users folders keep their shortcuts: on POSIX by their modes, on Windows by
        // their access-control lists (under Wine, whose prefix lets anyone change them, the
        // backend's test seam refuses as Windows does).
        RemoveShortcuts(global, "yes");
        // The user's own environment, from creation to removal.
        check(5, Create(own, "no") == 0 && Stored(VEL_HKEY_CURRENT_USER, own).size() == 50);
        check(6, Shortcut(own, "no") == 0 && Exists(ownDesktop));
        check(7, VELChVELEnv(envFile.c_str(), "OWN", "2") == 0);
        check(8, RemoveShortcuts(own, "no") == 0 && !Exists(ownDesktop));
        check(9, Remove(own, "no") == 0 && Stored(VEL_HKEY_CURRENT_USER, own).empty());
        // Tool shortcuts are all-users shortcuts: none is made, and that fails the call.
        check(10, ToolShortcuts(own) == 1);
        // envadm says why, and takes back what the run made.
        std::printf("[envadm]\n");
        std::fflush(stdout);
        // Its standard error goes where this output goes.
#ifdef _WIN32
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
#else
        ::dup2(1, 2);
#endif
        std::string out;
        const int status = kt4test::Run(ProgramPath("envadm"),
                               {"create", "-e", tooled, "-p", SampleRoots(), "-d",
                                Work("files"), "-cs", "PRDX", "-tools"},
                               &out);
#ifdef _WIN32
        SetStdHandle(STD_ERROR_HANDLE, error);
#endif
        std::printf("%s[end]\n", out.c_str());
        check(11, status == 1 && Stored(VEL_HKEY_CURRENT_USER, tooled).empty() &&
                      !Exists(tooledDesktop));
        return bits;
      },
      output);
  EXPECT_EQ(failed, 0) << output;

  // The messages: the creation cannot store, the removal names the administrator environment.
  const auto section = [&](const std::string& from, const std::string& to) {
    const size_t a = output.find(from), b = output.find(to);
    return a == std::string::npos || b == std::string::npos ? std::string("<missing>")
                                                            : output.substr(a + from.size(),
                                                                            b - a - from.size());
  };
  // Each with the store's reason: only an administrator may change the machine store.
  EXPECT_EQ(section("[create]\n", "[remove]\n"),
            "Cannot create environment file.\n" +
                RefusedRegistryChange(MachineRoot(), "create", EnvKey(fresh)) +
                "Cannot create environment file.\n" +
                RefusedRegistryChange(MachineRoot(), "create", EnvKey(global)));
  EXPECT_EQ(section("[remove]\n", "[remove shortcuts]\n"),
            "Can Not Remove Administrator Environment: " + EnvKey(global) + "\n" +
                RefusedRegistryChange(MachineRoot(), "remove", EnvKey(global)));

  EXPECT_NE(section("[envadm]\n", "[end]\n")
                .find("the tool shortcuts are made for all users, which needs an administrator"),
            std::string::npos)
      << output;

  EXPECT_EQ(Difference(machine, AllUsersFolders(MachineRoot())), "")
      << "the all-users folders moved";
  EXPECT_EQ(Difference(registry, administrator()), "") << "the registry moved";
  EXPECT_EQ(ReadFile(envFile), "OWN=2\n");
}

// Under the strictest umask an administrator creates a global environment in a machine root
// whose folders do not exist yet: the folders come out 0755 and the store 0644, so another user
// reads the environment. (The user's own store keeps the umask.)
TEST_F(LeastPrivilege, AnotherUserReadsTheMachineStoreWhateverTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes; the Windows registry has its own rights";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to create the machine store and drop a user";
  const std::string root = Work("var/lib/kt4initenv");
  ScopedSetting machineRoot("VELMachineRoot", root.c_str());
  ::chmod(Work("").c_str(), 0755);  // the sandbox itself, made by the test, is open to all
  const std::string global = NewEnv(), own = NewEnv();
  const mode_t saved = ::umask(077);
  const int created = Create(global, "yes");
  const int createdOwn = Create(own, "no");
  ::umask(saved);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(createdOwn, 0);
  auto mode = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  for (const std::string& folder : {Work("var"), Work("var/lib"), root})
    EXPECT_EQ(mode(folder), 0755) << folder;
  EXPECT_EQ(mode(Join(root, "registry.db")), 0644);
  EXPECT_EQ(mode(Join(UserRoot(), "registry.db")), 0600) << "the user's own store keeps the umask";

  const std::string entry = EnvKey(global) + "\\" + global;
  const std::string expected = Stored(VEL_HKEY_LOCAL_MACHINE, global).front().second;
  std::string output;
  const int failed = AsUnprivilegedUser(
      [&] {
        const char* value = nullptr;
        const int read = VELRegistryRead(VEL_HKEY_LOCAL_MACHINE, entry.c_str(), &value);
        std::printf("%d %s\n", read, value ? value : "<none>");
        return read == VEL_REGISTRY_FOUND && expected == value ? 0 : 1;
      },
      output);
  EXPECT_EQ(failed, 0) << output;
#endif
}

}  // namespace
}  // namespace kt4test
