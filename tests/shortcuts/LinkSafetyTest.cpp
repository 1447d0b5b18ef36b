// Links below the shell folders: with a folder below them, or a shortcut file, replaced by a
// symbolic link to a place outside, no creation, refresh, presence check or removal changes
// anything in that place; a shortcut file that is a link is replaced as the link (POSIX) or
// refused (Windows, where a reparse point below a shell folder is never written through). And a
// folder swapped between a directory and a link while removals and creations run never leads
// outside (POSIX).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Links.h"
#include "ShortcutTest.h"

#ifdef __linux__
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

using namespace kt4test;

namespace {

// The sample environment PRDX.R21.SP3 of both roots: the environment shortcut "PRDX R21" in the
// current user's folder of the label "Product_X Suite" and on the desktop; the tool shortcuts
// "Editor R21", "Viewer 2 R21" and "Database Setup R21" in the all-users "Product X Suite\Tools".
constexpr const char* kEnv = "PRDX.R21.SP3";

class LinkSafetyTest : public ShortcutTest {
 protected:
  void SetUp() override {
    ShortcutTest::SetUp();
    outside_ = Work("outside");
    // What a link may lead to: files named like the shortcuts, and folders like the tools'.
    for (const char* file :
         {"PRDX R21.lnk", "Tools/Editor R21.lnk", "Tools/Viewer 2 R21.lnk", "Editor R21.lnk",
          "Database Setup R21.lnk", "PRDX.R21.SP3.lnk", "file.lnk"})
      WriteFile(Path(outside_, {file}), std::string("outside: ") + file);
    before_ = Outside();
  }

  void TearDown() override {
    // Before the fixture clears the shell folders: a link there must go as the link.
    for (const std::string& link : links_) RemoveSymbolicLink(link);
    ShortcutTest::TearDown();
  }

  bool Link(const std::string& target, const std::string& link, bool directory) {
    links_.push_back(link);
    return MakeSymbolicLink(target, link, directory);
  }

  // Every file and folder outside, with the content of each file.
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> out;
    for (const std::string& relative : ListFiles(outside_)) {
      const std::string path = Join(outside_, relative);
      out[relative] = std::filesystem::is_directory(FsPath(path)) ? "<folder>" : ReadFile(path);
    }
    return out;
  }

  int Create(const char* option, int desktop, int menu, int refresh) {
    VELUnicodeString name(kEnv), paths(SampleRoots(true).c_str()), dir("D"), opt(option),
        os(Os().c_str()), kenex("");
    return VELInitEnvUser(name, paths, dir, opt, os, kenex, VELUnicodeString("PRDX"), 0, desktop,
                          menu, refresh);
  }
  int Remove(const char* option) {
    VELUnicodeString name(kEnv), opt(option), unused, line("PRDX");
    return VELDelEnvUser(name, opt, unused, line, 0);
  }

  std::string outside_;
  std::map<std::string, std::string> before_;

 private:
  std::vector<std::string> links_;
};

struct Place {
  const char* what;
  std::function<std::string()> path;  // where the link goes
  const char* target;                 // what it names below the outside folder
  bool directory;
  // The results of the creation of the environment shortcut and of the tool shortcuts: 1 where a
  // shortcut cannot be written. A shortcut file that is a link is replaced as the link on POSIX;
  // Windows never saves a shortcut over a reparse point.
  int environment, tools, windowsEnvironment, windowsTools;
};

std::string MenuFolder() { return Path(Programs(false), {"Product_X Suite"}); }
std::string ToolsLine() { return Path(Programs(true), {"Product X Suite"}); }

const Place kPlaces[] = {
    {"the environment's start-menu folder", [] { return MenuFolder(); }, "", true, 1, 0, 1, 0},
    {"the tools' start-menu folder", [] { return ToolsLine(); }, "", true, 0, 1, 0, 1},
    {"the Tools folder", [] { return Path(ToolsLine(), {"Tools"}); }, "Tools", true, 0, 1, 0, 1},
    {"the presence check's folder", [] { return Path(Programs(false), {"PRDX"}); }, "", true, 0,
     0, 0, 0},
    {"the desktop shortcut", [] { return Path(Desktop(false), {"PRDX R21.lnk"}); }, "file.lnk",
     false, 0, 0, 1, 0},
    {"the start-menu shortcut", [] { return Path(MenuFolder(), {"PRDX R21.lnk"}); }, "file.lnk",
     false, 0, 0, 1, 0},
    {"a tool shortcut", [] { return Path(ToolsLine(), {"Tools", "Editor R21.lnk"}); },
     "file.lnk", false, 0, 0, 0, 1},
};

std::string ParentOf(const std::string& path) {
  const std::u8string parent = FsPath(path).parent_path().u8string();
  return std::string(parent.begin(), parent.end());
}

TEST_F(LinkSafetyTest, NothingOutsideChangesThroughALinkBelowTheShellFolders) {
  int tried = 0;
  for (const Place& place : kPlaces) {
    SCOPED_TRACE(place.what);
    const std::string link = place.path();
    const std::string target = place.target[0] ? Path(outside_, {place.target}) : outside_;
    auto relink = [&] {
      MakeDirs(ParentOf(link));
      return Link(target, link, place.directory);
    };
    // Under Wine only links to folders can be made (Links.h).
    if (!relink()) continue;
    ++tried;

    const struct {
      const char* step;
      std::function<void()> run;
    } steps[] = {
        {"removal", [&] {
           EXPECT_EQ(Remove("no"), 0);
           EXPECT_EQ(Remove("tools"), 0);
         }},
        {"creation", [&] {
           EXPECT_EQ(Create("no", 1, 1, 0),
                     IsWindows() ? place.windowsEnvironment : place.environment);
           EXPECT_EQ(Create("tools", 0, 0, 0), IsWindows() ? place.windowsTools : place.tools);
           if (!place.directory && !IsWindows()) {
             EXPECT_FALSE(IsSymbolicLink(link)) << "the link itself is replaced";
             VELShellLinkInfo info;
             EXPECT_EQ(VELReadShellLink(link.c_str(), info), 0);
           }
         }},
        {"refresh", [&] {
           Create("no", 1, 1, 1);
           Create("tools", 0, 0, 1);
         }},
        {"presence check", [&] {
           EXPECT_EQ(CheckDesktopShortcuts(VELUnicodeString(kEnv), VELSysEnv::User,
                                           VELUnicodeString("PRDX")),
                     0)
               << "the check looks below the programs folder only";
         }},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.step);
      ASSERT_TRUE(relink());
      step.run();
      EXPECT_EQ(Outside(), before_);
    }
    EXPECT_TRUE(RemoveSymbolicLink(link));
  }
  if (tried == 0) GTEST_SKIP() << "this platform does not let the test make symbolic links";
}

TEST_F(LinkSafetyTest, TheShellFolderItselfMayBeALink) {
  // The configured place is followed: a desktop folder that is a link to another folder.
  ShellFoldersBelow folders(false, Work("folders"));
  const std::string elsewhere = Work("desktop-elsewhere");
  MakeDirs(elsewhere);
  const std::string desktop = Desktop(false);
  ASSERT_EQ(desktop, Path(Work("folders"), {"Desktop"}));
  std::filesystem::remove_all(FsPath(desktop));
  ASSERT_TRUE(Link(elsewhere, desktop, true));
  EXPECT_EQ(Create("no", 1, 0, 0), 0);
  ExpectShortcut(Path(elsewhere, {"PRDX R21.lnk"}), LauncherIn(SampleFile("rootA", "bin", "")),
                 " -run \"PRDXLOAD.EXE\" -env PRDX.R21.SP3 -direnv \"D\" -nowindow ",
                 SampleFile("rootA", "bin", "PRDXLOAD.EXE"));
  EXPECT_EQ(Remove("no"), 0);
  EXPECT_FALSE(Exists(Path(elsewhere, {"PRDX R21.lnk"})));
  EXPECT_TRUE(IsSymbolicLink(desktop));
}

#ifdef _WIN32
// A folder on the way, held by the operation below it, cannot be renamed meanwhile: a second
// Windows process renames the folder away and back, again and again, while shortcuts are saved
// into it and deleted from it. Its renames are refused (a sharing violation) while an operation
// holds the folder, so each works in the folder it checked; between operations they go through.
// Swaps made from the Unix side under Wine are outside what Windows' semantics defend: the Unix
// side ignores Windows' sharing rules, and Wine renames the folder a link names rather than the
// link, so no Windows process here can swap a folder for a link; against a link found on the way,
// or in the place of the file, stand the checks by handle (the test above).
TEST_F(LinkSafetyTest, AFolderHeldByAnOperationIsNotRenamedUnderIt) {
  const std::string folder = Path(Programs(true), {"Held Folder"});
  MakeDirs(folder);
  WriteFile(Join(folder, "Other.lnk"), "kept");
  const std::string stop = Work("stop swapping");
  std::string counts;
  std::thread swapper([&] {
    kt4test::Run(ProgramPath("swapper"), {folder, folder + ".away", stop}, &counts);
  });
  // KT4_SWAP_ROUNDS runs more by hand.
  const char* asked = std::getenv("KT4_SWAP_ROUNDS");
  const int rounds = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 200;
  const std::string command = "\"" + SampleFile("rootA", "bin", "PRDXLOAD.EXE") + "\" -a";
  const VELUnicodeString shortcut(Join(folder, "Swapped.lnk").c_str());
  int saved = 0, deleted = 0;
  for (int round = 0; round < rounds; ++round) {
    // "tools" with the refresh flag makes no folder: the shortcut goes into the held one or fails.
    if (VELAdmLink(VELUnicodeString(command.c_str()), VELUnicodeString("Swapped"),
                   VELUnicodeString("Held Folder"), VELUnicodeString(""), VELUnicodeString(""),
                   VELUnicodeString("tools"), 2, 0, 1) == 0)
      ++saved;
    if (VELDeleteFile(&shortcut) == 0) ++deleted;
  }
  WriteFile(stop, "");
  swapper.join();
  long swaps = -1, refused = -1;
  ASSERT_EQ(std::sscanf(counts.c_str(), "%ld %ld", &swaps, &refused), 2) << counts;
  EXPECT_GT(swaps, 0) << "the folder was never renamed: no race was run";
  EXPECT_GT(refused, 0) << "no rename was refused while an operation held the folder";
  EXPECT_GT(saved, 0);
  EXPECT_GT(deleted, 0);
  EXPECT_EQ(ReadFile(Join(folder, "Other.lnk")), "kept");
  EXPECT_FALSE(Exists(folder + ".away"));
  EXPECT_EQ(Outside(), before_);
  VELDeleteFile(&shortcut);
}
#endif

#ifdef __linux__
// Swaps two names, one a folder and the other a link, until told to stop; a link that a removal
// took away is made again.
class Swapper {
 public:
  Swapper(std::string a, std::string b, std::string linkTarget)
      : a_(std::move(a)), b_(std::move(b)), target_(std::move(linkTarget)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) != 0) {
          // One of the names is gone: the link was removed as a link.
          if (::symlink(target_.c_str(), a_.c_str()) != 0) (void)::symlink(target_.c_str(), b_.c_str());
        }
        ++swaps_;
      }
    });
  }
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  long Swaps() const { return swaps_; }

 private:
  std::string a_, b_, target_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

TEST_F(LinkSafetyTest, AFolderSwappedForALinkNeverLeadsOutside) {
  // "Product_X Suite" and a spare name trade places all the time: one is the real folder, the
  // other a link to the outside folder, which holds a shortcut of the same name.
  const std::string folder = MenuFolder();
  const std::string spare = folder + ".spare";
  MakeDirs(folder);
  const int real = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(real, 0);
  // Something else in the real folder keeps it from being removed as an empty folder.
  WriteFile(Join(folder, "Other.lnk"), "kept");
  ASSERT_TRUE(Link(outside_, spare, true));
  const std::string command = "\"" + SampleFile("rootA", "bin", "PRDXLOAD.EXE") + "\" -a";
  long swaps = 0;
  {
    Swapper swapper(folder, spare, outside_);
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // The shortcut is put into the real folder wherever it is now.
      const int fd = ::openat(real, "PRDX R21.lnk", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
      EXPECT_EQ(Remove("no"), 0);
      VELAdmLink(VELUnicodeString(command.c_str()), VELUnicodeString("PRDX R21"),
                 VELUnicodeString("Product_X Suite"), VELUnicodeString(""), VELUnicodeString(""),
                 VELUnicodeString("no"), 2, 0, 0);
      if (Outside() != before_) {
        EXPECT_EQ(Outside(), before_);
        break;
      }
    }
    swaps = swapper.Swaps();
  }
  ::close(real);
  EXPECT_GT(swaps, 300) << "the names were hardly swapped: the race was not run";
  for (const std::string& p : {folder, spare}) RemoveSymbolicLink(p);
}
#endif

}  // namespace
