/*
 * Starts child processes, removes registry trees, and times and prints comparisons for benchmark
 * programs. RunProcess and RunInto each open an inheritable output handle and hand it to
 * RunWithOutput, which ends in WaitForExit, so both block until the child has exited. Compare
 * appends to the times of each Side, and the PrintRatio that takes two sides reads their medians,
 * so it needs sides that have already run. The functions keep no state of their own between calls.
 */
#include "WinBenchSupport.h"

#include <algorithm>
#include <cstdio>

#include "BenchSupport.h"

namespace kt4bench {

namespace {

// Starts a command line with its standard output and errors on out (inheritable; closed here
// once the process has its own copy) and waits for it; its exit code.
DWORD RunWithOutput(const std::wstring& commandLine, HANDLE out) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  std::wstring line = commandLine;  // CreateProcessW may write into the command line
  // Inheritance must be TRUE here, or the handles named in startup would not be valid in the
  // child.
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  if (!started) Fail("cannot start a process");
  return WaitForExit(process);
}

}  // namespace

std::wstring Wide(const std::string& utf8) {
  // The length is passed explicitly, so n counts no terminating zero; empty input gives n = 0 and
  // an empty result.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::wstring ProgramFolder() {
  std::vector<wchar_t> path(32768);
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring p(path.data(), n);
  // For "C:\b\x.exe" the last separator is at 4, so 5 characters remain: "C:\b\". Without a
  // separator, npos + 1 wraps to 0 and the result is empty.
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

unsigned long Processors() {
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  return static_cast<unsigned long>(system.dwNumberOfProcessors);
}

void DeleteTree(const wchar_t* path) {
  HKEY key = nullptr;
  // With a null subkey, RegDeleteTreeW empties the opened key but leaves the key itself, which is
  // why RegDeleteKeyExW follows.
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return;
  ::RegDeleteTreeW(key, nullptr);
  ::RegCloseKey(key);
  ::RegDeleteKeyExW(HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, 0);
}

DWORD RunProcess(const std::wstring& commandLine) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  return RunWithOutput(commandLine, nul);
}

DWORD RunInto(const std::wstring& commandLine, const std::wstring& outPath) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = ::CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) Fail("cannot create the output file");
  return RunWithOutput(commandLine, out);
}

DWORD WaitForExit(const PROCESS_INFORMATION& process) {
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

// Takes a copy because sorting reorders it; v must not be empty. Sorted 1, 2, 3, 4 gives (2 + 3) /
// 2 = 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintTimes(const char* label, const std::vector<double>& times, int runs, int width) {
  std::printf("  %-*s median %9.2f ms  (min %.2f, max %.2f, %d runs)\n", width, label,
              Median(times), *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()), runs);
}

void Compare(std::vector<Side>& sides, int repetitions, int width) {
  for (int r = 0; r < repetitions; ++r) {
    // Running every side within each repetition spreads slow drift of the machine over all sides.
    for (Side& s : sides) {
      s.prepare();
      s.times.push_back(Milliseconds(s.run));
    }
  }
  for (const Side& s : sides) PrintTimes(s.label, s.times, repetitions, width);
}

void PrintRatio(const char* label, double ratio, double goal, int width) {
  if (goal <= 0) {
    std::printf("  %-*s ratio %6.2f\n", width, label, ratio);
    return;
  }
  // The unrounded ratio is compared: 1.504 against a goal of 1.5 prints as 1.50 but is NOT MET.
  std::printf("  %-*s ratio %6.2f  (goal <= %.1f: %s)\n", width, label, ratio, goal,
              ratio <= goal ? "met" : "NOT MET");
}

void PrintRatio(const char* label, const Side& measured, const Side& baseline, double goal,
                int width) {
  // Medians of 30 ms measured and 20 ms baseline give 1.5; below 1 the measured side is faster.
  PrintRatio(label, Median(measured.times) / Median(baseline.times), goal, width);
}

}  // namespace kt4bench
