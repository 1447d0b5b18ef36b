// Peak resident memory of envadm's verbs against "envadm -h", each a child process whose peak
// the kernel reports through wait4:
// - "envadm create" on the full descriptor (409,600 bytes, about 8,000 entries of about 6,000
//   variables). Goal: at most 4 MB more. A creation from a descriptor of ten variables shows what
//   any creation costs (the store's code and buffers) apart from the descriptor's size.
// - "envadm verify" and "envadm remove" of an environment of 7,363 values made by envadm create
//   with its manifest (a descriptor of 7,362 variables, one entry each; no shortcuts), the
//   removal each run on a fresh copy of the store. Goal: at most 4 MB more.
// - "envadm show" and "envadm export" of an environment of 100,000 values stored through the
//   library's writer (more than a descriptor can hold; no manifest). Goal: at most 8 MB more.
// Each command runs several times; the largest peak of each is shown, and of the full creation
// also the first run's, which makes the environment new (the others make it again over it).
//
// A child's peak includes the memory this process had when it forked (the kernel counts the
// copied address space until the exec), so this process stays small: the large environment is
// written by a child of its own, and store files are copied by the kernel.
//
//   bench_memory [path of envadm]      (default: the envadm of this build)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "DescriptorGenerator.h"
#include "StoredVariables.h"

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

// The largest peak of kRuns runs, each after prepare (when given); first, when given, gets the
// first run's own.
long LargestPeak(const std::vector<std::string>& command, long* first = nullptr,
                 const std::function<void()>& prepare = {}) {
  long largest = -1;
  for (int i = 0; i < kRuns; ++i) {
    if (prepare) prepare();
    const long peak = PeakOf(command);
    if (peak < 0) return -1;
    if (i == 0 && first) *first = peak;
    largest = std::max(largest, peak);
  }
  return largest;
}

// The environment of count variables written by a child process through the library, so that
// this process does not grow by what the writing holds.
bool WriteInChild(const std::string& env, int count) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    kt4bench::WriteVariables(env, count);  // ends the process with 2 on a failure
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CopyStore(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) kt4bench::Fail("cannot copy " + from + ": " + ec.message());
}

void PrintPeak(const char* label, long kilobytes) {
  std::printf("  %-44s %8.1f MB\n", label, kilobytes / 1024.0);
}

// "  <label> - envadm -h   <MB> MB  (goal <= <goal>: met)", the lines scripts/bench gathers.
void PrintExtra(const char* label, long kilobytes, long help, double goal) {
  const double extra = static_cast<double>(kilobytes - help) / 1024.0;
  const std::string text = std::string(label) + " - envadm -h";
  std::printf("  %-44s %8.1f MB  (goal <= %.1f: %s)\n", text.c_str(), extra, goal,
              extra <= goal ? "met" : "NOT MET");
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
  auto oneRoot = [&](const char* name, int variables) {
    const std::string root = sandbox / name;
    const std::string registry = kt4bench::Join(root, "bench/reffiles/registry");
    kt4bench::MakeDirs(registry);
    kt4bench::WriteFile(kt4bench::Join(registry, "FileTreeRegistryDescriptor"),
                        kt4bench::GenerateDescriptor(kt4bench::Variables(variables)));
    return root;
  };
  const std::string smallRoot = oneRoot("small", 10);
  const std::string verifyRoot = oneRoot("verify", 7362);
  const std::string storage = sandbox / "storage";

  const long help = LargestPeak({envadm, "-h"});
  const long smallCreate =
      LargestPeak({envadm, "create", "-e", "SMALL", "-p", smallRoot, "-d", storage, "-new", "yes"});
  // The first run makes the environment; the others make it again over the one there (the
  // manifest there is read and merged).
  long fresh = -1;
  const long create = LargestPeak(
      {envadm, "create", "-e", "BENCH", "-p", installation, "-d", storage, "-new", "yes"}, &fresh);

  // verify and remove of an environment of 7,363 values with its manifest.
  const std::string store = sandbox / "user/registry.db", prepared = sandbox / "prepared.db";
  if (PeakOf({envadm, "create", "-e", "VERIFY", "-p", verifyRoot, "-d", storage, "-desktop", "no",
              "-menu", "no"}) < 0)
    kt4bench::Fail("envadm create of 7,362 variables failed");
  CopyStore(store, prepared);
  const long verify = LargestPeak({envadm, "verify", "-e", "VERIFY"});
  const long remove = LargestPeak({envadm, "remove", "-e", "VERIFY"}, nullptr,
                                  [&] { CopyStore(prepared, store); });

  // show and export of 100,000 values.
  if (!WriteInChild("LARGE", 100000)) kt4bench::Fail("the 100,000 values were not stored");
  const long show = LargestPeak({envadm, "show", "-e", "LARGE"});
  const long exported = LargestPeak({envadm, "export", "-e", "LARGE"});

  if (help < 0 || create < 0 || smallCreate < 0 || verify < 0 || remove < 0 || show < 0 ||
      exported < 0) {
    std::fprintf(stderr, "envadm did not run to its end\n");
    return 1;
  }
  std::printf("Peak resident memory (largest of %d runs; %u cores):\n", kRuns,
              std::thread::hardware_concurrency());
  PrintPeak("envadm -h", help);
  PrintPeak("envadm create, ten variables", smallCreate);
  PrintPeak("envadm create, full descriptor", create);
  std::printf("    %-42s %8.1f MB  (%+.1f MB)\n", "of which the first run (a new one)",
              fresh / 1024.0, static_cast<double>(fresh - help) / 1024.0);
  PrintPeak("envadm verify, 7,363 values", verify);
  PrintPeak("envadm remove, 7,363 values", remove);
  PrintPeak("envadm show, 100,000 values", show);
  PrintPeak("envadm export, 100,000 values", exported);
  std::printf("Beyond envadm -h:\n");
  PrintExtra("envadm create, full descriptor", create, help, 4.0);
  PrintExtra("envadm verify, 7,363 values", verify, help, 4.0);
  PrintExtra("envadm remove, 7,363 values", remove, help, 4.0);
  PrintExtra("envadm show, 100,000 values", show, help, 8.0);
  PrintExtra("envadm export, 100,000 values", exported, help, 8.0);
  return 0;
}
