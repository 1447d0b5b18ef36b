// What the Windows benchmark programs share: text in UTF-16, processes started and waited for,
// registry trees removed, and the comparisons they print. Google Benchmark is not built for
// Windows here, so each program runs the sides of a comparison alternately in the same run,
// repeated, and prints their medians and ratios in lines that scripts/bench reads.
#ifndef KT4BENCH_WIN_BENCH_SUPPORT_H
#define KT4BENCH_WIN_BENCH_SUPPORT_H

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kt4bench {

// UTF-8 to UTF-16.
std::wstring Wide(const std::string& utf8);

// The folder of this program, with the separator that closes it.
std::wstring ProgramFolder();

// The processors the system reports, for the heading of a program's output.
unsigned long Processors();

// A key below HKEY_CURRENT_USER (the 64-bit view) removed with everything below it; nothing
// happens when it is not there.
void DeleteTree(const wchar_t* path);

// Runs a command line as a process and waits for it; its exit code. Its standard output and
// errors go to NUL: the output is not what is measured.
DWORD RunProcess(const std::wstring& commandLine);

// The same with the standard output and errors going to a new file at outPath.
DWORD RunInto(const std::wstring& commandLine, const std::wstring& outPath);

// Waits for a started process and closes its handles; its exit code (1 when it cannot be read).
DWORD WaitForExit(const PROCESS_INFORMATION& process);

double Median(std::vector<double> v);

// Milliseconds of one call of run. A template, so that nothing but the call itself lies between
// the two readings of the clock.
template <typename Run>
double Milliseconds(Run&& run) {
  const auto start = std::chrono::steady_clock::now();
  std::forward<Run>(run)();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// One side of a comparison: what is done before each run (not timed), the run, and the
// milliseconds of every run so far.
struct Side {
  const char* label;
  std::function<void()> prepare, run;
  std::vector<double> times;
};

// The lines below pad their labels to width characters, one width for every line of a program so
// that its figures stand in one column.

// "  <label> median <ms> ms  (min <ms>, max <ms>, <runs> runs)"
void PrintTimes(const char* label, const std::vector<double>& times, int runs, int width);

// Runs the sides alternately, repetitions times each (the preparation not timed), and prints
// their medians.
void Compare(std::vector<Side>& sides, int repetitions, int width);

// "  <label> ratio <value>", with "(goal <= <goal>: met)" or "NOT MET" behind it; goal 0: a
// figure without a goal of its own.
void PrintRatio(const char* label, double ratio, double goal, int width);

// The same for the ratio of two sides' medians.
void PrintRatio(const char* label, const Side& measured, const Side& baseline, double goal,
                int width);

}  // namespace kt4bench

#endif
