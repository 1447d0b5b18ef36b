// The shortcut writer: VELAdmLink places one shortcut in the start menu, on the desktop or both,
// and WriteShellLink fills and saves the shell-link object through the core's COM interfaces.
#include <cerrno>

#include "DevTrace.h"
#include "KT4INITENV.h"
#include "ShortcutSupport.h"

namespace {

// Writes the shell-link file at linkPath for the command: the text between the command's first
// two double quotes is the target and everything after the second one the arguments; a command
// without any double quote is the target as a whole. With the refresh flag an existing file is
// left as it is. 0, or E_FAIL.
VELHRESULT WriteShellLink(VELUnicodeString command, VELUnicodeString linkPath,
                          VELUnicodeString iconPath, VELUnicodeString comment, int iconFlag,
                          int refreshFlag) {
  DevTrace trace;
  if (refreshFlag && VELFileAccess(linkPath.ConvertToChar(), 0) == 0) {
    trace.Print("#VELADMLNK# Shortcut already exists and -refresh option set => No update.\n");
    return VEL_S_OK;
  }

  VELUnicodeString target, arguments;
  const int open = command.SearchSubString("\"", 0, 1);
  if (open >= 0) {
    const int close = command.SearchSubString("\"", open + 1, 1);
    if (close < 0) return VEL_E_FAIL;
    target = command.SubString(open + 1, close - open - 1);
    arguments = command.SubString(close + 1, -1);
  } else {
    target = command;
  }

  bool failed = false;
  {
    // Declared in this order so that IPersistFile is released before IShellLinkW.
    ComRef<IVELShellLink> link;
    ComRef<IVELPersistFile> persist;
    if (VEL_FAILED(VELCoCreateShellLink(link.Out())) || !link ||
        VEL_FAILED(link->QueryPersistFile(persist.Out())) || !persist) {
      failed = true;
    } else {
      // Every step is made even after a failed one; the first failure decides the result.
      if (VEL_FAILED(link->SetPath(target.ConvertToUCChar()))) failed = true;
      if (!arguments.IsEmpty() && VEL_FAILED(link->SetArguments(arguments.ConvertToUCChar())))
        failed = true;
      if (iconFlag && VEL_FAILED(link->SetIconLocation(iconPath.ConvertToUCChar(), 0)))
        failed = true;
      link->SetShowCmd(0);
      if (VEL_FAILED(persist->Save(linkPath.ConvertToUCChar(), 1))) failed = true;
    }
  }
  (void)comment;  // not stored in the shortcut

  if (failed) {
    trace.Print("#VELADMLNK# ERROR while creating the shortcut.\n");
    return VEL_E_FAIL;
  }
  trace.Print("#VELADMLNK# Shortcut successfully created.\n");
  return VEL_S_OK;
}

// Whether every "\"-separated level of the sub-folder may be a folder name.
bool ValidLevels(const VELUnicodeString& subFolder, VELUnicodeString& refused) {
  VELToken levels(subFolder);
  for (VELUnicodeString level = levels.GetNextToken("\\"); !level.IsEmpty();
       level = levels.GetNextToken("\\")) {
    if (!VELIsValidName(level)) {
      refused = level;
      return false;
    }
  }
  return true;
}

}  // namespace

int VELAdmLink(VELUnicodeString command, VELUnicodeString linkName, VELUnicodeString subFolder,
               VELUnicodeString comment, VELUnicodeString iconPath,
               VELUnicodeString installOption, int placement, int iconFlag, int refreshFlag) {
  DevTrace trace;
  const bool allUsersOption =
      installOption == "yes" || installOption == "setup" || installOption == "tools";
  // An empty name names no shortcut: ".lnk" alone would be an extension without a name.
  const bool noName = linkName.IsEmpty();
  if (linkName.SearchSubString(".lnk", 0, 1) < 0) linkName.Append(".lnk");

  VELUnicodeString platform("NT");
  VELOSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = 276;
  if (VELGetVersionExW(&version) && version.dwPlatformId == VEL_VER_PLATFORM_WIN32_WINDOWS)
    platform = "W95";
  const bool allUsers = allUsersOption && platform == "NT";

  const bool startMenu = (placement & 2) != 0;
  const bool desktop = (placement & 1) != 0;

  // The file name that is made and the sub-folder levels become names below the shell folders:
  // one the name check refuses (a separator, "..", a device name) could place the file elsewhere,
  // so nothing is created for it. The check is of the file name with its ".lnk": "My .lnk" is a
  // good file name although "My " alone would end in a blank.
  VELUnicodeString refused;
  bool valid = true;
  if (startMenu || desktop) {
    if (noName || !VELIsValidName(linkName)) {
      valid = false;
      refused = linkName;
    } else if (startMenu && !ValidLevels(subFolder, refused)) {
      valid = false;
    }
  }
  if (!valid) {
    trace.Print("#VELADMLNK# ERROR Invalid shortcut name or folder: %s\n", refused.ConvertToChar());
    return startMenu ? 3 : 4;
  }

  VELUnicodeString programs, desktopFolder;
  int error = 0;
  bool lookupFailed = false;
  if (VELSHGetFolderPathW(nullptr, allUsers ? VEL_CSIDL_COMMON_PROGRAMS : VEL_CSIDL_PROGRAMS,
                          nullptr, 0, programs, error) != 0) {
    trace.Print(allUsers ? "#VELADMLNK# ERROR Unable to get CSIDL_COMMON_PROGRAMS directory.\n"
                         : "#VELADMLNK# ERROR Unable to get CSIDL_ROGRAMS directory.\n");
    lookupFailed = true;
  }
  if (VELSHGetFolderPathW(nullptr,
                          allUsers ? VEL_CSIDL_COMMON_DESKTOPDIRECTORY : VEL_CSIDL_DESKTOPDIRECTORY,
                          nullptr, 0, desktopFolder, error) != 0) {
    trace.Print(allUsers
                    ? "#VELADMLNK# ERROR Unable to get CSIDL_COMMON_DESKTOPDIRECTORY directory.\n"
                    : "#VELADMLNK# ERROR Unable to get CSIDL_DESKTOPDIRECTORY directory.\n");
    lookupFailed = true;
  }
  if (lookupFailed) return 1;

  // The folders below the shell folder are walked once for the sub-folders and both files; no
  // level of them is followed if it is a link.
  const VELShortcutBatch batch;

  // The tool shortcuts of a refresh run go only into folders that exist already.
  if (startMenu && !subFolder.IsEmpty() && !(installOption == "tools" && refreshFlag)) {
    VELUnicodeString path = programs;
    VELToken levels(subFolder);
    for (VELUnicodeString level = levels.GetNextToken("\\"); !level.IsEmpty();
         level = levels.GetNextToken("\\")) {
      path.Append("\\");
      path.Append(level);
      const int made = VELMkdir(path.ConvertToChar());
      const int code = errno;
      trace.Print("#VELADMLNK# Creating directory: %s\n", path.ConvertToChar());
      if (made != 0 && code != EEXIST) break;
    }
  }

  VELUnicodeString startMenuPath = programs;
  startMenuPath.Append("\\");
  startMenuPath.Append(subFolder);
  startMenuPath.Append("\\");
  startMenuPath.Append(linkName);
  VELUnicodeString desktopPath = desktopFolder;
  desktopPath.Append("\\");
  desktopPath.Append(linkName);

  if (startMenu &&
      WriteShellLink(command, startMenuPath, iconPath, comment, iconFlag, refreshFlag) != VEL_S_OK)
    return 3;
  if (desktop &&
      WriteShellLink(command, desktopPath, iconPath, comment, iconFlag, refreshFlag) != VEL_S_OK)
    return 4;
  return 0;
}
