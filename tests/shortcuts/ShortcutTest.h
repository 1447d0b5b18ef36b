// The fixture of the shortcut tests: a sandbox with COM initialised on the test's thread, the four
// shell folders, a check of a shortcut file through both the core's reader and lnkinfo, and small
// installation trees. Under Wine the shell folders are the prefix's own, shared by all tests: the
// fixture removes whatever a test added to them.
#ifndef KT4_TEST_SHORTCUT_TEST_H
#define KT4_TEST_SHORTCUT_TEST_H

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "LnkInfo.h"
#include "Places.h"
#include "TestSupport.h"

namespace kt4test {

inline std::filesystem::path FsPath(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// The arguments of a command line as the C runtime splits them.
inline std::vector<std::string> SplitArguments(const std::string& line) {
  VELListValVELUnicodeString list;
  VELSplitCommandLine(VELUnicodeString(line.c_str()), list, 0);
  std::vector<std::string> out;
  for (int i = 1; i <= list.Size(); ++i) out.push_back(list[i].ConvertToChar());
  return out;
}

// The value that follows option in the split arguments, or "<missing>".
inline std::string ValueAfter(const std::vector<std::string>& args, const std::string& option) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == option) return args[i + 1];
  return "<missing>";
}

class ShortcutTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    comResult_ = VELCoInitialize(nullptr);
    for (int id : {VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY, VEL_CSIDL_COMMON_PROGRAMS,
                   VEL_CSIDL_COMMON_DESKTOPDIRECTORY}) {
      const std::string folder = Folder(id);
      if (folder.empty()) continue;
      std::set<std::string> names;
      std::error_code ec;
      for (auto& e : std::filesystem::directory_iterator(FsPath(folder), ec))
        names.insert(e.path().filename().string());
      snapshots_.push_back({folder, names});
      const auto files = ListFiles(folder);
      existing_.push_back({folder, std::set<std::string>(files.begin(), files.end())});
    }
  }

  void TearDown() override {
    CheckEveryNewShortcut();
    for (const auto& [folder, names] : snapshots_) {
      std::error_code ec;
      std::vector<std::filesystem::path> added;
      for (auto& e : std::filesystem::directory_iterator(FsPath(folder), ec))
        if (!names.count(e.path().filename().string())) added.push_back(e.path());
      for (const auto& p : added) std::filesystem::remove_all(p, ec);
    }
    if (comResult_ == VEL_S_OK || comResult_ == VEL_S_FALSE) VELCoUninitialize();
    Sandbox::TearDown();
  }


  // Every file below the four shell folders (folder-relative paths, with the folder's id first).
  std::vector<std::string> AllShortcutFiles() const {
    std::vector<std::string> out;
    for (int id : {VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY, VEL_CSIDL_COMMON_PROGRAMS,
                   VEL_CSIDL_COMMON_DESKTOPDIRECTORY})
      for (const auto& f : ListFiles(Folder(id))) out.push_back(std::to_string(id) + ":" + f);
    return out;
  }

  // Checks the shortcut file through the core's reader and through lnkinfo: target, arguments
  // (none when empty), icon location with index 0 (none when icon is empty), show command 0, and
  // no working directory, description or hot key.
  static void ExpectShortcut(const std::string& file, const std::string& givenTarget,
                             const std::string& arguments, const std::string& icon) {
    SCOPED_TRACE("shortcut " + file);
    checked_.insert(file);
    const std::string target = ShellLinkTarget(givenTarget);
    VELShellLinkInfo info;
    ASSERT_EQ(VELReadShellLink(file.c_str(), info), 0) << "not a readable shell link";
    EXPECT_EQ(AsPath(info.localBasePath.ConvertToChar()), AsPath(target));
    EXPECT_STREQ(info.arguments.ConvertToChar(), arguments.c_str());
    EXPECT_EQ((info.linkFlags & 0x20) != 0, !arguments.empty()) << "HasArguments";
    EXPECT_STREQ(info.iconLocation.ConvertToChar(), icon.c_str());
    EXPECT_EQ((info.linkFlags & 0x40) != 0, !icon.empty()) << "HasIconLocation";
    EXPECT_EQ(info.iconIndex, 0);
    EXPECT_EQ(info.showCommand, 0);
    EXPECT_EQ(info.linkFlags & 0x14u, 0u) << "a description or working directory is set";
    EXPECT_EQ(info.hotKey, 0);

    const LnkInfoReport report = RunLnkInfo(file);
    ASSERT_TRUE(report.ran) << "lnkinfo could not be run";
    ASSERT_EQ(report.status, 0) << report.output;
    EXPECT_EQ(AsPath(report.Field("Local path")), AsPath(LnkInfoText(target))) << report.output;
    if (arguments.empty())
      EXPECT_FALSE(report.Has("Command line arguments")) << report.output;
    else
      EXPECT_EQ(report.Field("Command line arguments"), arguments) << report.output;
    if (icon.empty())
      EXPECT_FALSE(report.Has("Icon location")) << report.output;
    else
      EXPECT_EQ(report.Field("Icon location"), icon) << report.output;
    EXPECT_EQ(report.Field("Icon index"), "0") << report.output;
    EXPECT_EQ(report.Field("Show Window value"), "0x00000000") << report.output;
    EXPECT_EQ(report.Field("Hot Key value"), "0") << report.output;
    EXPECT_FALSE(report.Has("Working directory")) << report.output;
    EXPECT_FALSE(report.Has("Description")) << report.output;
  }

  // A shortcut's target as a path compares: on Windows without regard to (ASCII) case, as its
  // file names do. The shell stores the target in the spelling it chooses: Wine keeps the one it
  // was given (the launcher as searched for, "velstart.exe"), the shell of Windows may build it
  // from the file system's ("VELSTART.EXE").
  static std::string AsPath(std::string path) {
    if (IsWindows())
      for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return path;
  }

  // The launcher "velstart.exe" in the folder, in the file's own spelling.
  static std::string LauncherIn(const std::string& binDir) { return Join(binDir, "VELSTART.EXE"); }
  // The launcher as the core's file search names it, and so the command line of the shortcut:
  // the file's own spelling on POSIX, the one searched for on Windows, whose file names ignore
  // case.
  static std::string SearchedLauncherIn(const std::string& binDir) {
    return Join(binDir, IsWindows() ? "velstart.exe" : "VELSTART.EXE");
  }

  // The arguments of the shortcut file as the core reads them.
  static std::string ArgumentsOf(const std::string& file) {
    VELShellLinkInfo info;
    if (VELReadShellLink(file.c_str(), info) != 0) return "<unreadable>";
    return info.arguments.ConvertToChar();
  }

  // Empty files below a fresh installation root: each relative path names one file.
  std::string MakeInstall(const std::string& name, std::initializer_list<std::string> files) {
    const std::string root = Work(name);
    MakeDirs(root);
    for (const auto& f : files) WriteFile(Join(root, f), "");
    return root;
  }

  // A product-line file of the test, made the one the core reads.
  void UseProductLines(const std::string& json) {
    const std::string file = Work("productlines-test.json");
    WriteFile(file, json);
    // The setting of an earlier call is restored first, so that the new one is the one kept.
    productLines_.reset();
    productLines_ = std::make_unique<ScopedSetting>("VELProductLines", file.c_str());
  }

  static std::string Os() { return VELAdmMainEnv().GetOS(); }
  // A file of the sample installation: <root>\<OS>\code\<folder>\<file>.
  static std::string SampleFile(const std::string& root, const std::string& folder,
                                const std::string& file) {
    return Path(ExamplesPath("install/" + root), {Os(), "code", folder, file});
  }
  static std::string SampleRoots(bool both) {
    std::string roots = ExamplesPath("install/rootA");
    if (both) roots += ";" + ExamplesPath("install/rootB");
    return roots;
  }

 private:
  // Every shell link that the test left in the shell folders and did not check itself is read
  // back with lnkinfo, which must see what the core's reader sees, with icon index 0, show
  // command 0 and none of what the writer never sets. Files of the test's own (placeholders that
  // are no shell links) are passed over.
  void CheckEveryNewShortcut() {
    for (const auto& [folder, before] : existing_) {
      for (const auto& relative : ListFiles(folder)) {
        if (before.count(relative)) continue;
        std::string file = Join(folder, relative);
        if (IsWindows())
          for (char& c : file)
            if (c == '/') c = '\\';
        if (checked_.count(file) || ReadFile(file).rfind(std::string("L\0\0\0", 4), 0) != 0)
          continue;
        SCOPED_TRACE("shortcut left by the test: " + file);
        VELShellLinkInfo info;
        ASSERT_EQ(VELReadShellLink(file.c_str(), info), 0) << "not a readable shell link";
        EXPECT_EQ(info.iconIndex, 0);
        EXPECT_EQ(info.showCommand, 0);
        EXPECT_EQ(info.linkFlags & 0x14u, 0u) << "a description or working directory is set";
        const LnkInfoReport report = RunLnkInfo(file);
        ASSERT_TRUE(report.ran) << "lnkinfo could not be run";
        ASSERT_EQ(report.status, 0) << report.output;
        EXPECT_EQ(report.Field("Local path"), LnkInfoText(info.localBasePath.ConvertToChar()))
            << report.output;
        EXPECT_EQ(report.Has("Command line arguments"), (info.linkFlags & 0x20) != 0);
        EXPECT_EQ(report.Field("Command line arguments"), info.arguments.ConvertToChar());
        EXPECT_EQ(report.Has("Icon location"), (info.linkFlags & 0x40) != 0);
        EXPECT_EQ(report.Field("Icon location"), info.iconLocation.ConvertToChar());
        EXPECT_EQ(report.Field("Icon index"), "0") << report.output;
        EXPECT_EQ(report.Field("Show Window value"), "0x00000000") << report.output;
        EXPECT_EQ(report.Field("Hot Key value"), "0") << report.output;
        EXPECT_FALSE(report.Has("Working directory")) << report.output;
        EXPECT_FALSE(report.Has("Description")) << report.output;
      }
    }
    checked_.clear();
  }

  inline static std::set<std::string> checked_;  // shortcuts that ExpectShortcut has read back
  std::vector<std::pair<std::string, std::set<std::string>>> existing_;
  VELHRESULT comResult_ = VEL_E_FAIL;
  std::vector<std::pair<std::string, std::set<std::string>>> snapshots_;
  std::unique_ptr<ScopedSetting> productLines_;
};

// The standard output written while the function runs, with the development traces on.
template <typename F>
std::string TraceOf(F&& f) {
  VELSetDevelopmentStage(1);
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  std::string out = ::testing::internal::GetCapturedStdout();
  VELSetDevelopmentStage(-1);
  return out;
}

}  // namespace kt4test

#endif
