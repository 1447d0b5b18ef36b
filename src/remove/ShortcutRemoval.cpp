// VELDelEnvUser: removes an environment's shortcuts (start menu, desktop, the tool shortcuts with
// their "Tools" folder) and the levels of the product line's start-menu folder once they are
// empty. The registry part is VELDelEnv's business.
//
// Only shortcut files and folders below the programs and desktop folders are touched. The names
// that become parts of the paths pass the name check first, and the core deletes below the shell
// folders without following a link (a link in the place of a file or folder goes as the link):
// nothing outside these two folders can be deleted, even when a folder is swapped for a link
// while the removal runs. The shell folders are looked up without being created.
#include <cstdio>
#include <memory>
#include <vector>

#include "DevTrace.h"
#include "KT4INITENV.h"
#include "shortcuts/NameAnalysis.h"

namespace {

const char* const kCatalog = "VELAdministration";
// The room ExpandEnvironmentStringsW is given for a folder path, in wide characters.
constexpr unsigned kExpandRoom = 2048;

void PrintCatalogMessage(const char* key, const char* defaultText) {
  const VELUnicodeString message = VELMsgCatalog::BuildMessage(
      VELString(kCatalog), VELString(key), nullptr, 0, VELUnicodeString(defaultText));
  VELConsoleLine(VEL_STDOUT, message.ConvertToChar());
  VELConsoleFlush(VEL_STDOUT);
}

enum class Lookup { Found, Missing, Failed };

// The shell folder, with its environment strings expanded. It is looked up as it is: a removal
// creates nothing, and a folder that is missing holds no shortcut, which is no failure (nothing is
// said of it); Failed when the folder cannot be had.
Lookup ShellFolder(int folder, VELUnicodeString& path) {
  int error = 0;
  VELUnicodeString found;
  if (VELSHGetFolderPathW(nullptr, folder | VEL_CSIDL_FLAG_NO_CREATE, nullptr, 0, found, error) !=
      0)
    return error == VEL_SHELL_FOLDER_MISSING ? Lookup::Missing : Lookup::Failed;
  auto expanded = std::make_unique<VELUnicodeChar[]>(kExpandRoom);
  const unsigned needed =
      VELExpandEnvironmentStringsW(found.ConvertToUCChar(), expanded.get(), kExpandRoom);
  // An expansion that failed or did not fit leaves nothing usable in the buffer.
  if (needed == 0 || needed > kExpandRoom) return Lookup::Failed;
  path = VELUnicodeString(expanded.get());
  return Lookup::Found;
}

// "Can Not Find Shortcut Path Data", once a removal however many of its lookups failed.
void ReportLookupFailure(bool& reported) {
  if (reported || !PrintMessages) return;
  reported = true;
  PrintCatalogMessage("ErrMessage10.Text", "Can Not Find Shortcut Path Data");
}

VELUnicodeString Child(const VELUnicodeString& folder, const VELUnicodeString& name) {
  VELUnicodeString path = folder;
  path.Append("\\");
  path.Append(name);
  return path;
}

bool IsRealDirectory(const VELUnicodeString& path) {
  VELDirectory directory;
  if (VELOpenDirectory(path.ConvertToChar(), &directory) != 0) return false;
  VELCloseDirectory(&directory);
  return true;
}

// Whether a path through this folder reaches only what lies below it: the folder is missing (the
// path then reaches nothing) or a real directory, not a symbolic link (nor a file).
bool Passable(const VELUnicodeString& path) {
  return VELFileAccess(path.ConvertToChar(), 0) != 0 || IsRealDirectory(path);
}

// The label's start-menu folder. A label level that the name check refuses ("..", a device name, a
// drive) could reach outside the programs folder, and a level that is a symbolic link would be
// followed by any path through it.
struct LabelFolder {
  bool valid = true;           // every level may be a folder name
  bool ownFolder = false;      // a folder below the programs folder, not the programs folder itself
  bool parentsPassable = true; // every level but the last is passable
  bool passable = true;        // the label folder itself is passable
  std::vector<VELUnicodeString> levels;  // the path of each level, the label folder last
};

LabelFolder ExamineLabel(const VELUnicodeString& programs, const VELUnicodeString& label) {
  LabelFolder result;
  VELToken levels(label);
  VELUnicodeString path = programs;
  for (VELUnicodeString level = levels.GetNextToken("\\"); !level.IsEmpty();
       level = levels.GetNextToken("\\")) {
    if (!VELIsValidName(level)) {
      result.valid = false;
      return result;
    }
    if (result.ownFolder && !result.passable) result.parentsPassable = false;
    result.ownFolder = true;
    path = Child(path, level);
    result.levels.push_back(path);
    result.passable = Passable(path);
  }
  return result;
}

// Owns the tool array that the environment manager makes with array-new.
struct ToolArray {
  VELSysEnvTool* tools = nullptr;
  int count = 0;
  ~ToolArray() { delete[] tools; }
  void Release() {
    delete[] tools;
    tools = nullptr;
  }
};

}  // namespace

// Removes the environment's shortcuts and start-menu folders. Always 0.
int DelEnvShortcuts(VELUnicodeString& envName, VELUnicodeString& installOption,
                    VELUnicodeString productLine) {
  DevTrace trace;
  VELSysEnvManager manager;
  // The label of the product line as given, asked before the name is analysed and used as it is.
  const VELUnicodeString label = manager.GetLabelForProductLine(productLine);

  if (trace.Active()) {
    trace.Print("#DELUSRENV# #====================================================================\n");
    trace.Print("#DELUSRENV# #===============  DELETE DESKTOP ICONS ==============================\n");
    trace.Print("#DELUSRENV# #====================================================================\n");
    trace.Print("#DELUSRENV#   ==> Environment Name: %s \n", envName.ConvertToChar());
    trace.Print("#DELUSRENV#   ==> ProductLine: %s \n", productLine.ConvertToChar());
  }

  const EnvNameParts parts = AnalyseEnvName(envName, productLine);
  const VELUnicodeString toolProductLine = parts.productLine;
  const VELUnicodeString releaseLabel = parts.releaseLabel;
  VELUnicodeString shownProductLine = parts.productLine;
  ReplaceEvery(shownProductLine, "_", " ");
  VELUnicodeString linkName = parts.displayName;
  ReplaceEvery(linkName, "_", " ");
  linkName.Append(".lnk");
  trace.Print("#DELUSRENV#   ==> ProductLine (after analyze of EnvName): %s \n",
              shownProductLine.ConvertToChar());

  const bool optionYes = installOption == "yes";
  const bool optionNo = installOption == "no";
  const bool optionSetup = installOption == "setup";
  const bool optionTools = installOption == "tools";
  VELOSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = 276;
  const bool ntFamily =
      !(VELGetVersionExW(&version) && version.dwPlatformId == VEL_VER_PLATFORM_WIN32_WINDOWS);

  // Start menu.
  VELUnicodeString programs;
  bool reported = false;
  const bool allUsers = (optionYes || optionSetup || optionTools) && ntFamily;
  const Lookup programsLookup =
      ShellFolder(allUsers ? VEL_CSIDL_COMMON_PROGRAMS : VEL_CSIDL_PROGRAMS, programs);
  if (programsLookup == Lookup::Failed) {
    ReportLookupFailure(reported);
  } else if (programsLookup == Lookup::Found) {
    const LabelFolder folder = ExamineLabel(programs, label);
    const VELUnicodeString labelPath = Child(programs, label);
    if (!folder.valid || !folder.parentsPassable) {
      trace.Print("#DELUSRENV# ERROR Invalid start-menu folder: %s\n", label.ConvertToChar());
    } else {
      if (!optionSetup && folder.passable) {
        const VELUnicodeString shortcut = Child(labelPath, linkName);
        trace.Print("#DELUSRENV# Deleting file: %s\n", shortcut.ConvertToChar());
        VELDeleteFile(&shortcut);
      }

      if (optionTools) {
        // VELOpenDirectory never opens a symbolic link as a directory.
        VELDirectory directory;
        if (VELOpenDirectory(labelPath.ConvertToChar(), &directory) == 0) {
          const VELUnicodeString toolsPath = Child(labelPath, VELUnicodeString("Tools"));
          ToolArray list;
          if (manager.GetListOfTools(toolProductLine, list.tools, list.count) != 0) {
            trace.Print(
                "#DELUSRENV# ERROR : Unable to get the list of tools associated to this product "
                "line.\n");
          } else if (Passable(toolsPath)) {
            for (int i = 0; i < list.count; ++i) {
              VELUnicodeString toolLink = list.tools[i].GetLabel();
              toolLink.Append(" ");
              toolLink.Append(releaseLabel);
              toolLink.Append(".lnk");
              // A tool's shortcut is a file of the Tools folder, never a path leading elsewhere.
              if (!VELIsValidName(toolLink)) continue;
              const VELUnicodeString shortcut = Child(toolsPath, toolLink);
              trace.Print("#DELUSRENV# Deleting file: %s\n", shortcut.ConvertToChar());
              VELDeleteFile(&shortcut);
            }
          }
          list.Release();
          trace.Print("#DELUSRENV# Deleting directory: %s\n", toolsPath.ConvertToChar());
          VELRemoveDirectoryW(toolsPath.ConvertToUCChar());
        }
        VELCloseDirectory(&directory);
      }

      trace.Print("#DELUSRENV# Deleting directory: %s\n", shownProductLine.ConvertToChar());
      // Each level of the label is a folder the creation made: from the label folder up, each goes
      // while it is empty, and the first that holds something else keeps itself and those above
      // it. An empty label names the programs folder itself, which is no folder of the
      // environment and is never among the levels.
      for (auto level = folder.levels.rbegin(); level != folder.levels.rend(); ++level) {
        if (!VELRemoveDirectoryW(level->ConvertToUCChar()) &&
            VELFileAccess(level->ConvertToChar(), 0) == 0)
          break;
      }
    }
  }

  // Desktop.
  if (optionYes || optionNo) {
    VELUnicodeString desktop;
    const int desktopFolder =
        optionYes && ntFamily ? VEL_CSIDL_COMMON_DESKTOPDIRECTORY : VEL_CSIDL_DESKTOPDIRECTORY;
    const Lookup desktopLookup = ShellFolder(desktopFolder, desktop);
    if (desktopLookup == Lookup::Failed) {
      ReportLookupFailure(reported);
    } else if (desktopLookup == Lookup::Found) {
      const VELUnicodeString shortcut = Child(desktop, linkName);
      trace.Print("#DELUSRENV# Deleting file : %s\n", shortcut.ConvertToChar());
      VELDeleteFile(&shortcut);
    }
  }
  return 0;
}

int VELDelEnvUser(VELUnicodeString& envName, VELUnicodeString& installOption,
                  VELUnicodeString& /*unused*/, VELUnicodeString& productLine, int messageSwitch) {
  PrintMessages = messageSwitch;
  // The name becomes the shortcuts' file names: one the name check refuses could name a file
  // elsewhere, so it is an argument error like the empty name.
  if (!envName.IsEmpty() && VELIsValidName(envName)) {
    DelEnvShortcuts(envName, installOption, VELUnicodeString(productLine));
    return 0;
  }
  if (messageSwitch) PrintCatalogMessage("ErrMessage4.Text", "Argument list not properly set.");
  return 1;
}
