#include "ChildProcess.h"

#include "TestSupport.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace kt4test {

#ifdef _WIN32
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  VELUnicodeString line = VELQuoteArgument(VELUnicodeString(program.c_str()), 1);
  for (const auto& a : args) {
    line.Append(" ");
    line.Append(VELQuoteArgument(VELUnicodeString(a.c_str()), 0));
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = null;
  si.hStdError = null;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::u16string cmd(line.View());
  if (CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(cmd.data()), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &si, &pi)) {
    process_ = pi.hProcess;
    CloseHandle(pi.hThread);
  }
  if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
}

void ChildProcess::Kill() {
  if (process_) TerminateProcess(process_, kKilled);
}

bool ChildProcess::Wait(int* exitStatus) {
  if (!process_) return false;
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  const bool killed = code == kKilled;
  if (exitStatus) *exitStatus = killed ? -1 : static_cast<int>(code);
  return killed;
}
#else
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  std::fflush(stdout);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

void ChildProcess::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

bool ChildProcess::Wait(int* exitStatus) {
  if (pid_ <= 0) return false;
  int raw = 0;
  ::waitpid(pid_, &raw, 0);
  pid_ = -1;
  const bool killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
  if (exitStatus) *exitStatus = killed ? -1 : (WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
  return killed;
}
#endif

}  // namespace kt4test
