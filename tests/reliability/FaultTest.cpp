// Faults in the middle of the work: a tool process killed at any point of a creation or a
// removal, a registry store that cannot grow or whose folder may not be written, and a store
// file that is damaged or no database at all. (The saves of environment files under the same
// faults are tested with VELChVELEnv, in the envfile tests; the kill test of the creation tests
// kills an in-process creation at a few fixed points, this one real tool processes at random
// points, also while they remove.)
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ReliabilityTest.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kt4test {
namespace {

class Faults : public ReliabilityTest {
 protected:
  // An installation whose descriptor gives a few thousand variables, so that a creation or a
  // removal takes long enough to be hit in the middle.
  std::string LargeInstallation() {
    std::string text;
    for (int i = 0; text.size() < 300000; ++i)
      text += "\\FileTree\\code\\bin\\V" + std::to_string(i) + "=\"\"\n";
    const std::string root = Work("large");
    WriteFile(Join(Join(Join(root, "reffiles"), "registry"), "FileTreeRegistryDescriptor"), text);
    return root;
  }
  std::string Store() const { return Join(UserRoot(), "registry.db"); }
};

#ifndef _WIN32

// Runs the worker without waiting; its output is dropped.
pid_t Start(const std::vector<std::string>& args) {
  const std::string program = ProgramPath("reliability_worker");
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for the process; true when it ended by the signal, false when it had exited first.
bool KilledBy(pid_t pid, int signal, int* exitStatus = nullptr) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

// Microseconds the worker needs for the whole of the call.
long Duration(const std::vector<std::string>& args, int expectedStatus) {
  const auto begin = std::chrono::steady_clock::now();
  int status = -1;
  KilledBy(Start(args), SIGKILL, &status);
  EXPECT_EQ(status, expectedStatus) << args[0];
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - begin)
                               .count());
}

#endif

TEST_F(Faults, ToolsKilledAtRandomPointsLeaveEnvironmentsWholeOrAbsent) {
#ifdef _WIN32
  GTEST_SKIP() << "needs SIGKILL; the Windows registry has no transaction of the creation to test";
#else
  const std::string install = LargeInstallation();
  const std::string probe = NewEnv();
  const long createTime = Duration({"create", probe, install, "", "no"}, 0);
  const size_t whole = Stored(VEL_HKEY_CURRENT_USER, probe).size();
  ASSERT_GT(whole, 5000u);
  const long removeTime = Duration({"remove", probe, "no"}, 0);
  ASSERT_TRUE(Stored(VEL_HKEY_CURRENT_USER, probe).empty());

  std::mt19937 random{std::random_device{}()};
  const int rounds = 30;
  int killedCreating = 0, killedRemoving = 0;
  for (int round = 0; round < rounds; ++round) {
    // A creation killed at a random point between its start and its usual end.
    const std::string env = NewEnv();
    const pid_t creator = Start({"create", env, install, "", "no"});
    ::usleep(std::uniform_int_distribution<long>(0, createTime)(random));
    ::kill(creator, SIGKILL);
    if (KilledBy(creator, SIGKILL)) ++killedCreating;
    size_t stored = Stored(VEL_HKEY_CURRENT_USER, env).size();
    ASSERT_TRUE(stored == 0 || stored == whole)
        << "creation killed in round " << round << ": " << stored << " of " << whole;

    // A removal of a whole environment, killed the same way.
    if (stored == 0) {
      ASSERT_EQ(kt4test::Run(Worker(), {"create", env, install, "", "no"}, nullptr), 0)
          << "the store is unusable after the kill";
    }
    const pid_t remover = Start({"remove", env, "no"});
    ::usleep(std::uniform_int_distribution<long>(0, removeTime)(random));
    ::kill(remover, SIGKILL);
    if (KilledBy(remover, SIGKILL)) ++killedRemoving;
    stored = Stored(VEL_HKEY_CURRENT_USER, env).size();
    ASSERT_TRUE(stored == 0 || stored == whole)
        << "removal killed in round " << round << ": " << stored << " of " << whole;
  }
  // Most kills land while the process still works (a loaded machine makes some runs end
  // early); the figures go to the test's output.
  std::printf("kills during creation: %d of %d, during removal: %d of %d (creation %ld us, "
              "removal %ld us)\n",
              killedCreating, rounds, killedRemoving, rounds, createTime, removeTime);
  EXPECT_GT(killedCreating, rounds / 3);
  EXPECT_GT(killedRemoving, rounds / 3);
#endif
}

#ifndef _WIN32
// Runs body in a forked child; its exit status, or 128 and the signal when it died.
template <typename F>
int InChild(F&& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::_exit(body() & 0xff);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

TEST_F(Faults, ACreationThatCannotGrowTheStoreLeavesItAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "RLIMIT_FSIZE is POSIX; the Windows registry is the system's own";
#else
  const std::string kept = NewEnv();
  ASSERT_EQ(Create(kept), 0);
  const Entries before = Stored(VEL_HKEY_CURRENT_USER, kept);
  const std::string install = LargeInstallation();
  const std::string store = ReadFile(Store());
  const std::string env = NewEnv();
  // The store may grow by a few pages only; a write past the limit fails with EFBIG (SIGXFSZ
  // ignored), as on a full disk.
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = store.size() + 16384;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    VELUnicodeString name(env.c_str()), paths(install.c_str()), dir("C:\\Storage"), option("no"),
        os(""), unused(""), newOption("yes"), type("interractif");
    return VELInitEnv(name, paths, dir, option, os, unused, newOption, type, 0);
  });
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(Stored(VEL_HKEY_CURRENT_USER, env).empty());
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, kept), before);
  EXPECT_EQ(ListFiles(UserRoot()), std::vector<std::string>{"registry.db"})
      << "a journal or temporary file stayed";
  // Without the limit the store takes the environment.
  EXPECT_EQ(InChild([&] {
              VELUnicodeString name(env.c_str()), paths(install.c_str()), dir("C:\\Storage"),
                  option("no"), os(""), unused(""), newOption("yes"), type("interractif");
              return VELInitEnv(name, paths, dir, option, os, unused, newOption, type, 0);
            }),
            0);
  EXPECT_GT(Stored(VEL_HKEY_CURRENT_USER, env).size(), 5000u);
#endif
}

TEST_F(Faults, ACreationInAStoreFolderThatMayNotBeWrittenLeavesTheStoreAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permissions; the Windows registry is the system's own";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop to an unprivileged user";
  const std::string kept = NewEnv();
  ASSERT_EQ(Create(kept), 0);
  const Entries before = Stored(VEL_HKEY_CURRENT_USER, kept);
  // The store file belongs to the user, its folder does not: the journal cannot be made there.
  ::chown(Store().c_str(), 65534, 65534);
  ::chmod(UserRoot().c_str(), 0755);
  ::chmod(Work("").c_str(), 0755);
  MakeDirs(LogDir());
  ::chmod(LogDir().c_str(), 0777);
  const std::string store = ReadFile(Store());
  const std::string env = NewEnv();
  const int status = InChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 90;
    return Create(env);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(ReadFile(Store()), store);
  EXPECT_EQ(ListFiles(UserRoot()), std::vector<std::string>{"registry.db"});
  EXPECT_TRUE(Stored(VEL_HKEY_CURRENT_USER, env).empty());
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, kept), before);
#endif
}

struct DamagedStore {
  const char* name;
  std::string (*make)(const std::string& real);
};

std::string RandomBytes(const std::string&) {
  std::mt19937 random{7};
  std::string out(8192, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}
std::string Text(const std::string&) { return "this is not a database\n"; }
std::string HeaderOnly(const std::string& real) { return real.substr(0, 100); }
std::string DamagedPages(const std::string& real) {
  std::string out = real;
  for (size_t i = 100; i < out.size(); ++i) out[i] = static_cast<char>(0xA5 ^ (i & 0xff));
  return out;
}
std::string Truncated(const std::string& real) { return real.substr(0, real.size() / 2); }
std::string DamagedHeader(const std::string& real) {
  std::string out = real;
  out.replace(0, 16, "SQLite format 2");
  return out;
}

const DamagedStore kDamagedStores[] = {
    {"RandomBytes", RandomBytes},   {"Text", Text},           {"HeaderOnly", HeaderOnly},
    {"DamagedPages", DamagedPages}, {"Truncated", Truncated}, {"DamagedHeader", DamagedHeader},
};

class DamagedStoreTest : public Faults, public ::testing::WithParamInterface<DamagedStore> {};

TEST_P(DamagedStoreTest, GivesAFailureAndKeepsTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows registry is the system's own, not a file of the library";
#else
  // A real store with a few environments, then damaged.
  std::vector<std::string> envs;
  for (int i = 0; i < 3; ++i) {
    envs.push_back(NewEnv());
    ASSERT_EQ(Create(envs.back()), 0);
  }
  const std::string damaged = GetParam().make(ReadFile(Store()));
  WriteFile(Store(), damaged);
  const std::string fresh = NewEnv();
  // Each call in a process of its own, so that a crash shows as a signal.
  const int creation = InChild([&] { return Create(fresh); });
  const int removal = InChild([&] { return Remove(envs[0]); });
  const int read = InChild([&] {
    return MVGetEnv((EnvKey(envs[1]) + "\\" + envs[1]).c_str()) == nullptr ? 0 : 1;
  });
  const int write = InChild([&] {
    return MVPutEnv((EnvKey(fresh) + "\\X").c_str(), "x") == nullptr ? 0 : 1;
  });
  const int named = InChild([&] {
    VELString text;
    MVGetEnv((EnvKey(envs[1]) + "\\" + envs[1]).c_str());
    return VELRegistryLastError(&text) != 0 &&
                   std::string(text.ConvertToChar()).find("registry.db") != std::string::npos
               ? 0
               : 1;
  });
  EXPECT_EQ(creation, 1) << "creation";
  EXPECT_TRUE(removal >= 1 && removal < 128) << "removal gave " << removal;
  EXPECT_EQ(read, 0) << "a value was read from a damaged store";
  EXPECT_EQ(write, 0) << "a value was stored in a damaged store";
  EXPECT_EQ(named, 0) << "the failure does not name the store";
  EXPECT_EQ(ReadFile(Store()), damaged) << "the store file was changed";
  EXPECT_EQ(ListFiles(UserRoot()), std::vector<std::string>{"registry.db"});
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedStoreTest, ::testing::ValuesIn(kDamagedStores),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt4test
