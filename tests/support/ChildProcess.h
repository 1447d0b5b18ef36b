// A program started as a process of its own without waiting for it, its output dropped, that a
// test may kill at any moment: SIGKILL natively, TerminateProcess on Windows, neither of which
// lets the program run another instruction of its own.
#ifndef KT4_TEST_CHILD_PROCESS_H
#define KT4_TEST_CHILD_PROCESS_H

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

namespace kt4test {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess() { Wait(nullptr); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Kills the process at once.
  void Kill();
  // Waits for the process; true when the kill ended it, false when it had exited first (its
  // status then goes to exitStatus).
  bool Wait(int* exitStatus);

 private:
#ifdef _WIN32
  static constexpr DWORD kKilled = 0xDEAD;
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

}  // namespace kt4test

#endif
