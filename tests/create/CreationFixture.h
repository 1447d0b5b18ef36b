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

// What a creation from the descriptor's bytes must give, worked out from the rules of the format
// alone, without the reader: the text (the first 409,600 bytes, a final line feed dropped, up to
// the first zero byte, UTF-8 or else Windows-1252), its entries one after the other, and the
// names of the variables they make.
struct Outcome {
  enum Kind { kStored, kUndefinedSection, kRefusedName } kind = kStored;
  std::vector<std::u16string> names;  // of the variables, first entries first
};

inline Outcome ExpectedOutcome(std::string bytes) {
  Outcome out;
  if (bytes.size() > 409600) bytes.resize(409600);
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  bytes = bytes.substr(0, bytes.find('\0'));
  const std::u16string text =
      VELIsUtf8(bytes) ? VELUtf8ToUtf16(bytes) : VELWindows1252ToUtf16(bytes);
  const size_t none = std::u16string::npos;
  for (size_t p = 0;;) {
    const size_t equal = text.find(u'=', p);
    if (equal == none) break;
    const size_t open = text.find(u'"', equal);
    if (open == none) break;
    const size_t close = text.find(u'"', open + 1);
    if (close == none) break;
    const std::u16string key = text.substr(p, equal - p);
    const size_t sectionEnd = key.size() > 1 ? key.find(u'\\', 1) : none;
    const std::u16string section = sectionEnd == none ? u"" : key.substr(1, sectionEnd - 1);
    if (sectionEnd == none ||
        (section != u"FileTree" && section != u"Reference Variables" &&
         section != u"Reference_Variables")) {
      out.kind = Outcome::kUndefinedSection;
      return out;
    }
    const std::u16string name = key.substr(key.rfind(u'\\') + 1);
    if (std::find(out.names.begin(), out.names.end(), name) == out.names.end())
      out.names.push_back(name);
    p = close + 1;
    for (size_t i = close + 1; i <= close + 2; ++i)
      if (i < text.size() && (text[i] == u'\n' || text[i] == u'\r')) ++p;
  }
  for (const std::u16string& name : out.names) {
    bool refused = name.empty();
    for (size_t i = 0; i < name.size() && !refused; ++i) {
      const char16_t c = name[i];
      const bool high = c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() &&
                        name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF;
      refused = c < 0x20 || c == 0x7F || c == u'\\' || c == 0xFFFD ||
                (c >= 0xD800 && c <= 0xDFFF && !high);
      if (high) ++i;
    }
    if (refused) out.kind = Outcome::kRefusedName;
  }
  return out;
}

// What a creation of the sample installation (examples/install, rootA;rootB) stores: the
// environment entry and one value for every variable that the descriptor of its first root
// names, as ExpectedOutcome works it out.
inline size_t SampleEntries(const char* descriptor = "FileTreeRegistryDescriptor") {
  VELAdmMainEnv context;
  const std::string file =
      Join(Join(Join(ExamplesPath(std::string("install/rootA/") + context.GetOS()), "reffiles"),
                "registry"),
           descriptor);
  const std::string bytes = ReadFile(file);
  EXPECT_FALSE(bytes.empty()) << file;
  const Outcome outcome = ExpectedOutcome(bytes);
  EXPECT_EQ(outcome.kind, Outcome::kStored) << file;
  return outcome.names.size() + 1;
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
