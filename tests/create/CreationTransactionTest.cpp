// VELInitEnv on the POSIX store: one creation is one store transaction, seen from outside the
// creating process (the store's journal file, and SQLite's own locks on the store).
#include "CreationFixture.h"
#include "ProcessHelpers.h"

#ifndef _WIN32

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace kt4test {
namespace {

class CreationTransaction : public CreationTest {
 protected:
  // A creation of the sample installation in the user scope.
  int CreateSample(const std::string& env, int messages = 1) {
    VELAdmMainEnv context;
    std::string roots = ExamplesPath("install/rootA") + ";" + ExamplesPath("install/rootB");
    VELUnicodeString name(env.c_str()), paths(roots.c_str()), storage("C:\\Storage"), install(""),
        os(context.GetOS()), unused(""), newOption(""), type("interractif");
    return VELInitEnv(name, paths, storage, install, os, unused, newOption, type, messages);
  }
  std::string StorePath() const { return Join(UserRoot(), "registry.db"); }
  std::string JournalPath() const { return StorePath() + "-journal"; }
  // Makes the user store exist, so that what follows changes it and does not create it.
  void MakeStore() {
    const std::string other = EnvKey(NewEnv()) + "\\X";
    ASSERT_NE(MVPutEnv(other.c_str(), "1"), nullptr);
  }
};

#ifdef __linux__
// Counts the transactions on the user store while body runs: in the store's journal mode every
// write transaction creates the journal file beside the store and removes it at its end. The
// removals are watched too, since the kernel merges identical events that follow each other.
int JournalsCreatedDuring(const std::string& dir, const std::function<void()>& body) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  if (::inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_DELETE) < 0) {
    ::close(fd);
    return -1;
  }
  body();
  int count = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_CREATE) && event->len > 0 &&
          std::string(event->name) == "registry.db-journal")
        ++count;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(fd);
  return count;
}

TEST_F(CreationTransaction, OneCreationIsOneStoreTransaction) {
  MakeStore();
  // The count works: two writes outside a creation are two transactions.
  const std::string env = NewEnv();
  const int direct = JournalsCreatedDuring(UserRoot(), [&] {
    ASSERT_NE(MVPutEnv((EnvKey(env) + "\\A").c_str(), "1"), nullptr);
    ASSERT_NE(MVPutEnv((EnvKey(env) + "\\B").c_str(), "2"), nullptr);
  });
  ASSERT_EQ(direct, 2);

  // The 50 entries of the sample environment go into the store in one transaction.
  const std::string created = NewEnv();
  int result = -1;
  const int journals = JournalsCreatedDuring(UserRoot(), [&] { result = CreateSample(created); });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, created).size(), 50u);
  EXPECT_EQ(journals, 1);
}
#endif

TEST_F(CreationTransaction, CreationKilledBeforeItsCommitLeavesNothing) {
  MakeStore();
  const std::string env = NewEnv();

  // The child starts its creation only when told to, so that this process holds a read
  // transaction on the store first: the child can then write its entries but never commit them.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  bool wasRunning = false;
  bool journalSeen = false;
  ChildResult child = RunInChild(
      [&] {
        ::close(go[1]);
        char byte;
        if (::read(go[0], &byte, 1) != 1) return 99;
        return CreateSample(env, 0);
      },
      false,
      [&](pid_t pid) {
        ::close(go[0]);
        sqlite3* reader = nullptr;
        bool reading = sqlite3_open_v2(StorePath().c_str(), &reader, SQLITE_OPEN_READONLY,
                                       nullptr) == SQLITE_OK &&
                       sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM vals;", nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
        const char byte = 1;
        if (::write(go[1], &byte, 1) != 1) reading = false;
        ::close(go[1]);
        // Wait until the child's transaction has begun to change the store (its journal holds the
        // pages it changed), then give it time to run into the commit it cannot make.
        struct stat st {};
        for (int i = 0; reading && i < 2000 && !journalSeen; ++i) {
          journalSeen = ::stat(JournalPath().c_str(), &st) == 0 && st.st_size > 0;
          if (!journalSeen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        wasRunning = ::waitpid(pid, &status, WNOHANG) == 0;
        ::kill(pid, SIGKILL);
        sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
      });
  ASSERT_TRUE(journalSeen) << "the child's creation never began to write";
  ASSERT_TRUE(wasRunning) << "the child ended before it was killed";
  EXPECT_FALSE(child.exited);
  EXPECT_EQ(child.status, SIGKILL);

  // Nothing of the creation is in the store, not even the environment entry, and the store is
  // usable as before.
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str()).IsOpen());
  EXPECT_EQ(UserValue(env, env), nullptr);
  EXPECT_EQ(UserValue(env, "VEL_RELEASE"), nullptr);
  ASSERT_EQ(CreateSample(env), 0);
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, env).size(), 50u);
}

}  // namespace
}  // namespace kt4test

#endif
