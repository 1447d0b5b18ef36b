// Environment creation on the Windows backend (run under Wine), with the full descriptor
// (409,600 bytes, about 8,000 entries of about 6,000 variables, two installation roots):
//
// 1. In process: VELInitEnv against the same final values written with RegSetValueExW into one
//    key opened once. Goal: at most 1.5 times as long. Beside it, without a goal of its own:
//    VELInitEnv over the environment it made (a re-creation), against the same writes and
//    against them with an enumeration of the key (what a re-creation cannot do without: the old
//    values read once, one request each), and both creations under a record of changes, as
//    envadm runs them; then the registry requests (round trips to the Wine server) of each.
// 2. As whole processes: "envadm create" against "reg import" of the same values as a .reg file,
//    fresh (neither the environment nor its manifest there) and over the environment of the last
//    run (a re-creation); "envadm -h" beside an empty process ("cmd /c exit") shows what
//    starting envadm costs alone, and "envadm --version" the same start with one line of output
//    instead of the usage text. Goals: envadm create takes at most as long as reg import fresh,
//    and 1.2 times as long over an existing environment. The floor beside them: a process (this
//    program, "write") that only reads the values from a file of its own and writes them with
//    RegSetValueExW into one new key, in one thread. "envadm remove" of the environment the
//    re-creation left (with its manifest) against "reg delete /f" of the key the import made,
//    with the same values. Goal: at most 1.1 times as long.
//
// Google Benchmark is not built for Windows here: both sides of each pair run alternately in the
// same run, repeated, and the medians and their ratio are printed.
//
//   bench_create_win [repetitions]      (default 15; the processes run a third as often)
//   bench_create_win trace              one creation of each kind (in process, and envadm create
//                                       fresh and over it), each between two named events, so
//                                       that WINEDEBUG=+server shows the server requests of each
//   bench_create_win write FILE         the floor's process (see above)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <KT4GROUP.h>
#include <KT4INITENV.h>

#include "BenchSupport.h"
#include "DescriptorGenerator.h"
#include "WinBenchSupport.h"

namespace {

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

const wchar_t* const kLibraryKey = L"Software\\MORVANE\\VELVariables\\BENCH";
const wchar_t* const kProcessKey = L"Software\\MORVANE\\VELVariables\\BENCHP";
// What envadm create keeps of the environment besides its values: a fresh creation has none.
const wchar_t* const kProcessManifest = L"Software\\MORVANE\\VELManifests\\BENCHP";
const wchar_t* const kBaselineRoot = L"Software\\MORVANE\\BenchBaseline";
const wchar_t* const kBaselineKey = L"Software\\MORVANE\\BenchBaseline\\BENCH";
const wchar_t* const kImportRoot = L"Software\\MORVANE\\BenchImport";
const wchar_t* const kImportKey = L"Software\\MORVANE\\BenchImport\\BENCH";
const wchar_t* const kFloorRoot = L"Software\\MORVANE\\BenchFloor";
const wchar_t* const kFloorKey = L"Software\\MORVANE\\BenchFloor\\BENCH";

// The width of the labels of every line printed.
constexpr int kWidth = 52;

using kt4bench::Compare;
using kt4bench::DeleteTree;
using kt4bench::Fail;
using kt4bench::Median;
using kt4bench::PrintRatio;
using kt4bench::ProgramFolder;
using kt4bench::RunProcess;
using kt4bench::Side;
using kt4bench::Wide;

// The string values of a key.
Entries ValuesOf(const wchar_t* path) {
  Entries entries;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return entries;
  std::vector<wchar_t> name(16384);
  std::vector<BYTE> data(1 << 20);
  for (DWORD i = 0;; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()),
          type = 0;
    if (::RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &size) !=
        ERROR_SUCCESS)
      break;
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    entries.emplace_back(std::wstring(name.data(), nameLength), std::move(text));
  }
  ::RegCloseKey(key);
  return entries;
}

// The number of values of a key, each read whole (name and data) in one request to the
// registry: ntdll's NtEnumerateValueKey with a buffer that holds any of them (RegEnumValueW asks
// Wine's server twice for every value of more than about a hundred characters).
size_t EnumeratedValues(const wchar_t* path) {
  using Enumerate = LONG(WINAPI*)(HANDLE, ULONG, int, void*, ULONG, ULONG*);
  static const Enumerate enumerate = reinterpret_cast<Enumerate>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtEnumerateValueKey")));
  HKEY key = nullptr;
  if (!enumerate || ::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                                    &key) != ERROR_SUCCESS)
    return 0;
  std::vector<BYTE> buffer(1 << 16);
  size_t count = 0;
  constexpr int kKeyValueFullInformation = 1;
  for (ULONG index = 0;; ++index) {
    ULONG size = 0;
    if (enumerate(key, index, kKeyValueFullInformation, buffer.data(),
                  static_cast<ULONG>(buffer.size()), &size) != 0)
      break;
    ++count;
  }
  ::RegCloseKey(key);
  return count;
}

int Create(const std::string& env, const std::string& installation) {
  VELUnicodeString name(env.c_str()), paths(installation.c_str()), storage("C:\\storage"),
      option("no"), os("bench"), unused, replace("yes"), type("interractif");
  return VELInitEnv(name, paths, storage, option, os, unused, replace, type, 0);
}

// The same under a record of changes, as envadm create runs it.
int CreateRecorded(const std::string& env, const std::string& installation) {
  VELChangeRecord record(VELChangeRecord::Apply);
  record.Start();
  const int result = Create(env, installation);
  record.Stop();
  return result;
}

// The registry round trips this process has made so far, from the backend's counter for the
// tests (no header declares it); 0 when the backend has none.
unsigned long long RegistryCalls() {
  using Counter = unsigned long long (*)();
  static const Counter counter = reinterpret_cast<Counter>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"KT4GROUP.dll"), "VELTestRegistryCalls")));
  return counter ? counter() : 0;
}

// The fastest way to the same values: one key, opened once, every value set on it; with flush,
// also made durable as a creation's commit makes its keys (RegFlushKey).
void WriteBaseline(const Entries& entries, bool flush = false) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kBaselineKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    Fail("cannot create the baseline key");
  for (const auto& [name, data] : entries) {
    if (::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
      Fail("RegSetValueExW failed");
  }
  if (flush && ::RegFlushKey(key) != ERROR_SUCCESS) Fail("RegFlushKey failed");
  ::RegCloseKey(key);
}

// The same values through the library's registry calls (MVPutEnv), in one batch on one key, as
// a creation makes them: what the backend costs a value beyond RegSetValueExW.
const wchar_t* const kPutRoot = L"Software\\MORVANE\\BenchPut";
using NarrowEntries = std::vector<std::pair<std::string, std::string>>;

NarrowEntries PutNames(const Entries& entries) {
  auto narrow = [](const std::wstring& w) {
    std::string out(static_cast<size_t>(::WideCharToMultiByte(CP_UTF8, 0, w.c_str(),
                                                                static_cast<int>(w.size()),
                                                                nullptr, 0, nullptr, nullptr)),
                    '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(),
                          static_cast<int>(out.size()), nullptr, nullptr);
    return out;
  };
  NarrowEntries out;
  for (const auto& [name, data] : entries)
    out.emplace_back("Software\\MORVANE\\BenchPut\\BENCH\\" + narrow(name), narrow(data));
  return out;
}

void PutThroughLibrary(const NarrowEntries& entries) {
  VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, "Software\\MORVANE\\BenchPut\\BENCH");
  for (const auto& [name, data] : entries)
    if (!MVPutEnv(name.c_str(), data.c_str())) Fail("MVPutEnv failed");
  if (!batch.Commit()) Fail("the batch's commit failed");
}

// The values as a .reg file of the registry editor (UTF-16 with a byte order mark).
void WriteRegFile(const std::string& path, const Entries& entries) {
  std::wstring text = L"\xFEFFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\";
  text += kImportRoot;
  text += L"\\BENCH]\r\n";
  auto quoted = [&](const std::wstring& s) {
    text.push_back(L'"');
    for (wchar_t c : s) {
      if (c == L'\\' || c == L'"') text.push_back(L'\\');
      text.push_back(c);
    }
    text.push_back(L'"');
  };
  for (const auto& [name, data] : entries) {
    quoted(name);
    text.push_back(L'=');
    quoted(data);
    text += L"\r\n";
  }
  text += L"\r\n";
  kt4bench::WriteFile(path, std::string(reinterpret_cast<const char*>(text.data()),
                                        text.size() * sizeof(wchar_t)));
}

// The values for the floor's process: each name and its data as UTF-16, each ended by a NUL.
void WriteValueFile(const std::string& path, const Entries& entries) {
  std::wstring text;
  for (const auto& [name, data] : entries) {
    text += name;
    text.push_back(L'\0');
    text += data;
    text.push_back(L'\0');
  }
  kt4bench::WriteFile(path, std::string(reinterpret_cast<const char*>(text.data()),
                                        text.size() * sizeof(wchar_t)));
}

// The floor's process: the values of the file written into one new key, in one thread, the key
// opened once, nothing read from the registry. 0 when every value was written.
int WriteValuesOfFile(const char* path) {
  const std::string bytes = kt4bench::ReadFile(path);
  const auto* text = reinterpret_cast<const wchar_t*>(bytes.data());
  const size_t length = bytes.size() / sizeof(wchar_t);
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, kFloorKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return 1;
  int status = 0;
  for (size_t at = 0; at < length && status == 0;) {
    const wchar_t* name = text + at;
    at += std::wcslen(name) + 1;
    if (at >= length) {
      status = 1;
      break;
    }
    const wchar_t* data = text + at;
    const size_t size = std::wcslen(data);
    at += size + 1;
    if (::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                         static_cast<DWORD>((size + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
      status = 1;
  }
  ::RegCloseKey(key);
  return status;
}

}  // namespace

// A mark in a trace of the Wine server's requests: the creation of a named event.
void Mark(const wchar_t* name) {
  if (HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, name)) ::CloseHandle(event);
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "write") return WriteValuesOfFile(argv[2]);
  const bool trace = argc > 1 && std::string(argv[1]) == "trace";
  const int repetitions = argc > 1 && !trace ? std::max(1, std::atoi(argv[1])) : 15;
  kt4bench::Sandbox sandbox;
  // The descriptor lies below the operating-system folder "bench", which VELInitEnv is given and
  // envadm takes from VELOS: both store the same values.
  ::SetEnvironmentVariableW(L"VELOS", L"bench");
  const std::string installation = kt4bench::MakeInstallation(
      sandbox, kt4bench::GenerateDescriptor(kt4bench::FullDescriptor()), "bench");

  DeleteTree(kLibraryKey);
  if (Create("BENCH", installation) != 0) Fail("VELInitEnv failed");
  const Entries entries = ValuesOf(kLibraryKey);
  if (entries.empty()) Fail("VELInitEnv stored nothing");
  const std::wstring folder = ProgramFolder();
  const std::wstring envadm = L"\"" + folder + L"envadm.exe\"";
  const std::wstring createLine = envadm + L" create -e BENCHP -p \"" + Wide(installation) +
                                  L"\" -d C:\\storage -desktop no -menu no";
  if (trace) {
    const std::vector<std::pair<const wchar_t*, std::function<int()>>> steps = {
        {L"kt4 VELInitEnv fresh", [&] { return Create("BENCH", installation); }},
        {L"kt4 VELInitEnv existing", [&] { return Create("BENCH", installation); }},
        {L"kt4 recorded fresh", [&] { return CreateRecorded("BENCH", installation); }},
        {L"kt4 recorded existing", [&] { return CreateRecorded("BENCH", installation); }},
        {L"kt4 envadm create fresh", [&] { return static_cast<int>(RunProcess(createLine)); }},
        {L"kt4 envadm create existing", [&] { return static_cast<int>(RunProcess(createLine)); }},
    };
    for (const auto& [name, step] : steps) {
      if (std::wstring(name).find(L"fresh") != std::wstring::npos) {
        DeleteTree(kLibraryKey);
        DeleteTree(kProcessKey);
        DeleteTree(kProcessManifest);
      }
      Mark((std::wstring(name) + L" begin").c_str());
      if (step() != 0) Fail("a creation failed");
      Mark((std::wstring(name) + L" end").c_str());
    }
    DeleteTree(kLibraryKey);
    DeleteTree(kProcessKey);
    DeleteTree(kProcessManifest);
    return 0;
  }
  std::printf("Creation, Windows backend: %zu values (%lu processors)\n\n", entries.size(),
              kt4bench::Processors());

  const NarrowEntries putEntries = PutNames(entries);
  std::printf("In process:\n");
  std::vector<Side> inProcess = {
      {"VELInitEnv", [] { DeleteTree(kLibraryKey); },
       [&] {
         if (Create("BENCH", installation) != 0) Fail("VELInitEnv failed");
       },
       {}},
      {"RegSetValueExW on one key opened once", [] { DeleteTree(kBaselineRoot); },
       [&] { WriteBaseline(entries); }, {}},
      {"the same, then RegFlushKey (as a commit does)", [] { DeleteTree(kBaselineRoot); },
       [&] { WriteBaseline(entries, true); }, {}},
      {"MVPutEnv of the same values in one batch", [] { DeleteTree(kPutRoot); },
       [&] { PutThroughLibrary(putEntries); }, {}},
      // What a re-creation cannot do without: the old key read once, one request a value.
      {"the values enumerated, one request each", [] {},
       [&] {
         if (EnumeratedValues(kBaselineKey) != entries.size()) Fail("the enumeration differs");
       },
       {}},
      // The first side left the environment in place. left the environment in place.
      {"VELInitEnv, the environment existing", [] {},
       [&] {
         if (Create("BENCH", installation) != 0) Fail("VELInitEnv failed");
       },
       {}},
      {"VELInitEnv under a record of changes", [] { DeleteTree(kLibraryKey); },
       [&] {
         if (CreateRecorded("BENCH", installation) != 0) Fail("VELInitEnv failed");
       },
       {}},
      {"the same, the environment existing", [] {},
       [&] {
         if (CreateRecorded("BENCH", installation) != 0) Fail("VELInitEnv failed");
       },
       {}},
  };
  Compare(inProcess, repetitions, kWidth);
  PrintRatio("VELInitEnv / RegSetValueExW", inProcess[0], inProcess[1], 1.5, kWidth);
  PrintRatio("VELInitEnv / RegSetValueExW and RegFlushKey", inProcess[0], inProcess[2], 1.5,
             kWidth);
  PrintRatio("MVPutEnv in one batch / RegSetValueExW", inProcess[3], inProcess[1], 0, kWidth);
  PrintRatio("VELInitEnv, re-creation / RegSetValueExW", inProcess[5], inProcess[1], 0, kWidth);
  // The floor of a re-creation: the old key read once and every value written.
  PrintRatio("VELInitEnv, re-creation / enumeration and RegSetValueExW",
             Median(inProcess[5].times) /
                 (Median(inProcess[4].times) + Median(inProcess[1].times)),
             0, kWidth);
  PrintRatio("VELInitEnv under a record / without", inProcess[6], inProcess[0], 0, kWidth);
  PrintRatio("the same, re-creation / without a record", inProcess[7], inProcess[5], 0, kWidth);

  // The round trips to the registry (the Wine server) of one creation of each kind.
  std::printf("\nRegistry round trips of one creation (%zu values):\n", entries.size());
  for (const auto& [label, fresh, recorded] :
       {std::tuple{"VELInitEnv, fresh", true, false},
        std::tuple{"VELInitEnv, the environment existing", false, false},
        std::tuple{"under a record of changes, fresh", true, true},
        std::tuple{"under a record of changes, the environment existing", false, true}}) {
    if (fresh) DeleteTree(kLibraryKey);
    const unsigned long long before = RegistryCalls();
    if ((recorded ? CreateRecorded("BENCH", installation) : Create("BENCH", installation)) != 0)
      Fail("VELInitEnv failed");
    const unsigned long long calls = RegistryCalls() - before;
    std::printf("  %-*s %8llu  (%.2f per value)\n", kWidth, label, calls,
                static_cast<double>(calls) / static_cast<double>(entries.size()));
  }
  if (ValuesOf(kBaselineKey).size() != entries.size()) Fail("the baseline key differs");

  const std::string regFile = sandbox / "values.reg";
  WriteRegFile(regFile, entries);
  const std::wstring importLine = L"reg.exe import \"" + Wide(regFile) + L"\"";
  const std::string valueFile = sandbox / "values.bin";
  WriteValueFile(valueFile, entries);
  char self[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::wstring floorLine =
      L"\"" + Wide(self) + L"\" write \"" + Wide(valueFile) + L"\"";

  std::printf("\nWhole processes:\n");
  const std::wstring removeLine = envadm + L" remove -e BENCHP";
  const std::wstring deleteLine =
      L"reg.exe delete \"HKCU\\" + std::wstring(kImportKey) + L"\" /f";
  // What a run left short is counted before the next side runs, outside the timing.
  int createdShort = 0, importedShort = 0;
  enum { kCreate, kRecreate, kRemove, kImport, kDelete, kFloor, kHelp, kVersion, kEmpty };
  std::vector<Side> processes = {
      {"envadm create",
       [] {
         DeleteTree(kProcessKey);
         DeleteTree(kProcessManifest);
       },
       [&] {
         if (RunProcess(createLine) != 0) Fail("envadm create failed");
       },
       {}},
      // The run before left the environment in place.
      {"envadm create, the environment existing", [] {},
       [&] {
         if (RunProcess(createLine) != 0) Fail("envadm create failed");
       },
       {}},
      // The environment the run before made again, with its manifest.
      {"envadm remove, with its manifest",
       [&] {
         if (ValuesOf(kProcessKey).size() != entries.size()) ++createdShort;
       },
       [&] {
         if (RunProcess(removeLine) != 0) Fail("envadm remove failed");
       },
       {}},
      {"reg import of the same values", [] { DeleteTree(kImportRoot); },
       [&] {
         if (RunProcess(importLine) != 0) Fail("reg import failed");
       },
       {}},
      // The key the import made, with every value.
      {"reg delete /f of the imported key",
       [&] {
         if (ValuesOf(kImportKey).size() != entries.size()) ++importedShort;
       },
       [&] {
         if (RunProcess(deleteLine) != 0) Fail("reg delete failed");
       },
       {}},
      // The floor of a creation as a process: the values written, nothing else.
      {"a process writing the values into a new key", [] { DeleteTree(kFloorRoot); },
       [&] {
         if (RunProcess(floorLine) != 0) Fail("the floor's process failed");
       },
       {}},
      {"envadm -h (starting a process alone)", [] {},
       [&] {
         if (RunProcess(envadm + L" -h") != 0) Fail("envadm -h failed");
       },
       {}},
      // The same start with one short line of output, which shows what -h's usage text costs.
      {"envadm --version (a start, one line of output)", [] {},
       [&] {
         if (RunProcess(envadm + L" --version") != 0) Fail("envadm --version failed");
       },
       {}},
      {"cmd /c exit (an empty process)", [] {},
       [&] {
         if (RunProcess(L"cmd.exe /c exit") != 0) Fail("cmd /c exit failed");
       },
       {}},
  };
  Compare(processes, std::max(1, repetitions / 3), kWidth);
  PrintRatio("envadm create / reg import", processes[kCreate], processes[kImport], 1.0, kWidth);
  PrintRatio("envadm create, re-creation / reg import", processes[kRecreate], processes[kImport],
             1.2, kWidth);
  PrintRatio("envadm remove / reg delete /f of the key", processes[kRemove], processes[kDelete],
             1.1, kWidth);
  PrintRatio("the floor: a process writing the values / reg import", processes[kFloor],
             processes[kImport], 0, kWidth);
  PrintRatio("envadm create / the floor", processes[kCreate], processes[kFloor], 0, kWidth);
  // Started from this Wine process, not from Linux: bench_wine_start measures that, with the goal.
  PrintRatio("envadm -h / cmd /c exit, started within Wine", processes[kHelp], processes[kEmpty],
             0, kWidth);
  PrintRatio("envadm --version / cmd /c exit, started within Wine", processes[kVersion],
             processes[kEmpty], 0, kWidth);
  if (importedShort)
    std::printf("  (reg import stored fewer than the %zu values in %d runs)\n", entries.size(),
                importedShort);
  if (createdShort)
    std::printf("  (envadm create stored fewer than the %zu values in %d runs)\n", entries.size(),
                createdShort);
  if (ValuesOf(kProcessKey).size() != 0 || ValuesOf(kProcessManifest).size() != 0)
    std::printf("  (envadm remove left values of the environment or its manifest)\n");

  DeleteTree(kLibraryKey);
  DeleteTree(kProcessKey);
  DeleteTree(kProcessManifest);
  DeleteTree(kBaselineRoot);
  DeleteTree(kImportRoot);
  DeleteTree(kFloorRoot);
  DeleteTree(kPutRoot);
  return 0;
}
