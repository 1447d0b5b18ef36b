// The start of a program of the Windows build under Wine, as a user starts it from Linux:
// "wine envadm.exe -h" against "wine cmd /c exit" (an empty Wine process), both whole processes
// with the Wine loader. Goal: envadm -h costs no more than 0.8 times the empty process (cmd
// itself loads the shell, which envadm -h does not need). Run in a Wine prefix of its own, with
// its server kept running (wineserver -p), as scripts/bench does:
//
//   bench_wine_start WINDOWS_BIN_DIR [benchmark options]
#include <cstdio>
#include <string>
#include <vector>

#include "PosixBenchSupport.h"
#include "Ratios.h"

namespace {

std::string g_windowsBin;

// Each run to its end, Wine's own warnings to /dev/null with the output.
void Start(benchmark::State& state, const std::vector<std::string>& command) {
  for (auto _ : state) {
    if (!kt4bench::RunProcess(command, kt4bench::ChildErrors::Discarded)) {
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
