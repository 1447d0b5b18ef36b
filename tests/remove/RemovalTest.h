// The fixture of the removal tests: a sandbox whose environments are removed again from both
// registry scopes and whose additions to the four shell folders are taken away (under Wine the
// registry and the shell folders are the prefix's own, shared by all tests), the registry content
// of a key read back through the core, the shell folders, a product-line file of the test, and the
// standard output of a call.
#ifndef KT4_TEST_REMOVAL_TEST_H
#define KT4_TEST_REMOVAL_TEST_H

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Places.h"
#include "TestSupport.h"

namespace kt4test {

inline std::filesystem::path FsPath(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}


inline bool KeyExists(VELRootKey root, const std::string& key) {
  return VELRegistry(root, key.c_str()).IsOpen() != 0;
}

inline bool Put(VELRootKey root, const std::string& entry, const std::string& value) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMPutEnv(entry.c_str(), value.c_str(), nullptr) != nullptr
                                        : MVPutEnv(entry.c_str(), value.c_str()) != nullptr;
}

inline const char* Get(VELRootKey root, const std::string& entry) {
  return root == VEL_HKEY_LOCAL_MACHINE ? MVADMGetEnv(entry.c_str(), nullptr) : MVGetEnv(entry.c_str());
}

// Removes a key with its values and sub-keys, through the core.
inline void RemoveKeyTree(VELRootKey root, const std::string& key) {
  for (const std::string& sub : SubKeys(root, key)) RemoveKeyTree(root, key + "\\" + sub);
  for (const auto& entry : KeyValues(root, key)) {
    const std::string full = key + "\\" + entry.first;
    if (root == VEL_HKEY_LOCAL_MACHINE)
      MVADMDelEnv(full.c_str(), nullptr);
    else
      MVDelEnv(full.c_str());
  }
  if (root == VEL_HKEY_LOCAL_MACHINE)
    MVADMClrEnv(key.c_str(), nullptr);
  else
    MVClrEnv(key.c_str());
}

inline std::string UniqueName(const char* prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::string(prefix) + std::to_string(random() % 1000000000ULL);
}

// The standard output written while f runs.
template <typename F>
std::string OutputOf(F&& f) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// The same with the development traces on.
template <typename F>
std::string TraceOf(F&& f) {
  VELSetDevelopmentStage(1);
  std::string out = OutputOf(f);
  VELSetDevelopmentStage(-1);
  return out;
}

class RemovalTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    savedPrint_ = PrintMessages;
    for (int id : kFolders) {
      const std::string folder = Folder(id);
      if (folder.empty()) continue;
      std::set<std::string> names;
      std::error_code ec;
      for (auto& e : std::filesystem::directory_iterator(FsPath(folder), ec))
        names.insert(Name(e.path()));
      snapshots_.push_back({folder, names});
    }
  }

  void TearDown() override {
    for (const auto& [folder, names] : snapshots_) {
      std::error_code ec;
      std::vector<std::filesystem::path> added;
      for (auto& e : std::filesystem::directory_iterator(FsPath(folder), ec))
        if (!names.count(Name(e.path()))) added.push_back(e.path());
      for (const auto& p : added) std::filesystem::remove_all(p, ec);
    }
    for (const std::string& env : envs_) {
      RemoveKeyTree(VEL_HKEY_CURRENT_USER, EnvKey(env));
      RemoveKeyTree(VEL_HKEY_LOCAL_MACHINE, EnvKey(env));
    }
    MVClrEnv(kVariablesKey);
    MVADMClrEnv(kVariablesKey, nullptr);
    PrintMessages = savedPrint_;
    MarkerPending = 1;
    productLines_.reset();
    Sandbox::TearDown();
  }

  // A fresh environment name (prefix, digits), removed from both scopes after the test.
  std::string NewEnv(const char* prefix = "KT4DEL") {
    envs_.push_back(UniqueName(prefix));
    return envs_.back();
  }
  // A name the test chose, removed from both scopes after the test.
  std::string Keep(const std::string& env) {
    envs_.push_back(env);
    return env;
  }


  // Every file and folder below the four shell folders, each with its folder's id first.
  static std::vector<std::string> AllShellEntries() {
    std::vector<std::string> out;
    for (int id : kFolders)
      for (const auto& f : ListFiles(Folder(id))) out.push_back(std::to_string(id) + ":" + f);
    return out;
  }

  // A product-line file of the test, made the one the core reads.
  void UseProductLines(const std::string& json) {
    const std::string file = Work("productlines-test.json");
    WriteFile(file, json);
    productLines_ = std::make_unique<ScopedSetting>("VELProductLines", file.c_str());
  }

  // The current log file of the library (whatever its name is at this point of the process).
  static std::string CurrentLog() { return ReadFile(VELSysLog::GetLogFilePath().ConvertToChar()); }

  static constexpr int kFolders[] = {VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY,
                                     VEL_CSIDL_COMMON_PROGRAMS, VEL_CSIDL_COMMON_DESKTOPDIRECTORY};

 private:
  static std::string Name(const std::filesystem::path& p) {
    std::u8string u = p.filename().u8string();
    return std::string(u.begin(), u.end());
  }

  int savedPrint_ = 1;
  std::vector<std::string> envs_;
  std::vector<std::pair<std::string, std::set<std::string>>> snapshots_;
  std::unique_ptr<ScopedSetting> productLines_;
};

}  // namespace kt4test

#endif
