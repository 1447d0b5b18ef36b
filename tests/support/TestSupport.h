// Shared helpers of the test programs: temporary folders, a sandboxed set of settings, files,
// logs and child processes.
#ifndef KT4_TEST_SUPPORT_H
#define KT4_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <KT4INITENV.h>
#include <VELTestHooks.h>

namespace kt4test {

bool IsWindows();
// A path of the source tree, usable by the program under test (on Windows through drive Z:).
std::string SourcePath(const std::string& relative);
std::string ExamplesPath(const std::string& relative);
// A program of the build (".exe" added on Windows).
std::string ProgramPath(const std::string& name);
// The path joined with the platform's separator.
std::string Join(const std::string& a, const std::string& b);

std::string ReadFile(const std::string& path);
// The kept text of a record (VELChangeRecord::ForEachKeptLine) as one string.
std::string KeptText(const VELChangeRecord& record);
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
std::vector<std::string> ListFiles(const std::string& dir);  // relative paths, recursive, sorted

// The seed of a test's random choices: KT4_TEST_SEED when it is set (to replay a run), else a
// fresh one. The seed goes to the test's output and its XML report, so that a failure can be
// run again with the same choices.
unsigned TestSeed();
// The rounds of a loop of kills: KT4_KILL_ROUNDS when it is set (more, by hand), else the
// default.
int KillRounds(int defaultRounds);

// Sets or (null) removes a setting for the process; the old value comes back on destruction.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const char* value);
  ~ScopedSetting();
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// Puts the shell folders of one scope (all users' when allUsers, else the current user's) below
// root for the life of the object, as the POSIX backend has them: root/Start Menu/Programs and
// root/Desktop. POSIX sets VELUserRoot or VELMachineRoot; Windows points the scope's entries of
// "User Shell Folders" in the registry there (under Wine the test prefix's own), as plain
// strings, and puts the old entries back on destruction. Neither makes a folder.
class ShellFoldersBelow {
 public:
  ShellFoldersBelow(bool allUsers, const std::string& root);
  ~ShellFoldersBelow();
  ShellFoldersBelow(const ShellFoldersBelow&) = delete;
  ShellFoldersBelow& operator=(const ShellFoldersBelow&) = delete;

 private:
  struct Saved {
    std::string name;
    bool had = false;
    unsigned long type = 0;
    std::string data;  // the entry's bytes
  };
  std::unique_ptr<ScopedSetting> setting_;
  bool allUsers_ = false;
  std::vector<Saved> saved_;
};

// A temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& relative) const { return Join(path_, relative); }

 private:
  std::string path_;
};

// A fixture that points every setting of the library into a fresh temporary folder: VELUserRoot,
// VELMachineRoot, VELLogPath, VELProductLines (the sample installation's file), and clears
// VELAdmCatalogPath, VELDevelopmentStage, VELEnvName, VELEnvDir and the test seams. On Windows
// the registry and the shell folders are the system's (under Wine the test prefix's, shared by
// every case that runs there after this one): what the case adds to the four shell folders, and
// "Software\MORVANE" of both scopes when it was not there before, go again after it.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string UserRoot() const { return Join(dir_->Path(), "user"); }
  std::string MachineRoot() const { return Join(dir_->Path(), "machine"); }
  std::string LogDir() const { return Join(dir_->Path(), "log"); }
  std::string Work(const std::string& relative) const { return Join(dir_->Path(), relative); }
  // The whole text of <VELLogPath>/<name>.log, empty when there is none.
  std::string Log(const std::string& name) const;

 private:
  std::unique_ptr<TempDir> dir_;
  std::vector<std::unique_ptr<ScopedSetting>> settings_;
  std::vector<std::pair<std::string, std::vector<std::string>>> shellFolders_;  // Windows
  bool morvane_[2] = {true, true};  // Windows: HKCU, HKLM "Software\MORVANE" was there
};

// What one log entry of the text leaves in the log: the text, and a line feed unless it ends in
// one.
inline std::string Entry(const std::string& text) {
  return !text.empty() && text.back() == '\n' ? text : text + "\n";
}

// The reason the core names for a registry change that the store refused to a user who is no
// administrator: on POSIX the machine store's own words, on Windows the key and the system's
// text for "access denied" with its code (in the system's language).
std::string RefusedRegistryChange(const std::string& machineRoot, const std::string& verb,
                                  const std::string& key);

// Runs a program with the arguments (each passed as one argument, whatever it holds) and gives its
// exit status, its standard output in output when not null, and its standard error in errors when
// not null (else it goes where this process's goes).
int Run(const std::string& program, const std::vector<std::string>& args, std::string* output,
        std::string* errors = nullptr);
#ifdef _WIN32
// Runs the program with a console of its own that has no window (CREATE_NO_WINDOW), its standard
// handles that console's, and gives its exit status (-1 when it could not be started).
int RunInOwnConsole(const std::string& program, const std::vector<std::string>& args);
#endif
// POSIX: runs the program as Run does, as user and group 65534 (no administrator). Gives -1 on
// Windows, where a test process cannot start a program without the rights it has itself.
int RunUnprivileged(const std::string& program, const std::vector<std::string>& args,
                    std::string* output);

// A process of the test program reliability_worker (a tool that runs one of the library's
// operations; its arguments are the worker's), started without waiting for it; its output is
// dropped. Waited for on destruction.
class WorkerProcess {
 public:
  explicit WorkerProcess(const std::vector<std::string>& args);
  ~WorkerProcess() { Wait(nullptr); }
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Kills the process at once: SIGKILL, or TerminateProcess on Windows.
  void Kill();
  // Waits for the process; true when the kill ended it, false when it had exited first (its
  // status then goes to exitStatus, else -1).
  bool Wait(int* exitStatus);

 private:
  void* process_ = nullptr;  // Windows: the process handle
  int pid_ = -1;             // POSIX
};

#ifndef _WIN32
// The user and group of the tests that need someone who is no administrator.
constexpr unsigned kSpareUser = 65534;
// In a child process: gives up every right for those of kSpareUser (user and group), so that
// permissions count even where the tests run as root. False when that could not be done.
bool BecomeSpareUser();

// Runs body in a forked child: its exit status, or 128 and the signal when it died. With seconds,
// the child is stopped by SIGALRM after that long, so that a call that waits for ever fails the
// test instead of hanging it.
int RunInChild(const std::function<int()>& body, unsigned seconds = 0);

// A named pipe with a process that writes text into it for every reader that comes, as a file
// would read; the writer is stopped on destruction.
class PipeWithText {
 public:
  PipeWithText(const std::string& path, const std::string& text);
  ~PipeWithText();
  PipeWithText(const PipeWithText&) = delete;
  PipeWithText& operator=(const PipeWithText&) = delete;

 private:
  int pid_ = -1;
};
#endif

// What a test saw of the places a run may change, by path: the bytes of each file or value, or a
// mark of a folder or key.
using Snapshot = std::map<std::string, std::string>;

// What differs between two snapshots, one line a path, for the failure message.
inline std::string Difference(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [path, data] : after) {
    auto it = before.find(path);
    if (it == before.end()) out += "  added " + path + "\n";
    else if (it->second != data) out += "  changed " + path + "\n";
  }
  for (const auto& [path, data] : before)
    if (!after.count(path)) out += "  removed " + path + "\n";
  return out;
}

}  // namespace kt4test

#endif
