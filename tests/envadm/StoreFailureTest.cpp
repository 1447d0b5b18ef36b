// envadm on a registry store that cannot be read (damaged in one page, no database at all,
// locked by another process past the wait): every verb fails with a status other than 0 and a
// message that names the store file and the reason, and the store stays as it was.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EnvAdmTest.h"

#ifndef _WIN32
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#endif

namespace kt4test {
namespace {

#ifndef _WIN32

class StoreFailureTest : public EnvAdmTest {
 protected:
  std::string Store() const { return Join(UserRoot(), "registry.db"); }

  // Overwrites the page that holds the index of key paths, which every lookup of a key reads;
  // the first page, with the schema, stays whole, so that the store still opens.
  void DamageIndexPage() {
    sqlite3* db = nullptr;
    long page = 0, size = 0;
    auto number = [](void* out, int, char** values, char**) {
      *static_cast<long*>(out) = std::atol(values[0]);
      return 0;
    };
    ASSERT_EQ(sqlite3_open_v2(Store().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_exec(db, "SELECT rootpage FROM sqlite_master WHERE name='sqlite_autoindex_keys_1'",
                 number, &page, nullptr);
    sqlite3_exec(db, "PRAGMA page_size", number, &size, nullptr);
    sqlite3_close(db);
    std::string bytes = ReadFile(Store());
    ASSERT_GE(page, 2);
    ASSERT_LE(static_cast<size_t>(page * size), bytes.size());
    for (long i = (page - 1) * size; i < page * size; ++i)
      bytes[static_cast<size_t>(i)] = static_cast<char>(0x5A ^ (i & 0xff));
    WriteFile(Store(), bytes);
    ASSERT_EQ(sqlite3_open_v2(Store().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << "the damaged store no longer opens";
    sqlite3_close(db);
  }
};

TEST_F(StoreFailureTest, EveryVerbFailsNamingTheStoreAndTheReason) {
  const std::string install = SampleInstall();
  struct Fault {
    const char* name;
    const char* reason;  // SQLite's own text
  } const faults[] = {
      {"damaged page", "database disk image is malformed"},
      {"no database", "file is not a database"},
      {"locked", "database is locked"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const std::string env = NewEnv("PRDX"), fresh = NewEnv("PRDX");
    ASSERT_EQ(Envadm({"create", "-e", env, "-p", install, "-desktop", "no", "-menu", "no"}).status,
              0);
    ScopedSetting wait("VELRegistryBusyTimeout", "50");
    sqlite3* holder = nullptr;
    if (std::string(fault.name) == "damaged page") {
      DamageIndexPage();
    } else if (std::string(fault.name) == "no database") {
      WriteFile(Store(), std::string(4096, 'x'));
    }
    const std::string store = ReadFile(Store());
    if (std::string(fault.name) == "locked") {
      // (While the lock is held, this process must not open the file otherwise: closing any
      // descriptor of it would let go of the lock.)
      ASSERT_EQ(sqlite3_open_v2(Store().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const std::vector<std::vector<std::string>> runs = {
        {"list"},
        {"show", "-e", env},
        {"export", "-e", env},
        {"remove", "-e", env},
        // -new no cannot tell whether the environment is there: it must not go on.
        {"create", "-e", env, "-p", install, "-new", "no", "-desktop", "no", "-menu", "no"},
        {"create", "-e", fresh, "-p", install, "-desktop", "no", "-menu", "no"},
        {"plan", "-e", env, "-p", install, "-new", "no"},
        // The manifest is in the same store.
        {"verify", "-e", env},
        {"repair", "-e", env, "-p", install},
    };
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE("envadm " + args[0] + (args.size() > 2 ? " " + args[1] + " " + args[2] : ""));
      const Result r = Envadm(args);
      EXPECT_NE(r.status, 0) << r.out << r.err;
      const std::string said = r.out + r.err;
      EXPECT_NE(said.find("registry store " + Store() + ": "), std::string::npos) << said;
      EXPECT_NE(said.find(fault.reason), std::string::npos) << said;
      if (!holder) {
        EXPECT_EQ(ReadFile(Store()), store) << "the store was changed";
      }
    }
    if (holder) {
      sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder);
      EXPECT_EQ(ReadFile(Store()), store) << "the store was changed";
      // Free again, the environment is there as it was.
      EXPECT_TRUE(Exists(VEL_HKEY_CURRENT_USER, env));
      EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, fresh));
    }
    std::error_code ec;
    std::filesystem::remove(EnvadmFsPath(Store()), ec);
  }
}

// A reader that holds the store's read lock: a creation that fails, or whose commit the reader
// holds up, waits the busy timeout at most once (its registry part goes with its transaction, not
// a change at a time) and leaves the store as it was.
TEST_F(StoreFailureTest, AFailedCreationWaitsForABusyStoreAtMostOnce) {
  const std::string install = SampleInstall();
  ASSERT_EQ(Envadm({"create", "-e", NewEnv("PRDX"), "-p", install}).status, 0);
  const ScopedSetting wait("VELRegistryBusyTimeout", "200");
  struct Case {
    const char* what;
    std::vector<std::string> options;  // beyond the environment and the installation
    const char* failing;               // VELFailChange, or null
  } const cases[] = {
      {"a change fails, with shortcuts to make", {}, "30"},
      {"a change fails, without shortcuts", {"-desktop", "no", "-menu", "no"}, "30"},
      {"the commit waits for the reader", {"-desktop", "no", "-menu", "no"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string env = NewEnv("PRDX");
    const std::string store = ReadFile(Store());
    std::vector<std::string> args = {"create", "-e", env, "-p", install};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // (While the lock is held, this process must not open the file otherwise: closing any
    // descriptor of it would let go of the lock.)
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Store().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM vals", nullptr, nullptr, nullptr),
              SQLITE_OK);
    Result r;
    {
      std::unique_ptr<ScopedSetting> seam;
      if (c.failing) seam = std::make_unique<ScopedSetting>("VELFailChange", c.failing);
      r = Envadm(args);
    }
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_NE(r.status, 0) << r.out << r.err;
    const std::string said = r.out + r.err;
    size_t waits = 0;
    for (size_t at = said.find("database is locked"); at != std::string::npos;
         at = said.find("database is locked", at + 1))
      ++waits;
    EXPECT_LE(waits, 1u) << said;
    EXPECT_EQ(ReadFile(Store()), store) << "the store was changed";
    EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, env));
  }
}

// A store that may not grow (the file-size limit of the process, as a full disk would): the
// tool is not ended by the file-size signal, it reports the failure and exits with its status.
TEST_F(StoreFailureTest, AStoreThatCannotGrowGivesTheMessageNotASignal) {
  const std::string install = SampleInstall();
  const std::string kept = NewEnv("PRDX"), fresh = NewEnv("PRDX");
  ASSERT_EQ(Envadm({"create", "-e", kept, "-p", install, "-desktop", "no", "-menu", "no"}).status,
            0);
  const std::string store = ReadFile(Store());
  Result r;
  const int status = RunInChild([&] {
    // As a shell starts it: the signal's default action, a limit of a few pages above the store.
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = store.size() + 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max = 0;
    setrlimit(RLIMIT_CORE, &limit);
    r = Envadm({"create", "-e", fresh, "-p", install, "-desktop", "no", "-menu", "no"});
    std::printf("%d\n%s%s", r.status, r.out.c_str(), r.err.c_str());
    return r.status == 1 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "envadm did not exit with 1 (128 + 25: ended by SIGXFSZ)";
  EXPECT_EQ(ReadFile(Store()), store);
  EXPECT_FALSE(Exists(VEL_HKEY_CURRENT_USER, fresh));
  EXPECT_TRUE(Exists(VEL_HKEY_CURRENT_USER, kept));
}

#endif

}  // namespace
}  // namespace kt4test
