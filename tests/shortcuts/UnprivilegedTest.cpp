// A user who is not an administrator cannot place shortcuts in the all-users folders, and can
// still make them in the own folders. POSIX drops to an unprivileged user in a child process;
// Windows uses the backend's test seam in this process.
#include "ShortcutTest.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kt4test;

namespace {

class UnprivilegedTest : public ShortcutTest {};

#ifndef _WIN32
// Opens the tree to everyone, so that only the core's own rule keeps the unprivileged user out.
void OpenToEveryone(const std::string& dir) {
  ::chmod(dir.c_str(), 0777);
  for (const auto& f : ListFiles(dir)) ::chmod(Join(dir, f).c_str(), 0777);
}

// Runs the checks as user and group 65534 in a child process; gives the child's exit status,
// whose bits name the checks that failed.
template <typename F>
int AsUnprivilegedUser(F&& checks) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
    VELCoInitialize(nullptr);
    const int failed = checks();
    std::fflush(stdout);
    ::_exit(failed);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#else
// Windows: the backend's test seam VELTestAdministrator=0 makes this process no administrator
// (Wine runs every process as one).
template <typename F>
int AsUnprivilegedUser(F&& checks) {
  ScopedSetting seam("VELTestAdministrator", "0");
  VELCoInitialize(nullptr);
  const int failed = checks();
  VELCoUninitialize();
  return failed;
}
#endif

TEST_F(UnprivilegedTest, AllUsersFoldersAreForAdministratorsOnly) {
#ifndef _WIN32
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop to an unprivileged user";
#endif
  const std::string target = Work("app/TOOL.EXE");
  WriteFile(target, "");
#ifndef _WIN32
  // The fixture has made the four folders as root; open them, and the installation, to everyone.
  OpenToEveryone(UserRoot());
  OpenToEveryone(MachineRoot());
  OpenToEveryone(Work("app"));
#endif
  const std::string command = "\"" + target + "\" -a";
  const std::string roots = SampleRoots(false), os = Os();

  const int failed = AsUnprivilegedUser([&] {
    int bits = 0;
    auto link = [&](const char* name, const char* sub, const char* option, int placement) {
      return VELAdmLink(VELUnicodeString(command.c_str()), VELUnicodeString(name),
                        VELUnicodeString(sub), VELUnicodeString(""), VELUnicodeString(""),
                        VELUnicodeString(option), placement, 0, 0);
    };
    auto pxa = [&](const char* env, const char* option) {
      return PXAInitEnvUser(VELUnicodeString(env), VELUnicodeString(roots.c_str()),
                            VELUnicodeString("D"), VELUnicodeString(option),
                            VELUnicodeString(os.c_str()), VELUnicodeString("PRDXLOAD"), 0, 0, 1, 1,
                            0, VELUnicodeString("PRDX"));
    };
    if (VELAdmMainEnv().IsSystemAdmin() != 0) bits |= 1;
    // The all-users folders themselves keep the user out: on POSIX by their modes, on Windows
    // by their access-control lists (under Wine, whose prefix lets anyone write there, the
    // backend's test seam refuses as Windows does).
    if (link("Denied", "Sub", "yes", 2) != 3) bits |= 2;  // the sub-folder cannot be made
    if (link("Denied", "", "setup", 3) != 3) bits |= 4;   // nor the file in the folder
    if (link("Denied", "", "tools", 1) != 4) bits |= 8;
    for (const char* option : {"yes", "setup", "setup_but_init", "tools"})
      if (pxa("Env", option) != 1) bits |= 16;
    if (pxa("Mine", "no") != 0) bits |= 32;
    if (link("MineToo", "Own", "no", 3) != 0) bits |= 64;
    return bits;
  });
  EXPECT_EQ(failed, 0) << "failed checks (bits): " << failed;
  if (!IsWindows()) {
    EXPECT_EQ(ListFiles(MachineRoot()),
              (std::vector<std::string>{"Desktop", "Start Menu", "Start Menu/Programs"}));
  }
  ExpectShortcut(Path(Desktop(false), {"Mine.lnk"}), SampleFile("rootA", "bin", "VELSTART.EXE"),
                 " -run \"PRDXLOAD.EXE\" -env Mine -direnv \"D\" -nowindow ",
                 SampleFile("rootA", "bin", "PRDXLOAD.EXE"));
  EXPECT_TRUE(Exists(Path(Programs(false), {"Product_X Suite", "Mine.lnk"})));
  ExpectShortcut(Path(Programs(false), {"Own", "MineToo.lnk"}), target, " -a", "");

#ifndef _WIN32
  // Machine folders that do not exist yet cannot be made by that user: a failed lookup.
  const std::string fresh = Work("fresh-machine");
  ScopedSetting machine("VELMachineRoot", fresh.c_str());
  const int lookup = AsUnprivilegedUser([&] {
    return VELAdmLink(VELUnicodeString(command.c_str()), VELUnicodeString("Denied"),
                      VELUnicodeString(""), VELUnicodeString(""), VELUnicodeString(""),
                      VELUnicodeString("yes"), 0, 0, 0) == 1
               ? 0
               : 1;
  });
  EXPECT_EQ(lookup, 0);
  EXPECT_FALSE(Exists(fresh));
#endif
}

}  // namespace
