// Shared fixture of the reliability tests: a sandbox, environment names that are removed again
// from both registry scopes (the Windows build works on the real registry), the registry and the
// file tree captured whole so that a test can tell whether anything moved, and the worker
// program run as several processes at once.
#ifndef KT4_RELIABILITY_TEST_H
#define KT4_RELIABILITY_TEST_H

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Places.h"
#include "TestSupport.h"

namespace kt4test {

// Snapshots (TestSupport.h) of everything below a place, by path: the value's data, a file's
// bytes, "<key>" or "<folder>".

// The key with its values and sub-keys, recursively.
inline void DumpKey(VELRootKey root, const std::string& key, Snapshot& out) {
  if (!VELRegistry(root, key.c_str()).IsOpen()) return;
  out[key] = "<key>";
  for (const auto& [name, data] : KeyValues(root, key)) out[key + "\\" + name] = data;
  for (const std::string& sub : SubKeys(root, key)) DumpKey(root, key + "\\" + sub, out);
}

// Both scopes below "Software\MORVANE", where every key of the library lives.
inline Snapshot RegistrySnapshot() {
  Snapshot out;
  for (VELRootKey root : {VEL_HKEY_CURRENT_USER, VEL_HKEY_LOCAL_MACHINE}) {
    Snapshot scope;
    DumpKey(root, "Software\\MORVANE", scope);
    for (auto& [path, data] : scope)
      out[(root == VEL_HKEY_CURRENT_USER ? "HKCU\\" : "HKLM\\") + path] = data;
  }
  return out;
}

// The files and folders below dir with their bytes; paths below a folder in skip are left out.
inline Snapshot TreeSnapshot(const std::string& dir, const std::vector<std::string>& skip = {}) {
  Snapshot out;
  for (const std::string& rel : ListFiles(dir)) {
    bool skipped = false;
    for (const std::string& s : skip) skipped = skipped || rel == s || rel.rfind(s + "/", 0) == 0;
    if (skipped) continue;
    const std::string path = Join(dir, rel);
    std::error_code ec;
    const auto u8 = std::u8string(path.begin(), path.end());
    out[rel] = std::filesystem::is_directory(std::filesystem::path(u8), ec) ? "<folder>"
                                                                            : ReadFile(path);
  }
  return out;
}

inline void RemoveKeyTree(VELRootKey root, const std::string& key) {
  for (const std::string& sub : SubKeys(root, key)) RemoveKeyTree(root, key + "\\" + sub);
  for (const auto& [name, data] : KeyValues(root, key)) {
    const std::string full = key + "\\" + name;
    if (root == VEL_HKEY_LOCAL_MACHINE) {
      MVADMDelEnv(full.c_str(), nullptr);
    } else {
      MVDelEnv(full.c_str());
    }
  }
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

// A program run as a process of its own: its arguments, exit status and output.
struct Process {
  std::vector<std::string> args;
  int status = -1;
  std::string output;
};

// Runs the processes all at once and waits for every one of them.
inline void RunAtOnce(std::vector<Process>& processes, const std::string& program) {
  std::vector<std::thread> threads;
  for (Process& p : processes)
    threads.emplace_back([&p, &program] { p.status = Run(program, p.args, &p.output); });
  for (auto& t : threads) t.join();
}

class ReliabilityTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    saved_ = PrintMessages;
    PrintMessages = 0;
  }
  void TearDown() override {
    // The POSIX stores go with the sandbox; the Windows registry is the system's and is cleaned.
    for (const std::string& env : IsWindows() ? envs_ : std::vector<std::string>()) {
      RemoveKeyTree(VEL_HKEY_CURRENT_USER, EnvKey(env));
      RemoveKeyTree(VEL_HKEY_LOCAL_MACHINE, EnvKey(env));
    }
    PrintMessages = saved_;
    MarkerPending = 1;
    Sandbox::TearDown();
  }

  // A fresh environment name, removed from both scopes after the test.
  std::string NewEnv(const char* prefix = "KT4REL") {
    envs_.push_back(UniqueName(prefix));
    return envs_.back();
  }
  void Forget(const std::string& env) { envs_.push_back(env); }

  static std::string Worker() { return ProgramPath("reliability_worker"); }
  static std::string Os() { return VELAdmMainEnv().GetOS(); }
  static std::string SampleRoots() {
    return ExamplesPath("install/rootA") + ";" + ExamplesPath("install/rootB");
  }

  // Creates an environment of the sample installation in this process.
  static int Create(const std::string& env, const std::string& option = "no",
                    const std::string& storage = "C:\\Storage", int messages = 0) {
    VELUnicodeString name(env.c_str()), paths(SampleRoots().c_str()), dir(storage.c_str()),
        install(option.c_str()), os(Os().c_str()), unused(""), newOption("yes"),
        type("interractif");
    return VELInitEnv(name, paths, dir, install, os, unused, newOption, type, messages);
  }
  static int Remove(const std::string& env, const std::string& option = "no", int messages = 0) {
    VELUnicodeString name(env.c_str()), install(option.c_str()), unused("");
    return VELDelEnv(name, install, unused, messages);
  }
  static Entries Stored(VELRootKey root, const std::string& env) {
    return KeyValues(root, EnvKey(env));
  }

 private:
  std::vector<std::string> envs_;
  int saved_ = 1;
};

}  // namespace kt4test

#endif
