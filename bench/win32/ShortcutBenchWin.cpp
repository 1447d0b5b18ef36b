// Tool shortcuts on the Windows backend (run under Wine): VELInitEnvUser with the install option
// "tools" for a product line of 1,000 tools (a quarter started through the launcher), as
// "envadm create -tools" runs it, against the same links made raw: CoCreateInstance of the shell
// link, its IShellLinkW setters and IPersistFile::Save, one object per link, in the same folder.
// Goal: at most 1.2 times as long, into an empty Tools folder (a creation) and over the links of
// the run before (a re-creation).
//
// Then the steps one by one, each made 1,000 times, to show where the time goes: COM start, the
// shell-folder lookups, the file search, the object's creation, its setters, the read-back of the
// target after SetPath, Save, and the file read and parsed after Save as a record of changes
// does. Last, "envadm create -tools" as a whole process beside the same creation without -tools.
//
// Google Benchmark is not built for Windows here: the sides run alternately in the same run,
// repeated, and the medians and their ratio are printed.
//
//   bench_shortcuts_win [repetitions]      (default 5; the processes run as often)
#include <windows.h>

#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <KT4GROUP.h>
#include <KT4INITENV.h>

#include "BenchSupport.h"
#include "DescriptorGenerator.h"
#include "WinBenchSupport.h"

namespace {

constexpr int kTools = 1000;
const wchar_t* const kProcessKey = L"Software\\MORVANE\\VELVariables\\BENCHT";

// The width of the labels of every line printed.
constexpr int kWidth = 60;

using kt4bench::Compare;
using kt4bench::DeleteTree;
using kt4bench::Fail;
using kt4bench::Median;
using kt4bench::PrintRatio;
using kt4bench::ProgramFolder;
using kt4bench::RunProcess;
using kt4bench::Side;
using kt4bench::Wide;

std::string Narrow(const std::wstring& wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// Owns one COM reference.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T** Put() {
    Reset();
    return &p_;
  }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// One link as the library wrote it.
struct Link {
  std::wstring file, target, arguments, icon;
  int iconIndex = 0;
  std::string bytes;
};

// The product-line file and the installation of its tools below "<root>\bench\code\bin", the
// folder a creation for the operating system "bench" searches; the installation concatenation.
std::string MakeToolInstallation(kt4bench::Sandbox& sandbox, std::string& codeBin) {
  const std::string installation = kt4bench::MakeInstallation(
      sandbox, kt4bench::GenerateDescriptor(kt4bench::Variables(10)), "bench");
  codeBin = sandbox / "rootA\\bench\\code\\bin";
  kt4bench::MakeToolProductLine(sandbox, codeBin, kTools);
  return installation;
}

// A link holds the times of the folders on the way to its target, and the shell's first listing
// of a folder changed since it was last read moves its access time (relatime): the folders on the
// way to the tools are listed once before any link is made, so that the first link and its raw
// rewrite hold the same times.
void ListFoldersUpFrom(const std::string& folder) {
  for (std::wstring at = Wide(folder);;) {
    WIN32_FIND_DATAW found;
    const HANDLE list = ::FindFirstFileW((at + L"\\*").c_str(), &found);
    if (list != INVALID_HANDLE_VALUE) {
      while (::FindNextFileW(list, &found)) {
      }
      ::FindClose(list);
    }
    const size_t cut = at.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut < 3) break;
    at.resize(cut);
  }
}

int MakeShortcuts(const std::string& installation) {
  VELUnicodeString env("BENCH"), path(installation.c_str()), storage("C:\\storage"),
      option("tools"), os("bench"), kenex;
  return VELInitEnvUser(env, path, storage, option, os, kenex, VELUnicodeString("BENCH"), 0, 0, 0,
                        0);
}

// As envadm create -tools runs it: under a record of changes.
int MakeShortcutsRecorded(const std::string& installation) {
  VELChangeRecord record(VELChangeRecord::Apply);
  record.Start();
  const int result = MakeShortcuts(installation);
  record.Stop();
  return result;
}

std::wstring ToolsFolder() {
  wchar_t programs[MAX_PATH + 1] = {};
  if (::SHGetFolderPathW(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, programs) !=
      S_OK)
    Fail("no all-users programs folder");
  return std::wstring(programs) + L"\\Bench Suite\\Tools";
}

std::vector<std::wstring> LinkFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW((folder + L"\\*.lnk").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return files;
  do {
    files.push_back(folder + L"\\" + data.cFileName);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  std::sort(files.begin(), files.end());
  return files;
}

// The Tools folder emptied, itself and the folders above it kept.
void EmptyToolsFolder(const std::wstring& folder) {
  for (const std::wstring& file : LinkFiles(folder)) ::DeleteFileW(file.c_str());
}

// Every link of the folder, with its fields as the shell reads them.
std::vector<Link> ReadLinks(const std::wstring& folder) {
  std::vector<Link> links;
  Ref<IShellLinkW> link;
  Ref<IPersistFile> persist;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.Put()))) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persist.Put()))))
    Fail("no shell link object");
  std::vector<wchar_t> buffer(32768);
  for (const std::wstring& file : LinkFiles(folder)) {
    Link l;
    l.file = file;
    l.bytes = kt4bench::ReadFile(Narrow(file));
    if (FAILED(persist->Load(file.c_str(), STGM_READ))) Fail("cannot load " + Narrow(file));
    buffer[0] = 0;
    link->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr, SLGP_RAWPATH);
    l.target = buffer.data();
    buffer[0] = 0;
    link->GetArguments(buffer.data(), static_cast<int>(buffer.size()));
    l.arguments = buffer.data();
    buffer[0] = 0;
    link->GetIconLocation(buffer.data(), static_cast<int>(buffer.size()), &l.iconIndex);
    l.icon = buffer.data();
    links.push_back(std::move(l));
  }
  return links;
}

// The time of each step of the raw links, summed over a run.
struct RawSteps {
  double create = 0, setters = 0, save = 0, release = 0;
};

double Since(LARGE_INTEGER start) {
  static const double frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / frequency;
}

LARGE_INTEGER Now() {
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now;
}

// The links made raw, one object each, COM started for the run as the library starts it.
void WriteRaw(const std::vector<Link>& links, RawSteps* steps = nullptr) {
  const HRESULT com = ::CoInitialize(nullptr);
  if (FAILED(com)) Fail("CoInitialize failed");
  for (const Link& l : links) {
    LARGE_INTEGER t = Now();
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))) ||
        FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))))
      Fail("no shell link object");
    if (steps) {
      steps->create += Since(t);
      t = Now();
    }
    link->SetPath(l.target.c_str());
    if (!l.arguments.empty()) link->SetArguments(l.arguments.c_str());
    if (!l.icon.empty()) link->SetIconLocation(l.icon.c_str(), l.iconIndex);
    link->SetShowCmd(SW_HIDE);
    if (steps) {
      steps->setters += Since(t);
      t = Now();
    }
    if (FAILED(persist->Save(l.file.c_str(), TRUE))) Fail("Save failed for " + Narrow(l.file));
    if (steps) {
      steps->save += Since(t);
      t = Now();
    }
    persist->Release();
    link->Release();
    if (steps) steps->release += Since(t);
  }
  ::CoUninitialize();
}

// Whether the folder holds the links with the bytes given.
size_t SameBytes(const std::vector<Link>& links) {
  size_t same = 0;
  for (const Link& l : links) same += kt4bench::ReadFile(Narrow(l.file)) == l.bytes;
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  kt4bench::Sandbox sandbox;
  ::SetEnvironmentVariableW(L"VELOS", L"bench");
  std::string codeBin;
  const std::string installation = MakeToolInstallation(sandbox, codeBin);
  const std::wstring folder = ToolsFolder();
  ListFoldersUpFrom(codeBin);

  if (MakeShortcuts(installation) != 0) Fail("VELInitEnvUser failed");
  if (FAILED(::CoInitialize(nullptr))) Fail("CoInitialize failed");
  const std::vector<Link> links = ReadLinks(folder);
  ::CoUninitialize();
  if (links.size() != kTools) Fail("not every tool got its shortcut");
  // The raw links must be the library's, byte for byte, or the comparison is not of the same work.
  WriteRaw(links);
  const size_t same = SameBytes(links);

  std::printf("Tool shortcuts, Windows backend: %d tools, a quarter through the launcher (%lu "
              "processors); the raw links are the library's byte for byte: %s\n\n",
              kTools, kt4bench::Processors(),
              same == links.size() ? "yes" : "NO");
  if (same != links.size()) {
    std::printf("  (%zu of the %zu raw links differ from the library's:", links.size() - same,
                links.size());
    for (const Link& l : links)
      if (kt4bench::ReadFile(Narrow(l.file)) != l.bytes)
        std::printf(" %s", Narrow(l.file.substr(l.file.find_last_of(L'\\') + 1)).c_str());
    std::printf(")\n\n");
  }

  const auto empty = [&] { EmptyToolsFolder(folder); };
  const auto keep = [] {};
  // The raw links into the empty folder, step by step (the clock read around each step costs
  // well under a thousandth of a link).
  std::vector<RawSteps> raw;
  std::printf("In process, 1,000 links:\n");
  std::vector<Side> sides = {
      {"VELInitEnvUser -tools, empty folder", empty,
       [&] {
         if (MakeShortcuts(installation) != 0) Fail("VELInitEnvUser failed");
       },
       {}},
      {"the same under a record of changes (as envadm create)", empty,
       [&] {
         if (MakeShortcutsRecorded(installation) != 0) Fail("VELInitEnvUser failed");
       },
       {}},
      {"raw IShellLinkW + IPersistFile::Save, empty folder", empty,
       [&] {
         RawSteps steps;
         WriteRaw(links, &steps);
         raw.push_back(steps);
       },
       {}},
      {"VELInitEnvUser -tools, over the links of the run before", keep,
       [&] {
         if (MakeShortcuts(installation) != 0) Fail("VELInitEnvUser failed");
       },
       {}},
      {"raw, over the links of the run before", keep, [&] { WriteRaw(links); }, {}},
  };
  Compare(sides, repetitions, kWidth);
  PrintRatio("VELInitEnvUser, 1,000 tool shortcuts / raw IShellLinkW", sides[0], sides[2], 1.2,
             kWidth);
  PrintRatio("the same under a record of changes / raw IShellLinkW", sides[1], sides[2], 1.2,
             kWidth);
  PrintRatio("VELInitEnvUser, 1,000 tool shortcuts, overwrite / raw", sides[3], sides[4], 1.2,
             kWidth);
  if (SameBytes(links) != links.size()) std::printf("  (the links differ from the first run's)\n");

  // The steps, each 1,000 times, with COM started (but for COM's own start); the raw ones are
  // those of the raw links above.
  std::printf("\nThe steps, each 1,000 times (ms, medians of %d runs):\n", repetitions);
  std::vector<double> comStart, lookups, search, readBack, fileRead;
  const std::string launcherPaths = codeBin;
  for (int r = 0; r < repetitions; ++r) {
    LARGE_INTEGER t = Now();
    for (int i = 0; i < kTools; ++i) {
      if (FAILED(::CoInitialize(nullptr))) Fail("CoInitialize failed");
      ::CoUninitialize();
    }
    comStart.push_back(Since(t));

    if (FAILED(::CoInitialize(nullptr))) Fail("CoInitialize failed");
    t = Now();
    for (int i = 0; i < kTools; ++i) {
      VELUnicodeString programs, desktop;
      int error = 0;
      if (VELSHGetFolderPathW(nullptr, VEL_CSIDL_COMMON_PROGRAMS, nullptr, 0, programs, error) !=
              0 ||
          VELSHGetFolderPathW(nullptr, VEL_CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, 0, desktop,
                              error) != 0)
        Fail("shell folder lookup failed");
    }
    lookups.push_back(Since(t));

    t = Now();
    for (int i = 0; i < kTools; ++i)
      if (!VELFindPath("VELSTART.EXE", launcherPaths.c_str())) Fail("VELFindPath failed");
    search.push_back(Since(t));

    {
      Ref<IShellLinkW> link;
      if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IShellLinkW, reinterpret_cast<void**>(link.Put()))))
        Fail("no shell link object");
      std::wstring back(32768, L'\0'), full(32768, L'\0');
      t = Now();
      for (const Link& l : links) {
        link->SetPath(l.target.c_str());
        link->GetPath(back.data(), 32768, nullptr, SLGP_RAWPATH);
        ::GetFullPathNameW(l.target.c_str(), 32768, full.data(), nullptr);
      }
      readBack.push_back(Since(t));
    }
    ::CoUninitialize();

    t = Now();
    for (const Link& l : links) {
      VELShellLinkInfo info;
      const std::string path = Narrow(l.file);
      kt4bench::ReadFile(path);  // what the file held before the save
      if (VELReadShellLink(path.c_str(), info) != 0) Fail("cannot read back " + path);
    }
    fileRead.push_back(Since(t));
  }
  auto medianOf = [&](double RawSteps::*field) {
    std::vector<double> v;
    for (const RawSteps& s : raw) v.push_back(s.*field);
    return Median(v);
  };
  const double create = medianOf(&RawSteps::create), setters = medianOf(&RawSteps::setters),
               save = medianOf(&RawSteps::save), release = medianOf(&RawSteps::release);
  auto step = [](const char* label, double ms) {
    std::printf("  %-*s %9.2f\n", kWidth, label, ms);
  };
  step("CoInitialize + CoUninitialize (once per run in the library)", Median(comStart));
  step("two shell-folder lookups (VELSHGetFolderPathW)", Median(lookups));
  step("file search of the launcher (VELFindPath)", Median(search));
  step("raw: CoCreateInstance + QueryInterface", create);
  step("raw: SetPath, SetArguments, SetIconLocation, SetShowCmd", setters);
  step("raw: IPersistFile::Save", save);
  step("raw: Release of both interfaces", release);
  step("SetPath with its read-back (GetPath, GetFullPathNameW)", Median(readBack));
  step("a record's read-back: file read before, read and parsed after", Median(fileRead));
  const double rawTotal = create + setters + save + release;
  if (rawTotal > 0) PrintRatio("Save's share of the raw links", save / rawTotal, 0, kWidth);

  // Whole processes: envadm create of a small descriptor with and without -tools, both into an
  // empty Tools folder and a fresh environment.
  const std::wstring envadm = L"\"" + ProgramFolder() + L"envadm.exe\"";
  const std::wstring createLine = envadm + L" create -e BENCHT -p \"" + Wide(installation) +
                                  L"\" -d C:\\storage -desktop no -menu no -cs BENCH";
  const auto fresh = [&] {
    DeleteTree(kProcessKey);
    EmptyToolsFolder(folder);
  };
  std::printf("\nWhole processes:\n");
  std::vector<Side> processes = {
      {"envadm create -tools", fresh,
       [&] {
         if (RunProcess(createLine + L" -tools") != 0) Fail("envadm create -tools failed");
       },
       {}},
      {"envadm create (without -tools)", fresh,
       [&] {
         if (RunProcess(createLine) != 0) Fail("envadm create failed");
       },
       {}},
  };
  Compare(processes, repetitions, kWidth);
  const double tools = Median(processes[0].times) - Median(processes[1].times);
  PrintRatio("envadm create -tools, less envadm create / raw IShellLinkW",
             tools / Median(sides[2].times), 0, kWidth);
  fresh();
  DeleteTree(kProcessKey);
  kt4bench::RemoveAll(Narrow(folder.substr(0, folder.size() - 6)));
  return 0;
}
