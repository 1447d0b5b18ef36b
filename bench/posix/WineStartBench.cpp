// The start of a program of the Windows build under Wine, as a user starts it from Linux:
// "wine envadm.exe -h" against "wine cmd /c exit" (an empty Wine process), both whole processes
// with the Wine loader. Goal: envadm -h costs no more than 0.8 times the empty process (cmd
// itself loads the shell, which envadm -h does not need). Run in a Wine prefix of its own, with
// its server kept running (wineserver -p), as scripts/bench does:
//
//   bench_wine_start WINDOWS_BIN_DIR [benchmark options]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Ratios.h"

extern "C" char** environ;

namespace {

std::string g_windowsBin;

// Runs the command (found on PATH) with its output to /dev/null; false unless it exits with 0.
bool RunProcess(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Start(benchmark::State& state, const std::vector<std::string>& command) {
  for (auto _ : state) {
    if (!RunProcess(command)) {
      state.SkipWithError("the program did not run to its end");
      break;
    }
  }
}

void BM_WineEnvadmHelp(benchmark::State& state) {
  Start(state, {"wine", g_windowsBin + "/envadm.exe", "-h"});
}

void BM_WineEmptyProcess(benchmark::State& state) {
  Start(state, {"wine", "cmd", "/c", "exit"});
}

BENCHMARK(BM_WineEnvadmHelp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WineEmptyProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_wine_start WINDOWS_BIN_DIR [benchmark options]\n");
    return 2;
  }
  g_windowsBin = argv[1];
  kt4bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({{"wine envadm.exe -h / wine cmd /c exit", "BM_WineEnvadmHelp/real_time",
                         "BM_WineEmptyProcess/real_time", 0.8}});
  benchmark::Shutdown();
  return 0;
}
