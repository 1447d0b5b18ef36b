// The fixture of the envadm tests: the tool run as a process in a sandbox, the sample installation,
// environment names of their own, and what a run left in the registry and the shell folders.
// Under Wine the registry and the shell folders are the prefix's own, shared by every test: the
// fixture removes the environments it named and whatever a test added to the shell folders.
#ifndef KT4_TEST_ENVADM_TEST_H
#define KT4_TEST_ENVADM_TEST_H

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace kt4test {

inline const char* const kEnvadmVariablesKey = "Software\\MORVANE\\VELVariables";
// Where envadm keeps the manifests of the environments it made.
inline const char* const kEnvadmManifestsKey = "Software\\MORVANE\\VELManifests";

// A registry key's values, in the order the core enumerates them.
using RegValues = std::vector<std::pair<std::string, std::string>>;

inline std::filesystem::path EnvadmFsPath(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

class EnvAdmTest : public Sandbox {
 protected:
  struct Result {
    int status = -1;
    std::string out;  // the standard output, line ends made "\n"
    std::string err;  // the standard error, line ends made "\n"
  };

  void SetUp() override {
    Sandbox::SetUp();
    for (int id : {VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY, VEL_CSIDL_COMMON_PROGRAMS,
                   VEL_CSIDL_COMMON_DESKTOPDIRECTORY}) {
      const std::string folder = Folder(id);
      if (!folder.empty()) before_[folder] = Tree(folder);
    }
  }

  void TearDown() override {
    for (const std::string& env : envs_) {
      for (VELRootKey root : {VEL_HKEY_CURRENT_USER, VEL_HKEY_LOCAL_MACHINE}) {
        RemoveKey(root, EnvKey(env));
        RemoveKey(root, ManifestKey(env));
      }
    }
    MVClrEnv(kEnvadmManifestsKey);
    MVADMClrEnv(kEnvadmManifestsKey, nullptr);
    // What a test added to the shell folders, deepest first.
    for (const auto& [folder, names] : before_) {
      const std::set<std::string> now = Tree(folder);
      for (auto it = now.rbegin(); it != now.rend(); ++it) {
        if (names.count(*it)) continue;
        std::error_code ec;
        std::filesystem::remove(EnvadmFsPath(Join(folder, *it)), ec);
      }
    }
    Sandbox::TearDown();
  }

  static Result Envadm(const std::vector<std::string>& args) {
    Result r;
    r.status = kt4test::Run(ProgramPath("envadm"), args, &r.out, &r.err);
    for (std::string* text : {&r.out, &r.err}) {
      std::string clean;
      for (char c : *text)
        if (c != '\r') clean.push_back(c);
      *text = clean;
    }
    KeepDocument(args, r);
    return r;
  }
  // The folder where the runs with -json keep their standard output, which the ctest entry
  // envadm-documents checks against the schema of the documents once the tests are done.
  static std::string DocumentsFolder() {
    std::string dir = KT4_BINARY_DIR "/tests/envadm-documents";
    if (IsWindows() && dir[0] == '/') dir = "Z:" + dir;
    return dir;
  }
  // The standard output as it came, bytes unchanged (export).
  static Result EnvadmRaw(const std::vector<std::string>& args) {
    Result r;
    r.status = kt4test::Run(ProgramPath("envadm"), args, &r.out);
    return r;
  }

  // An environment name of this test, removed again in both scopes at the end. With a product
  // line, a name of three parts (PRDX.R<n>.SP3) whose display name is "PRDX R<n>".
  // With a suffix, a name that ends in it ("_x" gives a display name with a blank).
  std::string NewEnv(const char* productLine = nullptr, const char* suffix = "") {
    static std::mt19937_64 random{std::random_device{}()};
    const std::string n = std::to_string(random() % 1000000000ULL);
    const std::string env =
        (productLine ? std::string(productLine) + ".R" + n + ".SP3" : "EnvAdm" + n) + suffix;
    envs_.push_back(env);
    return env;
  }

  static std::string SampleInstall() {
    return ExamplesPath("install/rootA") + ";" + ExamplesPath("install/rootB");
  }
  static std::string Os() { return IsWindows() ? "win64" : "linux64"; }

  static std::string Folder(int id) {
    VELUnicodeString path;
    int error = 0;
    if (VELSHGetFolderPathW(nullptr, id, nullptr, 0, path, error) != 0) return std::string();
    return path.ToUtf8();
  }
  static std::string Programs(bool allUsers) {
    return Folder(allUsers ? VEL_CSIDL_COMMON_PROGRAMS : VEL_CSIDL_PROGRAMS);
  }
  static std::string Desktop(bool allUsers) {
    return Folder(allUsers ? VEL_CSIDL_COMMON_DESKTOPDIRECTORY : VEL_CSIDL_DESKTOPDIRECTORY);
  }
  static std::string Path(std::string folder, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) folder = Join(folder, part);
    return folder;
  }

  static std::string EnvKey(const std::string& env) {
    return std::string(kEnvadmVariablesKey) + "\\" + env;
  }
  static std::string ManifestKey(const std::string& env) {
    return std::string(kEnvadmManifestsKey) + "\\" + env;
  }
  static RegValues Values(VELRootKey root, const std::string& env) {
    RegValues out;
    VELRegistry key(root, EnvKey(env).c_str());
    std::vector<char> name(4096), data(1 << 20);
    while (key.Enum(name.data(), static_cast<int>(name.size()), data.data(),
                    static_cast<int>(data.size()), 0))
      out.emplace_back(name.data(), data.data());
    return out;
  }
  static bool Exists(VELRootKey root, const std::string& env) {
    VELRegistry key(root, EnvKey(env).c_str());
    return key.IsOpen() != 0;
  }
  static std::vector<std::string> Environments(VELRootKey root) {
    std::vector<std::string> out;
    VELRegistry key(root, kEnvadmVariablesKey);
    char name[1024];
    while (key.EnumKey(name, sizeof name)) out.emplace_back(name);
    return out;
  }

  // Everything below the four shell folders (relative paths), and the environments of both
  // scopes: what a run that must change nothing has to leave as it was.
  std::map<std::string, std::set<std::string>> State() const {
    std::map<std::string, std::set<std::string>> state;
    for (const auto& entry : before_) state[entry.first] = Tree(entry.first);
    for (const std::string& env : Environments(VEL_HKEY_CURRENT_USER)) state["HKCU"].insert(env);
    for (const std::string& env : Environments(VEL_HKEY_LOCAL_MACHINE)) state["HKLM"].insert(env);
    return state;
  }

  // Everything an environment can leave behind, with its bytes: both registry scopes below
  // "Software\MORVANE" (and whether "Software" and "Software\MORVANE" exist), every folder and
  // file below the four shell folders.
  Snapshot Everything() const {
    Snapshot s;
    for (VELRootKey root : {VEL_HKEY_CURRENT_USER, VEL_HKEY_LOCAL_MACHINE}) {
      const std::string tag = root == VEL_HKEY_CURRENT_USER ? "HKCU\\" : "HKLM\\";
      for (const char* key : {"Software", "Software\\MORVANE"})
        s[tag + key] = VELRegistry(root, key).IsOpen() ? "<key>" : "<none>";
      DumpKey(root, "Software\\MORVANE", tag, s);
    }
    for (const auto& entry : before_) {
      for (const std::string& name : Tree(entry.first)) {
        const std::string path = Join(entry.first, name);
        std::error_code ec;
        const bool folder = std::filesystem::is_directory(EnvadmFsPath(path), ec);
        s[path] = folder ? "<folder>" : ReadFile(path);
      }
    }
    return s;
  }
  // The JSON document of a run with -json (its standard output).
  static nlohmann::json Document(const Result& r) {
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  // Writes the shortcut file anew with other arguments, as someone editing it would.
  static void EditArguments(const std::string& path, const std::string& arguments) {
    VELLinkFields fields;
    ASSERT_EQ(VELReadLinkFields(path.c_str(), fields), 0) << path;
    ASSERT_EQ(VELCoInitialize(nullptr), VEL_S_OK);
    IVELShellLink* link = nullptr;
    ASSERT_EQ(VELCoCreateShellLink(&link), VEL_S_OK);
    IVELPersistFile* persist = nullptr;
    ASSERT_EQ(link->QueryPersistFile(&persist), VEL_S_OK);
    link->SetPath(VELUnicodeString(fields.target.c_str()).ConvertToUCChar());
    link->SetArguments(VELUnicodeString(arguments.c_str()).ConvertToUCChar());
    link->SetIconLocation(VELUnicodeString(fields.iconLocation.c_str()).ConvertToUCChar(), 0);
    EXPECT_EQ(persist->Save(VELUnicodeString(path.c_str()).ConvertToUCChar(), 1), VEL_S_OK);
    persist->Release();
    link->Release();
    VELCoUninitialize();
  }

  // Creating for all users (-a global, -tools) needs an administrator.
  static bool Administrator() { return VELAdmMainEnv().IsSystemAdmin() != 0; }

  // An installation root of this test with the sample's executables and the given descriptor
  // (none when descriptor is null).
  std::string MakeInstall(const std::string& name, const char* descriptor, bool executables) {
    const std::string root = Work(name);
    MakeDirs(Join(root, Os()));
    if (descriptor)
      WriteFile(Path(root, {Os(), "reffiles", "registry", "FileTreeRegistryDescriptor"}),
                descriptor);
    if (executables) {
      for (const char* exe : {"PRDXLOAD.EXE", "VELSTART.EXE", "PRDXEDIT.EXE"})
        WriteFile(Path(root, {Os(), "code", "bin", exe}), "MZ");
    }
    return root;
  }

  // Keeps the standard output of a run with -json that printed a document, and of every one that
  // succeeded (which must have printed one, and nothing else), named after the test.
  static void KeepDocument(const std::vector<std::string>& args, const Result& r) {
    if (std::find(args.begin(), args.end(), "-json") == args.end()) return;
    if (r.status != 0 && (r.out.empty() || r.out[0] != '{')) return;
    static int kept = 0;
    std::string name = "run";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
      name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '-';
    std::error_code ec;
    std::filesystem::create_directories(EnvadmFsPath(DocumentsFolder()), ec);
    const std::string file = Join(DocumentsFolder(), name + "-" + std::to_string(++kept) + ".json");
    std::ofstream out(EnvadmFsPath(file), std::ios::binary | std::ios::trunc);
    out << r.out;
    EXPECT_TRUE(out.good()) << "the document could not be kept in " << file;
  }

  static std::set<std::string> Tree(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    const std::filesystem::path base = EnvadmFsPath(folder);
    for (auto it = std::filesystem::recursive_directory_iterator(base, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::u8string rel = std::filesystem::relative(it->path(), base, ec).u8string();
      names.insert(std::string(rel.begin(), rel.end()));
    }
    return names;
  }

  static void DumpKey(VELRootKey root, const std::string& key, const std::string& tag,
                      Snapshot& out) {
    VELRegistry registry(root, key.c_str());
    if (!registry.IsOpen()) return;
    out[tag + key] = "<key>";
    std::vector<char> name(4096), data(1 << 20);
    while (registry.Enum(name.data(), static_cast<int>(name.size()), data.data(),
                         static_cast<int>(data.size()), 0))
      out[tag + key + "\\" + name.data()] = data.data();
    std::vector<std::string> subKeys;
    char sub[1024];
    while (registry.EnumKey(sub, sizeof sub)) subKeys.emplace_back(sub);
    for (const std::string& k : subKeys) DumpKey(root, key + "\\" + k, tag, out);
  }

 private:
  static void RemoveKey(VELRootKey root, const std::string& key) {
    const bool admin = root == VEL_HKEY_LOCAL_MACHINE;
    VELRegistry registry(root, key.c_str());
    std::vector<std::string> names;
    std::vector<char> name(4096), data(1 << 20);
    while (registry.Enum(name.data(), static_cast<int>(name.size()), data.data(),
                         static_cast<int>(data.size()), 0))
      names.emplace_back(name.data());
    for (const std::string& n : names) {
      const std::string full = key + "\\" + n;
      if (admin) {
        MVADMDelEnv(full.c_str(), nullptr);
      } else {
        MVDelEnv(full.c_str());
      }
    }
    if (admin) {
      MVADMClrEnv(key.c_str(), nullptr);
      MVADMClrEnv(kEnvadmVariablesKey, nullptr);
    } else {
      MVClrEnv(key.c_str());
      MVClrEnv(kEnvadmVariablesKey);
    }
  }

  std::vector<std::string> envs_;
  std::map<std::string, std::set<std::string>> before_;
};

// The lines of a text.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The lines of a block of plan's or show's output: those after the heading, up to the next line
// that does not start with a blank.
inline std::vector<std::string> Block(const std::string& out, const std::string& heading) {
  std::vector<std::string> block;
  bool in = false;
  for (const std::string& line : Lines(out)) {
    if (in && (line.empty() || line[0] != ' ')) break;
    if (in) block.push_back(line);
    if (line == heading) in = true;
  }
  return block;
}

}  // namespace kt4test

#endif
