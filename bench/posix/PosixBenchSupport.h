// What the POSIX benchmark programs that start whole processes share: a program run to its end
// with its output thrown away. The common support library is built for Windows too, so this
// stays beside the POSIX programs.
#ifndef KT4BENCH_POSIX_BENCH_SUPPORT_H
#define KT4BENCH_POSIX_BENCH_SUPPORT_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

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

}  // namespace kt4bench

#endif
