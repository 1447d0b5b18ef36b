// What the POSIX benchmark programs that start whole processes share: a program run to its end
// with its output thrown away, the path of the program itself (which starts itself as the
// baseline's process), and the file of pairs of texts it hands that process. The common support
// library is built for Windows too, so this stays beside the POSIX programs.
#ifndef KT4BENCH_POSIX_BENCH_SUPPORT_H
#define KT4BENCH_POSIX_BENCH_SUPPORT_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"

extern "C" char** environ;

namespace kt4bench {

// Whether a child's standard error goes where this program's goes (envadm names what failed
// there) or to /dev/null with its output (Wine's own warnings are not the program's).
enum class ChildErrors { Shown, Discarded };

// Runs the command (a name without a slash is found on PATH) with its standard output to
// /dev/null and waits for it; false unless it exits with 0.
inline bool RunProcess(const std::vector<std::string>& command, ChildErrors errors) {
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors == ChildErrors::Discarded)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This program's own path, to start it again in another role.
inline std::string SelfPath() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) Fail("cannot find this program");
  return std::string(path.data(), static_cast<size_t>(n));
}

// Pairs of texts in a file, for a process of the benchmark to read: for each, the first's
// length, the first, the second's length and the second (lengths as 32-bit numbers).
using Pairs = std::vector<std::pair<std::string, std::string>>;

inline void WritePairs(const std::string& path, const Pairs& pairs) {
  std::string out;
  auto put = [&](const std::string& text) {
    const uint32_t n = static_cast<uint32_t>(text.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out += text;
  };
  for (const auto& [first, second] : pairs) {
    put(first);
    put(second);
  }
  WriteFile(path, out);
}

// Calls each(first, firstLength, second, secondLength) for the pairs of such a file's text, in
// place, until each gives false; false when it did, or when the text ends inside a pair.
template <typename Each>
bool ForEachPair(const std::string& text, Each&& each) {
  size_t at = 0;
  auto take = [&](const char*& part, uint32_t& n) {
    if (text.size() - at < sizeof n) return false;
    std::memcpy(&n, text.data() + at, sizeof n);
    at += sizeof n;
    if (text.size() - at < n) return false;
    part = text.data() + at;
    at += n;
    return true;
  };
  while (at < text.size()) {
    const char *first = nullptr, *second = nullptr;
    uint32_t firstLength = 0, secondLength = 0;
    if (!take(first, firstLength) || !take(second, secondLength) ||
        !each(first, firstLength, second, secondLength))
      return false;
  }
  return true;
}

}  // namespace kt4bench

#endif
