// Peak resident memory of "envadm create" on the full descriptor (409,600 bytes, about 8,000
// entries of about 6,000 variables) against "envadm -h", each a child process whose peak the
// kernel reports through wait4. Goal: at most 4 MB more. A creation from a descriptor of ten
// variables shows what any creation costs (the store's code and buffers) apart from the
// descriptor's size. Each command runs several times; the largest peak of each is shown, and of
// the full creation also the first run's, which makes the environment new (the others make it
// again over it).
//
//   bench_memory [path of envadm]      (default: the envadm of this build)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "DescriptorGenerator.h"

namespace {

constexpr int kRuns = 5;

// Peak resident set of one run of the command in kilobytes, -1 when it did not run or failed.
long PeakOf(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // Its output is not what is measured.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s: exit status %d\n", command[0].c_str(), command[1].c_str(),
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return -1;
  }
  return usage.ru_maxrss;  // kilobytes on Linux
}

// The largest peak of kRuns runs; first, when given, gets the first run's own.
long LargestPeak(const std::vector<std::string>& command, long* first = nullptr) {
  long largest = -1;
  for (int i = 0; i < kRuns; ++i) {
    const long peak = PeakOf(command);
    if (peak < 0) return -1;
    if (i == 0 && first) *first = peak;
    largest = std::max(largest, peak);
  }
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string envadm = argc > 1 ? argv[1] : KT4BENCH_ENVADM;
  kt4bench::Sandbox sandbox;
  // envadm looks for the descriptor below the operating-system folder that VELOS names.
  ::setenv("VELOS", "bench", 1);
  const std::string installation = kt4bench::MakeInstallation(
      sandbox, kt4bench::GenerateDescriptor(kt4bench::FullDescriptor()), "bench");
  // The small installation has one root; its environment is made first, into an empty store.
  const std::string smallRoot = sandbox / "small";
  const std::string smallRegistry = kt4bench::Join(smallRoot, "bench/reffiles/registry");
  kt4bench::MakeDirs(smallRegistry);
  kt4bench::WriteFile(kt4bench::Join(smallRegistry, "FileTreeRegistryDescriptor"),
                      kt4bench::GenerateDescriptor(kt4bench::Variables(10)));

  const long help = LargestPeak({envadm, "-h"});
  const long smallCreate = LargestPeak({envadm, "create", "-e", "SMALL", "-p", smallRoot, "-d",
                                        sandbox / "storage", "-new", "yes"});
  // The first run makes the environment; the others make it again over the one there (the
  // manifest there is read and merged).
  long fresh = -1;
  const long create = LargestPeak({envadm, "create", "-e", "BENCH", "-p", installation, "-d",
                                   sandbox / "storage", "-new", "yes"},
                                  &fresh);
  if (help < 0 || create < 0 || smallCreate < 0) {
    std::fprintf(stderr, "envadm did not run to its end\n");
    return 1;
  }
  const double extra = static_cast<double>(create - help) / 1024.0;
  std::printf("Peak resident memory (largest of %d runs; %u cores):\n", kRuns,
              std::thread::hardware_concurrency());
  std::printf("  envadm -h                              %8.1f MB\n", help / 1024.0);
  std::printf("  envadm create, ten variables           %8.1f MB\n", smallCreate / 1024.0);
  std::printf("  envadm create, full descriptor         %8.1f MB\n", create / 1024.0);
  std::printf("    of which the first run (a new one)   %8.1f MB  (%+.1f MB)\n", fresh / 1024.0,
              static_cast<double>(fresh - help) / 1024.0);
  std::printf("  create - help                          %8.1f MB  (goal <= 4.0: %s)\n", extra,
              extra <= 4.0 ? "met" : "NOT MET");
  return 0;
}
