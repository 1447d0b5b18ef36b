// Faults in the middle of the work: a tool process killed at any point of a creation or a
// removal, a registry store that cannot grow or whose folder may not be written, and a store
// file that is damaged or no database at all. (The saves of environment files under the same
// faults are tested with VELChVELEnv, in the envfile tests; the kill test of the creation tests
// kills an in-process creation at a few fixed points, this one real tool processes at random
// points, also while they remove.)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ReliabilityTest.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sqlite3.h>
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
  // (Under Wine, a few thousand: each registry call there is a round trip to the Wine server,
  // and processes start slowly.) Another sub-folder, and extra variables beyond those, give
  // the same names other values.
  std::string LargeInstallation(const std::string& folder = "bin", int extra = 0) {
    const size_t size = IsWindows() ? 80000 : 300000;
    std::string text;
    int count = 0;
    for (; text.size() < size; ++count)
      text += "\\FileTree\\code\\" + folder + "\\V" + std::to_string(count) + "=\"\"\n";
    for (int i = 0; i < extra; ++i)
      text += "\\FileTree\\code\\" + folder + "\\V" + std::to_string(count + i) + "=\"\"\n";
    const std::string root = Work("large-" + folder);
    WriteFile(Join(Join(Join(root, "reffiles"), "registry"), "FileTreeRegistryDescriptor"), text);
    return root;
  }
  std::string Store() const { return Join(UserRoot(), "registry.db"); }
};

// Microseconds the worker needs for the whole of the call.
long Duration(const std::vector<std::string>& args, int expectedStatus) {
  const auto begin = std::chrono::steady_clock::now();
  int status = -1;
  WorkerProcess(args).Wait(&status);
  EXPECT_EQ(status, expectedStatus) << args[0];
  return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - begin)
                               .count());
}

// The values of the environment by name, whatever order the store gives them in; the
// environment's own entry (named after it) as "<entry>", so that two environments compare.
std::map<std::string, std::string> ValuesOf(const Entries& entries, const std::string& env) {
  std::map<std::string, std::string> out;
  for (const auto& [name, data] : entries) out[name == env ? "<entry>" : name] = data;
  return out;
}

// How many names of either map are missing in the other or have another value there.
size_t Mismatches(const std::map<std::string, std::string>& a,
                  const std::map<std::string, std::string>& b) {
  size_t n = 0;
  for (const auto& [name, value] : a) n += !b.count(name) || b.at(name) != value;
  for (const auto& [name, value] : b) n += !a.count(name);
  return n;
}

// No listing shows what a creation that died left behind, and on Windows the listing clears it
// (the dead process's turn at the registry has passed).
void ExpectNoStagingShown(int round) {
  for (const std::string& name : SubKeys(VEL_HKEY_CURRENT_USER, kVariablesKey))
    ASSERT_EQ(name.find('|'), std::string::npos) << "round " << round << " lists " << name;
#ifdef _WIN32
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\MORVANE\\VELVariables", 0,
                    KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return;
  HKEY staging = nullptr;
  const bool left = RegOpenKeyExW(key, L"\xFFFF|staging", 0, KEY_READ, &staging) == ERROR_SUCCESS;
  if (staging) RegCloseKey(staging);
  RegCloseKey(key);
  EXPECT_FALSE(left) << "round " << round << ": the listing left the staging key";
#endif
}

TEST_F(Faults, ToolsKilledAtRandomPointsLeaveEnvironmentsWholeOrAbsent) {
  // A creation, a re-creation over the environment (other values, and more of them) and a
  // removal, each killed at a random point between its start and its usual end, leave the
  // environment as it was before the call or whole as the call makes it; the store stays usable.
  const std::string install = LargeInstallation();
  const std::string other = LargeInstallation("lib", 200);
  const std::string probe = NewEnv();
  const long createTime = Duration({"create", probe, install, "", "no"}, 0);
  const auto first = ValuesOf(Stored(VEL_HKEY_CURRENT_USER, probe), probe);
  ASSERT_GT(first.size(), IsWindows() ? 2000u : 5000u);
  const long recreateTime = Duration({"create", probe, other, "", "no"}, 0);
  const auto second = ValuesOf(Stored(VEL_HKEY_CURRENT_USER, probe), probe);
  ASSERT_EQ(second.size(), first.size() + 200);
  const long removeTime = Duration({"remove", probe, "no"}, 0);
  ASSERT_TRUE(Stored(VEL_HKEY_CURRENT_USER, probe).empty());

  // The kill points come from the printed seed; a failure names the round and the point.
  std::mt19937 random{TestSeed()};
  long delay = 0;
  auto killAfterRandomDelay = [&](const std::vector<std::string>& args, long upTo) {
    delay = std::uniform_int_distribution<long>(0, upTo)(random);
    WorkerProcess worker(args);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    worker.Kill();
    return worker.Wait(nullptr);
  };
  const int rounds = KillRounds(IsWindows() ? 20 : 30);
  int killedCreating = 0, killedRecreating = 0, killedRemoving = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string env = NewEnv();
    if (killAfterRandomDelay({"create", env, install, "", "no"}, createTime)) ++killedCreating;
    auto stored = ValuesOf(Stored(VEL_HKEY_CURRENT_USER, env), env);
    ASSERT_TRUE(stored.empty() || stored == first)
        << "creation killed in round " << round << " after " << delay << " us: " << stored.size()
        << " of " << first.size();
    ExpectNoStagingShown(round);
    if (stored.empty()) {
      ASSERT_EQ(kt4test::Run(Worker(), {"create", env, install, "", "no"}, nullptr), 0)
          << "the store is unusable after the kill";
    }

    if (killAfterRandomDelay({"create", env, other, "", "no"}, recreateTime)) ++killedRecreating;
    stored = ValuesOf(Stored(VEL_HKEY_CURRENT_USER, env), env);
    ASSERT_TRUE(stored == first || stored == second)
        << "re-creation killed in round " << round << " after " << delay << " us: "
        << stored.size() << " values, "
        << Mismatches(stored, first) << " differ from before, " << Mismatches(stored, second)
        << " from after";
    ExpectNoStagingShown(round);

    if (killAfterRandomDelay({"remove", env, "no"}, removeTime)) ++killedRemoving;
    const auto left = ValuesOf(Stored(VEL_HKEY_CURRENT_USER, env), env);
    ASSERT_TRUE(left.empty() || left == stored)
        << "removal killed in round " << round << " after " << delay << " us: " << left.size()
        << " of " << stored.size();
  }
  // Most kills land while the process still works (a loaded machine makes some runs end
  // early); the figures go to the test's output.
  std::printf("kills during creation: %d, re-creation: %d, removal: %d, of %d each (creation %ld "
              "us, re-creation %ld us, removal %ld us)\n",
              killedCreating, killedRecreating, killedRemoving, rounds, createTime, recreateTime,
              removeTime);
  EXPECT_GT(killedCreating, rounds / 3);
  EXPECT_GT(killedRecreating, rounds / 3);
  EXPECT_GT(killedRemoving, rounds / 3);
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
  // The registry that fails half-way, through the Windows backend's test seam (the 2,000th
  // change of the creation fails, as a full or damaged hive would make it).
  const std::string kept = NewEnv();
  ASSERT_EQ(Create(kept), 0);
  const Entries before = Stored(VEL_HKEY_CURRENT_USER, kept);
  const std::string install = LargeInstallation();
  const std::string env = NewEnv();
  {
    ScopedSetting fail("VELTestFailRegistryWrite", "2000");
    VELUnicodeString name(env.c_str()), paths(install.c_str()), dir("C:\\Storage"), option("no"),
        os(""), unused(""), newOption("yes"), type("interractif");
    EXPECT_EQ(VELInitEnv(name, paths, dir, option, os, unused, newOption, type, 0), 1);
  }
  EXPECT_TRUE(Stored(VEL_HKEY_CURRENT_USER, env).empty());
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str()).IsOpen());
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, kept), before);
  // Without the failure the registry takes the environment.
  EXPECT_EQ(kt4test::Run(Worker(), {"create", env, install, "", "no"}, nullptr), 0);
  EXPECT_GT(Stored(VEL_HKEY_CURRENT_USER, env).size(), 2000u);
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
  // The damaged bytes, made from the real ones of the store file at path.
  std::string (*make)(const std::string& real, const std::string& path);
};

#ifndef _WIN32
// The page of the store that holds the index of key paths, which every lookup of a key reads,
// as SQLite itself names it; the file's first page, with the schema, stays whole, so the store
// still opens.
std::string DamagedIndexPage(const std::string& real, const std::string& path) {
  sqlite3* db = nullptr;
  long page = 0, size = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT rootpage FROM sqlite_master WHERE name='sqlite_autoindex_keys_1'",
        [](void* out, int, char** values, char**) {
          *static_cast<long*>(out) = std::atol(values[0]);
          return 0;
        },
        &page, nullptr);
    sqlite3_exec(
        db, "PRAGMA page_size",
        [](void* out, int, char** values, char**) {
          *static_cast<long*>(out) = std::atol(values[0]);
          return 0;
        },
        &size, nullptr);
  }
  sqlite3_close(db);
  std::string out = real;
  if (page < 2 || size <= 0 || static_cast<size_t>(page * size) > out.size()) return "<no page>";
  for (long i = (page - 1) * size; i < page * size; ++i)
    out[static_cast<size_t>(i)] = static_cast<char>(0xA5 ^ (i & 0xff));
  return out;
}
#endif

std::string RandomBytes(const std::string&, const std::string&) {
  std::mt19937 random{7};
  std::string out(8192, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}
std::string Text(const std::string&, const std::string&) { return "this is not a database\n"; }
std::string HeaderOnly(const std::string& real, const std::string&) { return real.substr(0, 100); }
std::string DamagedPages(const std::string& real, const std::string&) {
  std::string out = real;
  for (size_t i = 100; i < out.size(); ++i) out[i] = static_cast<char>(0xA5 ^ (i & 0xff));
  return out;
}
std::string Truncated(const std::string& real, const std::string&) {
  return real.substr(0, real.size() / 2);
}
std::string DamagedHeader(const std::string& real, const std::string&) {
  std::string out = real;
  out.replace(0, 16, "SQLite format 2");
  return out;
}

const DamagedStore kDamagedStores[] = {
    {"RandomBytes", RandomBytes},   {"Text", Text},           {"HeaderOnly", HeaderOnly},
    {"DamagedPages", DamagedPages}, {"Truncated", Truncated}, {"DamagedHeader", DamagedHeader},
#ifndef _WIN32
    {"DamagedIndexPage", DamagedIndexPage},
#endif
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
  const std::string damaged = GetParam().make(ReadFile(Store()), Store());
  ASSERT_NE(damaged, "<no page>");
  WriteFile(Store(), damaged);
#ifndef _WIN32
  if (std::string(GetParam().name) == "DamagedIndexPage") {
    // Damaged in one page only: the store still opens and its schema reads.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(Store().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
#endif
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
  // Every read is a failure that names the store, never "not there": a value, a key, its values,
  // the environments of the scope.
  const std::string entry = EnvKey(envs[1]) + "\\" + envs[1];
  const int value = InChild([&] {
    const char* v = nullptr;
    return VELRegistryRead(VEL_HKEY_CURRENT_USER, entry.c_str(), &v) == VEL_REGISTRY_FAILED &&
                   v == nullptr
               ? 0
               : 1;
  });
  const int key = InChild([&] {
    VELRegistry k(VEL_HKEY_CURRENT_USER, EnvKey(envs[1]).c_str());
    char name[256], data[256];
    return !k.IsOpen() && k.Failed() && !k.Enum(name, 256, data, 256, 0) ? 0 : 1;
  });
  const int values = InChild([&] {
    VELRegistry k(VEL_HKEY_CURRENT_USER, EnvKey(envs[1]).c_str());
    char name[256], data[256];
    return !k.Enum(name, 256, data, 256, 0) && k.Failed() ? 0 : 1;
  });
  const int environments = InChild([&] {
    VELRegistry k(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\VELVariables");
    char name[256];
    return !k.EnumKey(name, 256) && k.Failed() ? 0 : 1;
  });
  // A creation that keeps an existing environment cannot tell whether there is one: it fails.
  const int kept = InChild([&] {
    VELUnicodeString name(envs[1].c_str()), paths(SampleRoots().c_str()), dir("C:\\Storage"),
        install("no"), os(Os().c_str()), unused(""), newOption("no"), type("interractif");
    return VELInitEnv(name, paths, dir, install, os, unused, newOption, type, 0);
  });
  EXPECT_EQ(value, 0) << "a value read as not there";
  EXPECT_EQ(key, 0) << "a key read as not there";
  EXPECT_EQ(values, 0) << "a key read as holding no values";
  EXPECT_EQ(environments, 0) << "a scope read as holding no environments";
  EXPECT_EQ(kept, 1) << "creation with -new no";
  EXPECT_EQ(creation, 1) << "creation";
  EXPECT_TRUE(removal >= 1 && removal < 128) << "removal gave " << removal;
  EXPECT_EQ(read, 0) << "a value was read from a damaged store";
  EXPECT_EQ(write, 0) << "a value was stored in a damaged store";
  EXPECT_EQ(named, 0) << "the failure does not name the store";
  EXPECT_EQ(ReadFile(Store()), damaged) << "the store file was changed";
  EXPECT_EQ(ListFiles(UserRoot()), std::vector<std::string>{"registry.db"});
#endif
}

// A store that another process keeps locked past the wait: every read fails with the store's
// reason; a creation that keeps an existing environment does not take it for absent.
TEST_F(Faults, AStoreLockedPastTheWaitIsAFailureOfEveryRead) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows registry is the system's own, not a file of the library";
#else
  const std::string env = NewEnv();
  ASSERT_EQ(Create(env), 0);
  const Entries before = Stored(VEL_HKEY_CURRENT_USER, env);
  ScopedSetting wait("VELRegistryBusyTimeout", "50");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Store().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string entry = EnvKey(env) + "\\" + env;
  const int read = InChild([&] {
    const char* v = nullptr;
    VELString reason;
    return VELRegistryRead(VEL_HKEY_CURRENT_USER, entry.c_str(), &v) == VEL_REGISTRY_FAILED &&
                   VELRegistryLastError(&reason) == SQLITE_BUSY &&
                   std::string(reason.ConvertToChar()).find(Store()) != std::string::npos
               ? 0
               : 1;
  });
  const int key = InChild([&] {
    VELRegistry k(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str());
    return !k.IsOpen() && k.Failed() ? 0 : 1;
  });
  // The preparation of a creation with -new no: 10 would keep, 0 go on and replace the
  // environment; neither is the answer for a store that cannot be read.
  const int prepared = InChild([&] {
    VELUnicodeString name(env.c_str()), paths(SampleRoots().c_str()), dir("C:\\Storage"),
        os(""), newOption("no"), install("no");
    return VELWriteEnvInit(name, paths, dir, os, newOption, install);
  });
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(read, 0) << "a value of a locked store read as not there, or without the reason";
  EXPECT_EQ(key, 0) << "a key of a locked store read as not there";
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, env), before);
  // Once the store is free again, the environment is found as before.
  const char* v = nullptr;
  EXPECT_EQ(VELRegistryRead(VEL_HKEY_CURRENT_USER, entry.c_str(), &v), VEL_REGISTRY_FOUND);
#endif
}

// No store file is no failure: nothing is there, and reading makes no file.
TEST_F(Faults, AStoreThatIsNotThereHoldsNothingAndReadingMakesNone) {
  if (IsWindows()) GTEST_SKIP() << "the Windows registry is always there";
  for (VELRootKey root : {VEL_HKEY_CURRENT_USER, VEL_HKEY_LOCAL_MACHINE}) {
    const char* v = "untouched";
    EXPECT_EQ(VELRegistryRead(root, "Software\\MORVANE\\VELVariables\\E\\E", &v),
              VEL_REGISTRY_ABSENT);
    EXPECT_EQ(v, nullptr);
    VELRegistry key(root, "Software\\MORVANE\\VELVariables");
    char name[64];
    EXPECT_EQ(key.EnumKey(name, 64), 0);
    EXPECT_EQ(key.IsOpen(), 0);
    EXPECT_EQ(key.Failed(), 0);
    EXPECT_EQ(root == VEL_HKEY_LOCAL_MACHINE
                  ? MVADMClrEnv("Software\\MORVANE\\VELVariables", nullptr)
                  : MVClrEnv("Software\\MORVANE\\VELVariables"),
              0);
  }
  EXPECT_FALSE(Exists(UserRoot()));
  EXPECT_FALSE(Exists(MachineRoot()));
}

// A store whose folder cannot be reached (a file where the folder should be) may hold
// anything: every read of it fails naming the store, none says "not there".
TEST_F(Faults, AStoreThatCannotBeReachedIsAFailureNotAbsence) {
  if (IsWindows()) GTEST_SKIP() << "the Windows registry is always there";
  WriteFile(UserRoot(), "a file where the store's folder should be");
  const char* v = "untouched";
  EXPECT_EQ(VELRegistryRead(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\VELVariables\\E\\E", &v),
            VEL_REGISTRY_FAILED);
  VELString text;
  ASSERT_NE(VELRegistryLastError(&text), 0);
  EXPECT_NE(std::string(text.ConvertToChar()).find("registry.db"), std::string::npos)
      << text.ConvertToChar();
  VELRegistry key(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\VELVariables");
  char name[64];
  EXPECT_EQ(key.EnumKey(name, 64), 0);
  EXPECT_NE(key.Failed(), 0);
  EXPECT_EQ(ReadFile(UserRoot()), "a file where the store's folder should be");
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedStoreTest, ::testing::ValuesIn(kDamagedStores),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt4test
