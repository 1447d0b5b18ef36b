// Tool shortcuts on the POSIX backend: VELInitEnvUser with the install option "tools" for a
// product line of 1,000 tools (a quarter started through the launcher), against writing the same
// bytes directly (open, write, close): over the shortcuts of the last run (overwrite), and into
// empty folders (fresh: the Tools folder emptied before each run, outside the timing). Goal: at
// most twice as long, in both cases.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <KT4GROUP.h>
#include <KT4INITENV.h>

#include "BenchSupport.h"
#include "Ratios.h"

namespace {

namespace fs = std::filesystem;
using kt4bench::Fail;
using kt4bench::Sandbox;

constexpr int kTools = 1000;

// The product-line file and the installation of its tools; the installation directory.
std::string MakeToolInstallation(Sandbox& sandbox) {
  const std::string root = sandbox / "root";
  kt4bench::MakeToolProductLine(sandbox, kt4bench::Join(kt4bench::Join(root, "code"), "bin"),
                                kTools);
  return root;
}

int MakeShortcuts(const std::string& root) {
  VELUnicodeString env("BENCH"), path(root.c_str()), storage("/tmp/storage"), option("tools"), os,
      kenex;
  return VELInitEnvUser(env, path, storage, option, os, kenex, VELUnicodeString("BENCH"), 0, 0, 0,
                        0);
}

// Every shortcut file below the sandbox, with its bytes.
std::vector<std::pair<std::string, std::string>> Shortcuts(const Sandbox& sandbox) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : fs::recursive_directory_iterator(sandbox.Path())) {
    if (entry.is_regular_file() && entry.path().extension() == ".lnk")
      files.emplace_back(entry.path().string(), kt4bench::ReadFile(entry.path().string()));
  }
  return files;
}

void BM_ToolShortcuts(benchmark::State& state) {
  Sandbox sandbox;
  const std::string root = MakeToolInstallation(sandbox);
  for (auto _ : state) {
    if (MakeShortcuts(root) != 0) {
      state.SkipWithError("VELInitEnvUser failed");
      break;
    }
  }
  const size_t made = Shortcuts(sandbox).size();
  if (made != kTools) state.SkipWithError("not every tool got its shortcut");
  state.counters["shortcuts"] = static_cast<double>(made);
}

void BM_WriteSameFiles(benchmark::State& state) {
  Sandbox sandbox;
  const std::string root = MakeToolInstallation(sandbox);
  if (MakeShortcuts(root) != 0) Fail("VELInitEnvUser failed");
  const auto files = Shortcuts(sandbox);
  if (files.size() != kTools) Fail("not every tool got its shortcut");
  for (auto _ : state) {
    for (const auto& [path, bytes] : files) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        Fail("cannot write " + path);
      ::close(fd);
    }
  }
  state.counters["shortcuts"] = static_cast<double>(files.size());
}

// The Tools folder of the run, emptied: the shortcuts' own folder, the folders above it kept.
std::string EmptyToolsFolder(const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string folder = fs::path(files.front().first).parent_path().string();
  kt4bench::RemoveAll(folder);
  kt4bench::MakeDirs(folder);
  return folder;
}

void BM_ToolShortcutsFresh(benchmark::State& state) {
  Sandbox sandbox;
  const std::string root = MakeToolInstallation(sandbox);
  if (MakeShortcuts(root) != 0) Fail("VELInitEnvUser failed");
  const auto files = Shortcuts(sandbox);
  if (files.size() != kTools) Fail("not every tool got its shortcut");
  for (auto _ : state) {
    state.PauseTiming();
    EmptyToolsFolder(files);
    state.ResumeTiming();
    if (MakeShortcuts(root) != 0) {
      state.SkipWithError("VELInitEnvUser failed");
      break;
    }
  }
  const size_t made = Shortcuts(sandbox).size();
  if (made != kTools) state.SkipWithError("not every tool got its shortcut");
  state.counters["shortcuts"] = static_cast<double>(made);
}

void BM_WriteNewFiles(benchmark::State& state) {
  Sandbox sandbox;
  const std::string root = MakeToolInstallation(sandbox);
  if (MakeShortcuts(root) != 0) Fail("VELInitEnvUser failed");
  const auto files = Shortcuts(sandbox);
  if (files.size() != kTools) Fail("not every tool got its shortcut");
  for (auto _ : state) {
    state.PauseTiming();
    EmptyToolsFolder(files);
    state.ResumeTiming();
    for (const auto& [path, bytes] : files) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        Fail("cannot write " + path);
      ::close(fd);
    }
  }
  state.counters["shortcuts"] = static_cast<double>(files.size());
}

BENCHMARK(BM_ToolShortcuts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolShortcutsFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteNewFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kt4bench::RunWithRatios(
      argc, argv,
      {{"VELInitEnvUser, 1,000 tool shortcuts / same bytes written", "BM_ToolShortcuts/real_time",
        "BM_WriteSameFiles/real_time", 2},
       {"VELInitEnvUser, 1,000 tool shortcuts, empty folders / new files",
        "BM_ToolShortcutsFresh/real_time", "BM_WriteNewFiles/real_time", 2}});
}
