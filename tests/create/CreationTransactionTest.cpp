// VELInitEnv on the POSIX store: one creation is one store transaction, seen from outside the
// creating process (the store's journal file, and SQLite's own locks on the store).
#include "CreationFixture.h"
#include "ProcessHelpers.h"

#ifndef _WIN32

#include <fcntl.h>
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

  // The entries of the sample environment go into the store in one transaction.
  const std::string created = NewEnv();
  int result = -1;
  const int journals = JournalsCreatedDuring(UserRoot(), [&] { result = CreateSample(created); });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, created).size(), SampleEntries());
  EXPECT_EQ(journals, 1);
}
#endif

// Inside a batch the store takes puts many at a time; whatever comes next in the batch sees them
// as if each had been written at once, in the order they were made, and the commit keeps them.
// 150 puts cross two full statements and a rest; some put again, in another case, a value that
// is still waiting.
TEST_F(CreationTransaction, ABatchSeesEveryPutItMadeWhateverItDoesNext) {
  const std::string env = NewEnv();
  const std::string key = EnvKey(env);
  auto put = [&](const std::string& name, const std::string& data) {
    return MVPutEnv((key + "\\" + name).c_str(), data.c_str()) != nullptr;
  };
  Entries expected;
  {
    VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, key.c_str());
    ASSERT_TRUE(batch.IsActive());
    for (int i = 0; i < 150; ++i) {
      const std::string name = "V" + std::to_string(i);
      ASSERT_TRUE(put(name, "d" + std::to_string(i)));
      expected.emplace_back(name, "d" + std::to_string(i));
      if (i % 50 == 49) {
        // The value put 10 puts ago, again: its name keeps the case it was first written in.
        ASSERT_TRUE(put("v" + std::to_string(i - 10), "again"));
        expected[static_cast<size_t>(i - 10)].second = "again";
      }
    }
    const char* read = MVGetEnv((key + "\\V139").c_str());
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read, "again");
    // A removal of a waiting put removes it.
    EXPECT_EQ(MVDelEnv((key + "\\V149").c_str()), 1);
    expected.pop_back();
    EXPECT_EQ(MVGetEnv((key + "\\V149").c_str()), nullptr);
    EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, env), expected);
    ASSERT_TRUE(put("Last", "x"));
    expected.emplace_back("Last", "x");
    EXPECT_EQ(batch.Commit(), 1);
  }
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, env), expected);

  // A batch that ends without its commit keeps none of its puts, waiting or written.
  const std::string dropped = NewEnv();
  {
    VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, EnvKey(dropped).c_str());
    for (int i = 0; i < 100; ++i)
      ASSERT_NE(MVPutEnv((EnvKey(dropped) + "\\W" + std::to_string(i)).c_str(), "1"), nullptr);
  }
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(dropped).c_str()).IsOpen());
  EXPECT_TRUE(Stored(VEL_HKEY_CURRENT_USER, dropped).empty());
}

// A put that the store refuses after it was taken (here a trigger added to the store refuses one
// value, as a full disk or a damaged page would) fails the batch: its commit says so and keeps
// nothing, never a batch stored without a value it was told was written.
TEST_F(CreationTransaction, APutTheStoreRefusesLaterFailsTheWholeBatch) {
  MakeStore();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(StorePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON vals WHEN NEW.name='Refused'"
                           " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  for (const int before : {3, 70}) {
    SCOPED_TRACE(before);
    const std::string env = NewEnv();
    const std::string key = EnvKey(env);
    std::vector<std::string> answered;
    int committed = -1;
    {
      VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, key.c_str());
      for (int i = 0; i < before + 80; ++i) {
        const std::string name = i == before ? "Refused" : "V" + std::to_string(i);
        if (MVPutEnv((key + "\\" + name).c_str(), "1")) answered.push_back(name);
      }
      committed = batch.Commit();
    }
    VELString message;
    EXPECT_EQ(committed, 0);
    EXPECT_NE(VELRegistryLastError(&message), 0);
    EXPECT_TRUE(Stored(VEL_HKEY_CURRENT_USER, env).empty());
    EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, key.c_str()).IsOpen());
    // The store takes the next batch as before.
    VELRegistryBatch next(VEL_HKEY_CURRENT_USER, key.c_str());
    ASSERT_NE(MVPutEnv((key + "\\A").c_str(), "1"), nullptr);
    EXPECT_EQ(next.Commit(), 1);
    EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, env), (Entries{{"A", "1"}}));
  }
}

TEST_F(CreationTransaction, CreationKilledBeforeItsCommitLeavesNothing) {
  MakeStore();
  const std::string env = NewEnv();

  // The child starts its creation only when told to, so that this process holds a read
  // transaction on the store first: the child can then write its entries but never commit them.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  bool wasRunning = false;
  bool journalSeen = false;
  bool commitSeen = false;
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
        // The store's lock bytes are watched through a descriptor of this process's own, open
        // for as long as the reader below: closing any descriptor of the file would end the
        // reader's POSIX locks with it.
        const int watch = ::open(StorePath().c_str(), O_RDONLY | O_CLOEXEC);
        sqlite3* reader = nullptr;
        bool reading = sqlite3_open_v2(StorePath().c_str(), &reader, SQLITE_OPEN_READONLY,
                                       nullptr) == SQLITE_OK &&
                       sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM vals;", nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
        const char byte = 1;
        if (::write(go[1], &byte, 1) != 1) reading = false;
        ::close(go[1]);
        // Wait until the child's transaction has begun to change the store (its journal holds the
        // pages it changed), then until it is in the commit it cannot make: it holds SQLite's
        // PENDING lock (a write lock on the byte at 1 GiB of the store) while it waits for this
        // reader to go. Both are waited for as long as a loaded machine may need, no longer.
        struct stat st {};
        for (int i = 0; reading && i < 6000 && !journalSeen; ++i) {
          journalSeen = ::stat(JournalPath().c_str(), &st) == 0 && st.st_size > 0;
          if (!journalSeen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int i = 0; journalSeen && watch >= 0 && i < 6000 && !commitSeen; ++i) {
          struct flock pending {};
          pending.l_type = F_WRLCK;
          pending.l_whence = SEEK_SET;
          pending.l_start = 0x40000000;
          pending.l_len = 1;
          commitSeen = ::fcntl(watch, F_GETLK, &pending) == 0 && pending.l_type == F_WRLCK &&
                       pending.l_pid == pid;
          if (!commitSeen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        int status = 0;
        wasRunning = ::waitpid(pid, &status, WNOHANG) == 0;
        ::kill(pid, SIGKILL);
        sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        if (watch >= 0) ::close(watch);
      });
  ASSERT_TRUE(journalSeen) << "the child's creation never began to write";
  ASSERT_TRUE(commitSeen) << "the child's creation never came to its commit";
  ASSERT_TRUE(wasRunning) << "the child ended before it was killed";
  EXPECT_FALSE(child.exited);
  EXPECT_EQ(child.status, SIGKILL);

  // Nothing of the creation is in the store, not even the environment entry, and the store is
  // usable as before.
  EXPECT_FALSE(VELRegistry(VEL_HKEY_CURRENT_USER, EnvKey(env).c_str()).IsOpen());
  EXPECT_EQ(UserValue(env, env), nullptr);
  EXPECT_EQ(UserValue(env, "VEL_RELEASE"), nullptr);
  ASSERT_EQ(CreateSample(env), 0);
  EXPECT_EQ(Stored(VEL_HKEY_CURRENT_USER, env).size(), SampleEntries());
}

}  // namespace
}  // namespace kt4test

#endif
