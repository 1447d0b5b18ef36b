// What every fuzz target shares: a private temporary folder that holds every file the target
// writes, with all the library's settings pointed into it, and small file helpers.
//
// The folder is made once per process (the first call of Sandbox()) and removed when the process
// ends normally; a crash leaves it for inspection. Nothing outside it is written: the registry
// stores, shell folders and logs all live below it, and the standard output (where reported
// messages and traces go) is sent to /dev/null so that it does not slow the run down.
#ifndef KT4_FUZZ_SUPPORT_H
#define KT4_FUZZ_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <KT4GROUP.h>

namespace kt4fuzz {

class SandboxDir {
 public:
  SandboxDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kt4fuzz.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("kt4fuzz: mkdtemp");
      std::abort();
    }
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/user");
    std::filesystem::create_directories(root_ + "/machine");
    std::filesystem::create_directories(root_ + "/log");
    std::filesystem::create_directories(root_ + "/work");
    setenv("VELUserRoot", (root_ + "/user").c_str(), 1);
    setenv("VELMachineRoot", (root_ + "/machine").c_str(), 1);
    setenv("VELLogPath", (root_ + "/log").c_str(), 1);
    setenv("VELProductLines", (root_ + "/work/productlines.json").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/user").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ + "/user").c_str(), 1);
    unsetenv("VELAdmCatalogPath");
    unsetenv("VELDevelopmentStage");
    unsetenv("VELEnvName");
    unsetenv("VELEnvDir");
    VELSetDevelopmentStage(0);
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("kt4fuzz: stdout");
  }
  ~SandboxDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  SandboxDir(const SandboxDir&) = delete;
  SandboxDir& operator=(const SandboxDir&) = delete;

  const std::string& Root() const { return root_; }
  std::string Work(const std::string& name) const { return root_ + "/work/" + name; }

  // The logs grow with every reported message; one input's entries are of no use to the next.
  void ClearLogs() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/log", ec))
      std::filesystem::remove(entry.path(), ec);
  }

 private:
  std::string root_;
};

inline SandboxDir& Sandbox() {
  static SandboxDir dir;
  return dir;
}

inline void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    std::fprintf(stderr, "kt4fuzz: cannot write %s\n", path.c_str());
    std::abort();
  }
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A property of the library that the input broke: reported on stderr, then a crash, so that
// libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "kt4fuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

}  // namespace kt4fuzz

#endif
