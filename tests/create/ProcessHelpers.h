// Child processes for the tests that need another process: one without administrator rights
// (POSIX: a forked child that drops to an unprivileged user; Windows: the backend's test seam).
// A tool process that is killed half-way is a WorkerProcess (TestSupport.h).
#ifndef KT4_CREATE_PROCESS_HELPERS_H
#define KT4_CREATE_PROCESS_HELPERS_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "TestSupport.h"

#ifndef _WIN32
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kt4test {

struct ChildResult {
  bool exited = false;  // ended through _exit (else killed or not started)
  int status = -1;      // exit status, or the signal that ended it
  std::string output;   // what the child printed
};

#ifndef _WIN32

inline bool RunningAsRoot() { return ::geteuid() == 0; }

// Runs body in a forked child; dropPrivileges makes the child the user "nobody" (65534) first.
// The child's standard output is collected; its exit status is body's result (0 to 255).
inline ChildResult RunInChild(const std::function<int()>& body, bool dropPrivileges,
                              const std::function<void(pid_t)>& whileRunning = nullptr) {
  ChildResult result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (dropPrivileges &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(250);
    }
    int status = body();
    std::fflush(stdout);
    ::_exit(status & 0xff);
  }
  ::close(fds[1]);
  if (whileRunning) whileRunning(pid);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = WTERMSIG(status);
  }
  return result;
}

inline ChildResult RunUnprivileged(const std::function<int()>& body) {
  return RunInChild(body, true);
}

// POSIX drops to an unprivileged user, which takes root.
inline bool CanRunUnprivileged() { return RunningAsRoot(); }

#else

inline bool RunningAsRoot() { return false; }

// Windows: the backend's test seam VELTestAdministrator=0 makes the process no administrator
// (the administrator question answers no, and changes below HKEY_LOCAL_MACHINE are refused as
// Windows refuses them to such a user; Wine runs every process as an administrator). The body
// runs in this process, with its standard output captured.
inline bool CanRunUnprivileged() { return true; }
inline ChildResult RunUnprivileged(const std::function<int()>& body) {
  ChildResult result;
  ScopedSetting seam("VELTestAdministrator", "0");
  ::testing::internal::CaptureStdout();
  result.status = body() & 0xff;
  std::fflush(stdout);
  result.output = ::testing::internal::GetCapturedStdout();
  result.exited = true;
  return result;
}

#endif

}  // namespace kt4test

#endif
