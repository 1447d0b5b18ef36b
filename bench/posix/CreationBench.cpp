// Environment creation and removal on the POSIX backend.
//
// - VELInitEnv on the full descriptor (409,600 bytes, about 8,000 entries of about 6,000
//   variables, two installation roots) against the fastest way to store the same final entries:
//   one prepared INSERT in one SQLite transaction, in a database with the store's own durability
//   settings (rollback journal, synchronous FULL).
// - As whole processes: "envadm create" into a fresh store, with a descriptor that fills the read
//   limit with one entry per variable (the most values a creation stores), against a process
//   that stores the same values, read from a file, the fastest way (one prepared INSERT in one
//   transaction, same durability) into a fresh database. Goal: envadm is not slower.
// - The same creation under a record of changes (VELChangeRecord), as envadm create runs it,
//   against the creation without: the record may cost at most a tenth of the creation.
// - Scaling: creation through VELWriteEnv in one batch (as VELInitEnv stores them; a descriptor
//   of 10,000 variables or more is beyond the read limit) and VELDelEnv at 1,000, 10,000 and
//   100,000 variables, and at 10,000 and 100,000 the two halves of what envadm does with a
//   manifest: verify's comparison (the manifest's record read back from its kept text and
//   compared with the store) and the removal with a manifest (VELDelEnv, then what the record
//   made taken back). Each tenfold step may cost at most twelve times as much, the step from
//   10,000 to 100,000 at most 10.5 times (linear is 10).
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <KT4GROUP.h>
#include <KT4INITENV.h>

#include "BenchSupport.h"
#include "DescriptorGenerator.h"
#include "PosixBenchSupport.h"
#include "Ratios.h"
#include "StoredVariables.h"

namespace {

using kt4bench::Sandbox;

using kt4bench::Fail;

// One creation through the exported operation, as a tool calls it: user scope, replace.
int Create(const std::string& env, const std::string& installation) {
  VELUnicodeString name(env.c_str()), paths(installation.c_str()), storage("/tmp/storage"),
      option("no"), os, unused, replace("yes"), type("interractif");
  return VELInitEnv(name, paths, storage, option, os, unused, replace, type, 0);
}

int Remove(const std::string& env) {
  VELUnicodeString name(env.c_str()), option("no"), unused;
  return VELDelEnv(name, option, unused, 0);
}

// The values of the environment's key, as stored: the "final entries" of a creation.
std::vector<std::pair<std::string, std::string>> StoredEntries(const std::string& env) {
  VELRegistry registry(VEL_HKEY_CURRENT_USER, kt4bench::EnvironmentKey(env).c_str());
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<char> name(4096), data(1 << 20);
  while (registry.Enum(name.data(), static_cast<int>(name.size()), data.data(),
                       static_cast<int>(data.size()), 0))
    entries.emplace_back(name.data(), data.data());
  return entries;
}

// The same work done the fastest way: one table, one prepared statement, one transaction.
class BaselineStore {
 public:
  explicit BaselineStore(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      Fail("cannot open " + path);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE IF NOT EXISTS entries(name TEXT PRIMARY KEY, data TEXT NOT NULL)");
    if (sqlite3_prepare_v2(db_, "INSERT INTO entries(name, data) VALUES(?1, ?2)", -1, &insert_,
                           nullptr) != SQLITE_OK)
      Fail("cannot prepare the insert");
  }
  ~BaselineStore() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }

  void Clear() { Exec("DELETE FROM entries"); }

  void Insert(const std::vector<std::pair<std::string, std::string>>& entries) {
    Exec("BEGIN IMMEDIATE");
    for (const auto& [name, data] : entries) {
      sqlite3_bind_text(insert_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert_, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
      if (sqlite3_step(insert_) != SQLITE_DONE) Fail(sqlite3_errmsg(db_));
      sqlite3_reset(insert_);
    }
    Exec("COMMIT");
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db_));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The full descriptor

void BM_CreateFullDescriptor(benchmark::State& state) {
  Sandbox sandbox;
  const std::string installation =
      kt4bench::MakeInstallation(sandbox, kt4bench::GenerateDescriptor(kt4bench::FullDescriptor()));
  size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Remove("BENCH");
    state.ResumeTiming();
    if (Create("BENCH", installation) != 0) {
      state.SkipWithError("VELInitEnv failed");
      break;
    }
  }
  entries = StoredEntries("BENCH").size();
  state.counters["entries"] = static_cast<double>(entries);
}

// The same creation under a record of changes, as envadm create runs it: every value stored is
// recorded with what it replaced (nothing, for a key the creation makes).
void BM_CreateFullDescriptorRecorded(benchmark::State& state) {
  Sandbox sandbox;
  const std::string installation =
      kt4bench::MakeInstallation(sandbox, kt4bench::GenerateDescriptor(kt4bench::FullDescriptor()));
  for (auto _ : state) {
    state.PauseTiming();
    Remove("BENCH");
    state.ResumeTiming();
    VELChangeRecord record;
    record.KeepDigests(1);  // as envadm create keeps it (without -json)
    record.Start();
    const int result = Create("BENCH", installation);
    record.Stop();
    if (result != 0 || record.FailedCount() != 0) {
      state.SkipWithError("VELInitEnv failed");
      break;
    }
  }
  // The list of changes is built when it is asked for: once more, outside the measured runs.
  Remove("BENCH");
  VELChangeRecord record;
  record.Start();
  Create("BENCH", installation);
  record.Stop();
  state.counters["changes"] = static_cast<double>(record.Changes().size());
}

void BM_BaselineFullDescriptor(benchmark::State& state) {
  Sandbox sandbox;
  const std::string installation =
      kt4bench::MakeInstallation(sandbox, kt4bench::GenerateDescriptor(kt4bench::FullDescriptor()));
  if (Create("BENCH", installation) != 0) Fail("VELInitEnv failed");
  const auto entries = StoredEntries("BENCH");
  BaselineStore store(sandbox / "baseline.db");
  for (auto _ : state) {
    state.PauseTiming();
    store.Clear();
    state.ResumeTiming();
    store.Insert(entries);
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}

BENCHMARK(BM_CreateFullDescriptor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateFullDescriptorRecorded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineFullDescriptor)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Whole processes (with a build of envadm)

#ifdef KT4BENCH_ENVADM
// The descriptor of the read limit with one entry per variable: as many variables as fit.
kt4bench::DescriptorShape LimitDescriptor() {
  int low = 1, high = 20000;
  while (low < high) {
    const int mid = (low + high + 1) / 2;
    if (kt4bench::GenerateDescriptor(kt4bench::Variables(mid)).size() <= 409600) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  kt4bench::DescriptorShape shape = kt4bench::Variables(low);
  shape.bytes = 409600;
  return shape;
}

// envadm's own message stays on the standard error when a run fails.
bool RunProcess(const std::vector<std::string>& command) {
  return kt4bench::RunProcess(command, kt4bench::ChildErrors::Shown);
}

void RemoveStore(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
}

// The baseline process ("bench_create --insert-rows ROWS DATABASE"): the rows stored in a fresh
// database the fastest way, with the store's durability.
int InsertRows(const char* rowsPath, const char* databasePath) {
  const std::string rows = kt4bench::ReadFile(rowsPath);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(databasePath, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK)
    return 1;
  sqlite3_stmt* insert = nullptr;
  bool ok = sqlite3_exec(db,
                         "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                         "CREATE TABLE entries(name TEXT PRIMARY KEY, data TEXT NOT NULL);"
                         "BEGIN IMMEDIATE",
                         nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO entries(name, data) VALUES(?1, ?2)", -1, &insert,
                               nullptr) == SQLITE_OK;
  ok = ok && kt4bench::ForEachPair(rows, [&](const char* name, uint32_t nameLength,
                                              const char* data, uint32_t dataLength) {
         sqlite3_bind_text(insert, 1, name, static_cast<int>(nameLength), SQLITE_STATIC);
         sqlite3_bind_text(insert, 2, data, static_cast<int>(dataLength), SQLITE_STATIC);
         const bool stored = sqlite3_step(insert) == SQLITE_DONE;
         sqlite3_reset(insert);
         return stored;
       });
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok ? 0 : 1;
}

// envadm's creation of the registry part alone (no shortcuts), each run into a fresh store.
void BM_EnvadmCreateProcess(benchmark::State& state) {
  Sandbox sandbox;
  ::setenv("VELOS", "bench", 1);
  const std::string installation = kt4bench::MakeInstallation(
      sandbox, kt4bench::GenerateDescriptor(LimitDescriptor()), "bench");
  const std::vector<std::string> command = {KT4BENCH_ENVADM, "create", "-e", "BENCH", "-p",
                                            installation, "-d", sandbox / "storage", "-desktop",
                                            "no", "-menu", "no"};
  const std::string store = sandbox / "user/registry.db";
  for (auto _ : state) {
    state.PauseTiming();
    RemoveStore(store);
    state.ResumeTiming();
    if (!RunProcess(command)) {
      state.SkipWithError("envadm create failed");
      break;
    }
  }
  state.counters["values"] = static_cast<double>(StoredEntries("BENCH").size());
  ::unsetenv("VELOS");
}

void BM_BaselineProcess(benchmark::State& state) {
  Sandbox sandbox;
  ::setenv("VELOS", "bench", 1);
  const std::string installation = kt4bench::MakeInstallation(
      sandbox, kt4bench::GenerateDescriptor(LimitDescriptor()), "bench");
  if (!RunProcess({KT4BENCH_ENVADM, "create", "-e", "BENCH", "-p", installation, "-d",
                   sandbox / "storage", "-desktop", "no", "-menu", "no"}))
    Fail("envadm create failed");
  ::unsetenv("VELOS");
  const auto rows = StoredEntries("BENCH");
  const std::string rowsFile = sandbox / "rows.bin", database = sandbox / "baseline.db";
  kt4bench::WritePairs(rowsFile, rows);
  const std::vector<std::string> command = {kt4bench::SelfPath(), "--insert-rows", rowsFile,
                                            database};
  for (auto _ : state) {
    state.PauseTiming();
    RemoveStore(database);
    state.ResumeTiming();
    if (!RunProcess(command)) {
      state.SkipWithError("the baseline process failed");
      break;
    }
  }
  state.counters["values"] = static_cast<double>(rows.size());
}

BENCHMARK(BM_EnvadmCreateProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// ---------------------------------------------------------------------------------------------
// Scaling

using kt4bench::WriteVariables;

void BM_CreateByWriter(benchmark::State& state) {
  Sandbox sandbox;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Remove("BENCH");
    state.ResumeTiming();
    WriteVariables("BENCH", count);
  }
}

void BM_Remove(benchmark::State& state) {
  Sandbox sandbox;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    WriteVariables("BENCH", count);
    state.ResumeTiming();
    if (Remove("BENCH") != 0) {
      state.SkipWithError("VELDelEnv failed");
      break;
    }
  }
}

// The removal as envadm remove runs it: under a record of changes, which keeps what each removed
// value held.
void BM_RemoveRecorded(benchmark::State& state) {
  Sandbox sandbox;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    WriteVariables("BENCH", count);
    state.ResumeTiming();
    VELChangeRecord record;
    record.Start();
    const int result = Remove("BENCH");
    record.Stop();
    if (result != 0 || record.Changes().size() < static_cast<size_t>(count)) {
      state.SkipWithError("VELDelEnv under a record failed");
      break;
    }
  }
}

// The kept text of a creation's record, as the manifest keeps it: the variables stored under a
// record that keeps digests, as envadm create runs the creation.
std::string KeptTextOfCreation(const std::string& env, int count) {
  VELChangeRecord record;
  record.KeepDigests(1);
  record.Start();
  WriteVariables(env, count);
  record.Stop();
  if (record.FailedCount() != 0) Fail("a change of the creation failed");
  std::string text;
  record.ForEachKeptLine(
      [](void* context, const char* line, size_t size) {
        static_cast<std::string*>(context)->append(line, size);
      },
      &text);
  return text;
}

// What envadm verify does once it has the manifest's text: the record read back from it and
// compared with the system (every value it made looked up in the store).
void BM_VerifyCompare(benchmark::State& state) {
  Sandbox sandbox;
  const int count = static_cast<int>(state.range(0));
  const std::string text = KeptTextOfCreation("BENCH", count);
  for (auto _ : state) {
    VELChangeRecord record;
    if (VELChangeRecord::FromKeptText(text, record) != 0) {
      state.SkipWithError("the kept text was not read back");
      break;
    }
    if (!record.Compare().empty()) {
      state.SkipWithError("the comparison found differences");
      break;
    }
  }
}

// The removal as envadm remove runs it with a manifest: the manifest's record read back from its
// text, the library's removal (VELDelEnv), then what the record made taken back, the values
// first and the keys after them (every value looked up again, none left).
void BM_RemoveWithManifest(benchmark::State& state) {
  Sandbox sandbox;
  const int count = static_cast<int>(state.range(0));
  const std::string text = KeptTextOfCreation("BENCH", count);
  for (auto _ : state) {
    state.PauseTiming();
    WriteVariables("BENCH", count);
    state.ResumeTiming();
    VELChangeRecord record;
    std::vector<VELChangeDifference> left;
    if (VELChangeRecord::FromKeptText(text, record) != 0 || Remove("BENCH") != 0 ||
        record.TakeBack(left, 0) != 0 || record.TakeBack(left, 1) != 0 || !left.empty()) {
      state.SkipWithError("the removal with its manifest failed or left something");
      break;
    }
  }
}

BENCHMARK(BM_CreateByWriter)
    ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Remove)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveRecorded)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyCompare)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoveWithManifest)
    ->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
#ifdef KT4BENCH_ENVADM
  if (argc == 4 && std::strcmp(argv[1], "--insert-rows") == 0) return InsertRows(argv[2], argv[3]);
#endif
  const std::vector<kt4bench::Ratio> ratios = {
      {"VELInitEnv, full descriptor / one SQLite transaction",
       "BM_CreateFullDescriptor/real_time", "BM_BaselineFullDescriptor/real_time", 1.5},
      {"envadm create, limit descriptor, fresh store / SQLite process",
       "BM_EnvadmCreateProcess/real_time", "BM_BaselineProcess/real_time", 1.0},
      {"VELInitEnv under a record of changes / without", "BM_CreateFullDescriptorRecorded/real_time",
       "BM_CreateFullDescriptor/real_time", 1.1},
      {"VELWriteEnv creation 10,000 / 1,000 variables", "BM_CreateByWriter/10000/real_time",
       "BM_CreateByWriter/1000/real_time", 12},
      {"VELWriteEnv creation 100,000 / 10,000 variables", "BM_CreateByWriter/100000/real_time",
       "BM_CreateByWriter/10000/real_time", 10.5},
      {"VELDelEnv 10,000 / 1,000 variables", "BM_Remove/10000/real_time",
       "BM_Remove/1000/real_time", 12},
      {"VELDelEnv 100,000 / 10,000 variables", "BM_Remove/100000/real_time",
       "BM_Remove/10000/real_time", 10.5},
      {"VELDelEnv of 100,000 variables under a record / without",
       "BM_RemoveRecorded/100000/real_time", "BM_Remove/100000/real_time", 0},
      {"verify's comparison 100,000 / 10,000 values", "BM_VerifyCompare/100000/real_time",
       "BM_VerifyCompare/10000/real_time", 10.5},
      {"removal with its manifest 100,000 / 10,000 values",
       "BM_RemoveWithManifest/100000/real_time", "BM_RemoveWithManifest/10000/real_time", 10.5},
  };
  return kt4bench::RunWithRatios(argc, argv, ratios);
}
