// envadm's verbs as whole processes on the POSIX backend, each against the smallest process that
// does the same work, all run in rounds (every benchmark once a round, in turn, round after round;
// the figures are the medians over the rounds):
//
// - verify, show and export of an environment of 7,363 values (a descriptor of 7,362 variables,
//   one entry each, and the environment's own entry) made by envadm create with its manifest and
//   without shortcuts, against the sqlite3 shell selecting the rows they read from the store: the
//   values of the keys whose values the removal deletes (the environment's and its manifest's).
//   Goals: verify at most 2 times as long, show and export at most 1.5 times.
// - remove of the same environment, each run on a fresh copy of the prepared store, against the
//   sqlite3 shell deleting the same rows (those the removal deletes, found by comparing the store
//   before and after one) in one transaction in a copy of the store, with the store's durability
//   (rollback journal, synchronous FULL). Goal: at most 2 times.
// - envadm create -tools of a product line of 1,000 tools (a quarter started through the
//   launcher; the registry part from a descriptor of ten variables, no desktop or menu shortcut),
//   fresh (no store, no folder of the product line) and over the environment of the run before,
//   against a process writing the same bytes into new files (the Tools folder emptied) and over
//   the same files (open, write, close). Goals: at most 2 and 1.5 times.
// - envadm -h beside them: what starting envadm costs alone.
//
// The store copies are written and flushed before the timing starts, so that neither side pays
// for writing back the other's pages.
//
//   bench_verbs [--rounds=N] [benchmark options]     (default 15 rounds)
//   bench_verbs --write-files LIST new|over          the process that writes the shortcuts' bytes
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "DescriptorGenerator.h"
#include "PosixBenchSupport.h"
#include "Ratios.h"

namespace {

namespace fs = std::filesystem;
using kt4bench::Fail;
using kt4bench::Join;
using kt4bench::Sandbox;

constexpr int kVariables = 7362;  // and the environment's own entry: 7,363 values
constexpr int kTools = 1000;
constexpr int kRounds = 15;

// ---------------------------------------------------------------------------------------------
// Files

// The bytes of from written into to, which is replaced, and flushed to the disk.
void CopyDurably(const std::string& from, const std::string& to) {
  const std::string bytes = kt4bench::ReadFile(from);
  if (bytes.empty()) Fail("nothing to copy in " + from);
  std::remove((to + "-journal").c_str());
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0)
    Fail("cannot write " + to);
  ::close(fd);
}

void RemoveStore(const std::string& path) {
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
}

// Files and their bytes, as the writing process reads them.
using Files = kt4bench::Pairs;

// The writing process: every file of the list written with open, write and close, into new
// files ("new": a file already there is a failure) or over the files there ("over"). 0 when
// every file was written.
int WriteFiles(const char* listPath, const char* how) {
  const bool fresh = std::strcmp(how, "new") == 0;
  if (!fresh && std::strcmp(how, "over") != 0) return 2;
  const std::string list = kt4bench::ReadFile(listPath);
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_EXCL : O_TRUNC);
  std::string path;
  const bool written = kt4bench::ForEachPair(
      list, [&](const char* name, uint32_t nameLength, const char* bytes, uint32_t size) {
        path.assign(name, nameLength);
        const int fd = ::open(path.c_str(), flags, 0644);
        if (fd < 0) return false;
        const bool whole = ::write(fd, bytes, size) == static_cast<ssize_t>(size);
        return ::close(fd) == 0 && whole;
      });
  return written ? 0 : 1;
}

// Every shortcut file below the folder, with its bytes.
Files Shortcuts(const std::string& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".lnk")
      files.emplace_back(entry.path().string(), kt4bench::ReadFile(entry.path().string()));
  }
  return files;
}

// ---------------------------------------------------------------------------------------------
// The store, read through SQLite itself

// The rows of the store: every value's row id with its key's, and every key's id with its path.
struct StoreRows {
  std::map<int64_t, int64_t> values;  // value id -> key id
  std::map<int64_t, std::string> keys;
};

StoreRows ReadRows(const std::string& path) {
  StoreRows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    Fail("cannot open " + path);
  sqlite3_stmt* statement = nullptr;
  bool ok = sqlite3_prepare_v2(db, "SELECT id, key FROM vals", -1, &statement, nullptr) ==
            SQLITE_OK;
  while (ok && sqlite3_step(statement) == SQLITE_ROW)
    rows.values[sqlite3_column_int64(statement, 0)] = sqlite3_column_int64(statement, 1);
  sqlite3_finalize(statement);
  statement = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "SELECT id, path FROM keys", -1, &statement, nullptr) ==
                 SQLITE_OK;
  while (ok && sqlite3_step(statement) == SQLITE_ROW) {
    rows.keys[sqlite3_column_int64(statement, 0)] =
        reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  if (!ok) Fail("cannot read the rows of " + path + " (has the store's schema changed?)");
  return rows;
}

std::string Numbers(const std::vector<int64_t>& ids) {
  std::string text;
  for (int64_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The statements of the two anchors, from the rows a removal deleted (before, after).
struct Anchors {
  std::string select;       // the values of every key whose values the removal deleted
  std::string remove;       // the same rows deleted, in one transaction
  size_t selectedRows = 0;  // how many rows the select gives
};

Anchors AnchorsOf(const StoreRows& before, const StoreRows& after) {
  std::map<int64_t, std::vector<int64_t>> gone, kept;  // values by key
  for (const auto& [id, key] : before.values)
    (after.values.count(id) ? kept : gone)[key].push_back(id);
  std::vector<int64_t> emptiedKeys, singleValues, goneKeys;
  std::vector<std::string> readKeys;
  Anchors anchors;
  for (const auto& [key, ids] : gone) {
    anchors.selectedRows += ids.size() + (kept.count(key) ? kept.at(key).size() : 0);
    readKeys.push_back(Quoted(before.keys.at(key)));
    if (kept.count(key)) {
      singleValues.insert(singleValues.end(), ids.begin(), ids.end());
    } else {
      emptiedKeys.push_back(key);
    }
  }
  for (const auto& [id, path] : before.keys)
    if (!after.keys.count(id)) goneKeys.push_back(id);
  if (readKeys.empty()) Fail("the removal deleted no value");
  std::string paths;
  for (const std::string& p : readKeys) paths += (paths.empty() ? "" : ",") + p;
  anchors.select = "SELECT name, data FROM vals WHERE key IN (SELECT id FROM keys WHERE path IN (" +
                   paths + ")) ORDER BY key, id;";
  anchors.remove = "PRAGMA synchronous=FULL; BEGIN IMMEDIATE;";
  if (!emptiedKeys.empty())
    anchors.remove += " DELETE FROM vals WHERE key IN (" + Numbers(emptiedKeys) + ");";
  if (!singleValues.empty())
    anchors.remove += " DELETE FROM vals WHERE id IN (" + Numbers(singleValues) + ");";
  if (!goneKeys.empty())
    anchors.remove += " DELETE FROM keys WHERE id IN (" + Numbers(goneKeys) + ");";
  anchors.remove += " COMMIT;";
  return anchors;
}

// ---------------------------------------------------------------------------------------------
// What every benchmark works on, made once

class Setup {
 public:
  explicit Setup(const std::string& self) : self_(self) {
    // envadm looks for the descriptor below the operating-system folder that VELOS names.
    ::setenv("VELOS", "bench", 1);
    store_ = sandbox_ / "user/registry.db";
    prepared_ = sandbox_ / "prepared.db";
    anchorStore_ = sandbox_ / "anchor.db";
    MakeVerbEnvironment();
    MakeToolEnvironment();
  }
  ~Setup() { ::unsetenv("VELOS"); }

  const std::string& Envadm() const { return envadm_; }

  // The store as the creation left it, unless it is so already (or always: a fresh copy).
  void RestoreStore(bool always = false) {
    if (!storeChanged_ && !always) return;
    CopyDurably(prepared_, store_);
    storeChanged_ = false;
  }
  // Said before a run that changes the store.
  void StoreChanges() { storeChanged_ = true; }
  const std::string& Store() const { return store_; }
  const std::string& AnchorStore() const { return anchorStore_; }
  const std::string& Prepared() const { return prepared_; }
  const Anchors& Statements() const { return anchors_; }

  std::vector<std::string> CreateTools() const { return createTools_; }
  std::vector<std::string> WriteFilesCommand(const char* how) const {
    return {self_, "--write-files", list_, how};
  }
  const std::string& ToolsFolder() const { return toolsFolder_; }
  const std::string& FirstShortcut() const { return firstShortcut_; }
  const std::string& ToolsStore() const { return toolsStore_; }
  const std::string& LabelFolder() const { return labelFolder_; }

  // The roots of the tool shortcuts' environment, for the commands run meanwhile: a store and
  // shell folders of its own, so that the store of the other verbs stays as it was made.
  class ToolRoots {
   public:
    explicit ToolRoots(const Setup& setup) : setup_(setup) {
      ::setenv("VELUserRoot", (setup.sandbox_ / "tools-user").c_str(), 1);
      ::setenv("VELMachineRoot", (setup.sandbox_ / "tools-machine").c_str(), 1);
    }
    ~ToolRoots() {
      ::setenv("VELUserRoot", (setup_.sandbox_ / "user").c_str(), 1);
      ::setenv("VELMachineRoot", (setup_.sandbox_ / "machine").c_str(), 1);
    }

   private:
    const Setup& setup_;
  };

 private:
  void MakeVerbEnvironment() {
    const std::string installation = kt4bench::MakeInstallation(
        sandbox_, kt4bench::GenerateDescriptor(kt4bench::Variables(kVariables)), "bench");
    if (!kt4bench::RunProcess({envadm_, "create", "-e", "BENCH", "-p", installation, "-d",
                               sandbox_ / "storage", "-desktop", "no", "-menu", "no"},
                              kt4bench::ChildErrors::Shown))
      Fail("envadm create failed");
    CopyDurably(store_, prepared_);
    // The rows a removal deletes: the store before and after one.
    const StoreRows before = ReadRows(store_);
    if (!kt4bench::RunProcess({envadm_, "remove", "-e", "BENCH"}, kt4bench::ChildErrors::Shown))
      Fail("envadm remove failed");
    const StoreRows after = ReadRows(store_);
    anchors_ = AnchorsOf(before, after);
    RestoreStore(true);
    // The environment's own key holds every value of the creation.
    size_t values = 0;
    for (const auto& [id, key] : before.values) {
      if (before.keys.at(key) == "software\\morvane\\velvariables\\bench") ++values;
    }
    if (values != kVariables + 1)
      Fail("the environment holds " + std::to_string(values) + " values, not " +
           std::to_string(kVariables + 1));
    std::printf("Environment of %zu values; the anchors' select reads %zu rows\n", values,
                anchors_.selectedRows);
  }

  void MakeToolEnvironment() {
    const std::string root = sandbox_ / "tools";
    kt4bench::MakeToolProductLine(sandbox_, Join(root, "bench/code/bin"), kTools);
    const std::string registry = Join(root, "bench/reffiles/registry");
    kt4bench::MakeDirs(registry);
    kt4bench::WriteFile(Join(registry, "FileTreeRegistryDescriptor"),
                        kt4bench::GenerateDescriptor(kt4bench::Variables(10)));
    createTools_ = {envadm_, "create", "-e", "TOOLS", "-p", root, "-d", sandbox_ / "storage",
                    "-desktop", "no", "-menu", "no", "-tools", "-cs", "BENCH"};
    toolsStore_ = sandbox_ / "tools-user/registry.db";
    ToolRoots roots(*this);
    if (!kt4bench::RunProcess(createTools_, kt4bench::ChildErrors::Shown))
      Fail("envadm create -tools failed");
    const Files files = Shortcuts(sandbox_ / "tools-machine");
    if (files.size() != kTools)
      Fail("envadm create -tools made " + std::to_string(files.size()) + " shortcuts, not " +
           std::to_string(kTools));
    toolsFolder_ = fs::path(files.front().first).parent_path().string();
    labelFolder_ = fs::path(toolsFolder_).parent_path().string();
    firstShortcut_ = files.front().first;
    for (const auto& [path, bytes] : files) {
      if (fs::path(path).parent_path().string() != toolsFolder_)
        Fail("the tool shortcuts are not in one folder");
    }
    list_ = sandbox_ / "shortcuts.bin";
    kt4bench::WritePairs(list_, files);
  }

  std::string self_;
  std::string envadm_ = KT4BENCH_ENVADM;
  Sandbox sandbox_;
  std::string store_, prepared_, anchorStore_;
  bool storeChanged_ = false;
  Anchors anchors_;
  std::vector<std::string> createTools_;
  std::string toolsStore_, toolsFolder_, labelFolder_, firstShortcut_, list_;
};

Setup* g_setup = nullptr;

// One run of the command, timed; envadm's own message stays on the standard error.
void RunTimed(benchmark::State& state, const std::vector<std::string>& command,
              const char* failure) {
  for (auto _ : state) {
    if (!kt4bench::RunProcess(command, kt4bench::ChildErrors::Shown)) {
      state.SkipWithError(failure);
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The benchmarks, in the order of a round

void BM_EnvadmHelp(benchmark::State& state) {
  RunTimed(state, {g_setup->Envadm(), "-h"}, "envadm -h failed");
}

void BM_EnvadmVerify(benchmark::State& state) {
  g_setup->RestoreStore();
  RunTimed(state, {g_setup->Envadm(), "verify", "-e", "BENCH"}, "envadm verify failed");
}

void BM_EnvadmShow(benchmark::State& state) {
  g_setup->RestoreStore();
  RunTimed(state, {g_setup->Envadm(), "show", "-e", "BENCH"}, "envadm show failed");
}

void BM_EnvadmExport(benchmark::State& state) {
  g_setup->RestoreStore();
  RunTimed(state, {g_setup->Envadm(), "export", "-e", "BENCH"}, "envadm export failed");
}

void BM_SqliteSelect(benchmark::State& state) {
  g_setup->RestoreStore();
  RunTimed(state,
           {"sqlite3", "-batch", "-init", "/dev/null", g_setup->Store(),
            g_setup->Statements().select},
           "sqlite3 SELECT failed");
}

void BM_EnvadmRemove(benchmark::State& state) {
  g_setup->RestoreStore(true);
  g_setup->StoreChanges();
  RunTimed(state, {g_setup->Envadm(), "remove", "-e", "BENCH"}, "envadm remove failed");
}

void BM_SqliteDelete(benchmark::State& state) {
  CopyDurably(g_setup->Prepared(), g_setup->AnchorStore());
  RunTimed(state,
           {"sqlite3", "-batch", "-init", "/dev/null", g_setup->AnchorStore(),
            g_setup->Statements().remove},
           "sqlite3 DELETE failed");
}

void BM_EnvadmCreateToolsFresh(benchmark::State& state) {
  Setup::ToolRoots roots(*g_setup);
  RemoveStore(g_setup->ToolsStore());
  kt4bench::RemoveAll(g_setup->LabelFolder());
  RunTimed(state, g_setup->CreateTools(), "envadm create -tools failed");
}

void BM_WriteNewFilesProcess(benchmark::State& state) {
  kt4bench::RemoveAll(g_setup->ToolsFolder());
  kt4bench::MakeDirs(g_setup->ToolsFolder());
  RunTimed(state, g_setup->WriteFilesCommand("new"), "writing the new files failed");
}

void BM_EnvadmCreateTools(benchmark::State& state) {
  Setup::ToolRoots roots(*g_setup);
  // Over the environment of the run before; made first when a filter left that run out.
  if (!fs::exists(g_setup->ToolsStore()) || !fs::exists(g_setup->FirstShortcut())) {
    RemoveStore(g_setup->ToolsStore());
    kt4bench::RemoveAll(g_setup->LabelFolder());
    if (!kt4bench::RunProcess(g_setup->CreateTools(), kt4bench::ChildErrors::Shown))
      Fail("envadm create -tools failed");
  }
  RunTimed(state, g_setup->CreateTools(), "envadm create -tools failed");
}

void BM_WriteSameFilesProcess(benchmark::State& state) {
  RunTimed(state, g_setup->WriteFilesCommand("over"), "writing over the files failed");
}

BENCHMARK(BM_EnvadmHelp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnvadmVerify)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnvadmShow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnvadmExport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteSelect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnvadmRemove)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteDelete)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnvadmCreateToolsFresh)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteNewFilesProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EnvadmCreateTools)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSameFilesProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write-files") == 0) return WriteFiles(argv[2], argv[3]);
  Setup setup(kt4bench::SelfPath());
  g_setup = &setup;
  const int status = kt4bench::RunInRounds(
      argc, argv,
      {{"envadm verify, 7,363 values / sqlite3 SELECT of its rows",
        "BM_EnvadmVerify/iterations:1/real_time", "BM_SqliteSelect/iterations:1/real_time", 2.0},
       {"envadm remove, with manifest / sqlite3 DELETE of its rows",
        "BM_EnvadmRemove/iterations:1/real_time", "BM_SqliteDelete/iterations:1/real_time", 2.0},
       {"envadm show, 7,363 values / sqlite3 SELECT of its rows",
        "BM_EnvadmShow/iterations:1/real_time", "BM_SqliteSelect/iterations:1/real_time", 1.5},
       {"envadm export, 7,363 values / sqlite3 SELECT of its rows",
        "BM_EnvadmExport/iterations:1/real_time", "BM_SqliteSelect/iterations:1/real_time", 1.5},
       {"envadm create -tools, 1,000 shortcuts, fresh / new files",
        "BM_EnvadmCreateToolsFresh/iterations:1/real_time",
        "BM_WriteNewFilesProcess/iterations:1/real_time", 2.0},
       {"envadm create -tools, 1,000 shortcuts, over / same files",
        "BM_EnvadmCreateTools/iterations:1/real_time",
        "BM_WriteSameFilesProcess/iterations:1/real_time", 1.5},
       {"envadm -h (the start alone) / sqlite3 SELECT of the rows",
        "BM_EnvadmHelp/iterations:1/real_time", "BM_SqliteSelect/iterations:1/real_time", 0}},
      kRounds);
  g_setup = nullptr;
  return status;
}
