// The line output of the Windows programs (run under Wine): "envadm show" of an environment of
// 6,000 values, its standard output redirected to a file, against a process that writes the same
// bytes to the same kind of file with one WriteFile (what printing costs beyond starting a
// process and handing over the bytes). The cost of each line is what envadm takes beyond the
// baseline (reading the values from the registry included), divided by the lines it printed.
//
// The same on a console of its own (CREATE_NEW_CONSOLE), where the text goes as UTF-16 through
// WriteConsoleW, against a process that writes the same text with one WriteConsoleW; skipped when
// the system gives no console (Wine without a display may).
//
// Google Benchmark is not built for Windows here: both sides run alternately in the same run,
// repeated, and the medians and their ratio are printed.
//
//   bench_output_win [repetitions [envadm folder]]   (default 9; the folder of this program)
//   bench_output_win --write FILE                    (the baseline: FILE's bytes to stdout)
//   bench_output_win --console FILE                  (the same as text to its console)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <KT4GROUP.h>

#include "BenchSupport.h"
#include "WinBenchSupport.h"

namespace {

constexpr int kValues = 6000;
const wchar_t* const kEnvKey = L"Software\\MORVANE\\VELVariables\\BENCHOUT";

// The width of the labels of every line printed.
constexpr int kWidth = 52;

using kt4bench::Fail;
using kt4bench::Median;
using kt4bench::Milliseconds;
using kt4bench::PrintRatio;
using kt4bench::PrintTimes;
using kt4bench::ProgramFolder;
using kt4bench::RunInto;
using kt4bench::Wide;

// The environment that show prints: values of the length of a creation's paths.
void MakeEnvironment() {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kEnvKey);
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kEnvKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
    Fail("cannot create the environment's key");
  for (int i = 0; i < kValues; ++i) {
    wchar_t name[32];
    std::swprintf(name, 32, L"VEL_V%06d_PATH", i);
    std::wstring data = L"C:\\Program Files\\MORVANE\\rootA\\code\\plugins\\exporters\\step;"
                        L"C:\\Program Files\\MORVANE\\rootB\\code\\plugins\\exporters\\step";
    data += name;
    if (::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
      Fail("RegSetValueExW failed");
  }
  ::RegCloseKey(key);
}

// Runs a command line on a console of its own; its exit code.
DWORD RunOnConsole(const std::wstring& commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = commandLine;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &startup, &process))
    Fail("cannot start a process");
  return kt4bench::WaitForExit(process);
}

// The baseline processes: the file's bytes to the standard output with one WriteFile, or as
// text to the console with one WriteConsoleW (3: there is no console).
int WriteAtOnce(const char* path, bool console) {
  const std::string bytes = kt4bench::ReadFile(path);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0, mode = 0;
  if (!console)
    return ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size()
               ? 0
               : 1;
  if (!::GetConsoleMode(out, &mode)) return 3;
  const std::wstring text = Wide(bytes);
  return ::WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
             ? 0
             : 1;
}

double TimeRun(const std::wstring& commandLine, const std::wstring& outPath) {
  return Milliseconds([&] {
    if (RunInto(commandLine, outPath) != 0) Fail("a measured process failed");
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return WriteAtOnce(argv[2], false);
  if (argc == 3 && std::strcmp(argv[1], "--console") == 0) return WriteAtOnce(argv[2], true);
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::wstring folder = argc > 2 ? Wide(argv[2]) : ProgramFolder();
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');

  kt4bench::Sandbox sandbox;
  MakeEnvironment();
  const std::wstring envadm = L"\"" + folder + L"envadm.exe\"";
  const std::wstring showLine = envadm + L" show -e BENCHOUT";
  const std::wstring shown = Wide(sandbox / "shown.txt");
  const std::wstring copied = Wide(sandbox / "copied.txt");
  // What show prints, once, for the baseline to write.
  if (RunInto(showLine, shown) != 0) Fail("envadm show failed");
  const std::string bytes = kt4bench::ReadFile(sandbox / "shown.txt");
  const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  if (lines < kValues) Fail("envadm show printed fewer lines than the environment has values");
  const std::wstring writeLine = L"\"" + ProgramFolder() + L"bench_output_win.exe\" --write \"" +
                                 shown + L"\"";

  std::printf("Line output, Windows programs: envadm show of %d values, %zu lines, %zu bytes, "
              "redirected to a file (%lu processors)\n\n",
              kValues, lines, bytes.size(), kt4bench::Processors());
  std::vector<double> show, write;
  for (int r = 0; r < repetitions; ++r) {
    show.push_back(TimeRun(showLine, shown));
    write.push_back(TimeRun(writeLine, copied));
  }
  if (kt4bench::ReadFile(sandbox / "copied.txt") != bytes) Fail("the baseline wrote other bytes");
  if (kt4bench::ReadFile(sandbox / "shown.txt") != bytes) Fail("envadm show printed other bytes");
  PrintTimes("envadm show, redirected", show, repetitions, kWidth);
  PrintTimes("the same bytes with one WriteFile (a process)", write, repetitions, kWidth);
  PrintRatio("envadm show / one WriteFile", Median(show) / Median(write), 0, kWidth);
  std::printf("  %-*s %9.1f us\n", kWidth, "beyond the baseline, per line",
              (Median(show) - Median(write)) * 1000.0 / static_cast<double>(lines));

  const std::wstring consoleLine = L"\"" + ProgramFolder() + L"bench_output_win.exe\" --console \"" +
                                   shown + L"\"";
  if (RunOnConsole(consoleLine) != 0) {
    std::printf("\n  (no console for a process here: the console case is skipped)\n");
  } else {
    std::vector<double> showConsole, writeConsole;
    auto timeConsole = [](const std::wstring& commandLine) {
      return Milliseconds([&] {
        if (RunOnConsole(commandLine) != 0) Fail("a measured process failed");
      });
    };
    for (int r = 0; r < repetitions; ++r) {
      showConsole.push_back(timeConsole(showLine));
      writeConsole.push_back(timeConsole(consoleLine));
    }
    std::printf("\n");
    PrintTimes("envadm show, on a console", showConsole, repetitions, kWidth);
    PrintTimes("the same text with one WriteConsoleW (a process)", writeConsole, repetitions,
               kWidth);
    PrintRatio("envadm show on a console / one WriteConsoleW",
               Median(showConsole) / Median(writeConsole), 0, kWidth);
    std::printf("  %-*s %9.1f us\n", kWidth, "beyond the baseline, per line",
                (Median(showConsole) - Median(writeConsole)) * 1000.0 /
                    static_cast<double>(lines));
  }
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kEnvKey);
  return 0;
}
