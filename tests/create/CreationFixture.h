// Shared fixture of the environment-creation tests: a sandbox, unique environment names that are
// removed again from both registry scopes (the Windows build works on the real registry), the
// registry content of an environment read back through the core, and captured output.
#ifndef KT4_CREATION_FIXTURE_H
#define KT4_CREATION_FIXTURE_H

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Places.h"
#include "TestSupport.h"

namespace kt4test {

// The POSIX store enumerates a key's values in the order they were first stored, and the tests
// check that order there; the registry of Windows has an order of its own (Wine's is by name),
// so there both sides of a comparison are put in one order first.
inline Entries Comparable(Entries entries) {
  if (IsWindows()) std::sort(entries.begin(), entries.end());
  return entries;
}


// Removes a key with its values and sub-keys, through the core. A key without sub-keys goes
// with its values in one call (one store transaction however many values it holds).
inline void RemoveKeyTree(VELRootKey root, const std::string& key) {
  for (const std::string& sub : SubKeys(root, key)) RemoveKeyTree(root, key + "\\" + sub);
  if (root == VEL_HKEY_LOCAL_MACHINE) {
    MVADMClrEnv(key.c_str(), nullptr);
  } else {
    MVClrEnv(key.c_str());
  }
}

inline std::string UniqueName(const char* prefix) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::string(prefix) + std::to_string(random() % 1000000000ULL);
}

class CreationTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    saved_ = PrintMessages;
  }
  void TearDown() override {
    if (capturing_) ::testing::internal::GetCapturedStdout();
    for (const std::string& env : envs_) {
      RemoveKeyTree(VEL_HKEY_CURRENT_USER, EnvKey(env));
      RemoveKeyTree(VEL_HKEY_LOCAL_MACHINE, EnvKey(env));
    }
    for (const std::string& key : keys_) {
      RemoveKeyTree(VEL_HKEY_CURRENT_USER, key);
      RemoveKeyTree(VEL_HKEY_LOCAL_MACHINE, key);
    }
    PrintMessages = saved_;
    MarkerPending = 1;
    Sandbox::TearDown();
  }

  // A fresh environment name, removed from both scopes after the test.
  std::string NewEnv() {
    envs_.push_back(UniqueName("KT4TEST"));
    return envs_.back();
  }
  // Any other key the test may have made, removed after the test.
  void Forget(const std::string& key) { keys_.push_back(key); }

  Entries Stored(VELRootKey root, const std::string& env) const { return KeyValues(root, EnvKey(env)); }
  const char* UserValue(const std::string& env, const std::string& name) const {
    return MVGetEnv((EnvKey(env) + "\\" + name).c_str());
  }
  const char* MachineValue(const std::string& env, const std::string& name) const {
    return MVADMGetEnv((EnvKey(env) + "\\" + name).c_str(), nullptr);
  }

  // An installation folder holding one descriptor file below reffiles\registry (and below the
  // OS folder when one is given).
  std::string Installation(const std::string& name, const std::string& file,
                           const std::string& content, const std::string& os = "") {
    std::string root = Work(name);
    std::string dir = os.empty() ? root : Join(root, os);
    WriteFile(Join(Join(Join(dir, "reffiles"), "registry"), file), content);
    return root;
  }

  void Capture() {
    ::testing::internal::CaptureStdout();
    capturing_ = true;
  }
  std::string Captured() {
    capturing_ = false;
    return ::testing::internal::GetCapturedStdout();
  }
  // The current log file of the library (whatever its name is at this point of the process).
  std::string CurrentLog() const { return ReadFile(VELSysLog::GetLogFilePath().ConvertToChar()); }

 private:
  std::vector<std::string> envs_, keys_;
  int saved_ = 1;
  bool capturing_ = false;
};

}  // namespace kt4test

#endif
