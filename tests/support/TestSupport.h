// Shared helpers of the test programs: temporary folders, a sandboxed set of settings, files,
// logs and child processes.
#ifndef KT4_TEST_SUPPORT_H
#define KT4_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <KT4INITENV.h>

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
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
std::vector<std::string> ListFiles(const std::string& dir);  // relative paths, recursive, sorted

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
// VELAdmCatalogPath, VELDevelopmentStage, VELEnvName, VELEnvDir and the test seams.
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
};

// Runs a program with the arguments (each passed as one argument, whatever it holds) and gives its
// exit status, its standard output in output when not null.
int Run(const std::string& program, const std::vector<std::string>& args, std::string* output);

}  // namespace kt4test

#endif
