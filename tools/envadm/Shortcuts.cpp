/*
 * Works out which shortcuts and start-menu folders a creation calls for, and finds, reads and
 * removes those that exist. PlanShortcuts checks the request, lets Derive gather paths, names and
 * labels once, and hands them to the planners of the environment shortcut and the tool shortcuts,
 * which fill one ShortcutPlan. In it a note alone tells of a shortcut left out, while a result of
 * 1 ends the planning as a failure. PlacesOf computes the same paths again for RemoveShortcutsAt,
 * so a change to how a link or folder is named must be made in both the planners and PlacesOf, or
 * removal misses what was made.
 */
#include "Shortcuts.h"

#include <memory>

namespace envadm {

namespace {

VELUnicodeString WithBlanks(VELUnicodeString text) {
  ReplaceEvery(text, "_", " ");
  return text;
}

bool HoldsDoubleQuote(const VELUnicodeString& text) { return text.SearchSubString("\"", 0, 1) >= 0; }

// The shell link writer appends ".lnk" to a name that does not hold it yet.
VELUnicodeString LinkFile(VELUnicodeString name) {
  if (name.SearchSubString(".lnk", 0, 1) < 0) name.Append(".lnk");
  return name;
}

// The all-users folders serve the options "yes", "setup" and "tools" on the NT family.
bool AllUsers(const VELUnicodeString& installOption) {
  if (!(installOption == "yes" || installOption == "setup" || installOption == "tools"))
    return false;
  VELOSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = 276;
  // When the version cannot be read the system counts as NT, and the all-users folders are taken.
  return !(VELGetVersionExW(&version) && version.dwPlatformId == VEL_VER_PLATFORM_WIN32_WINDOWS);
}

// The two paths may be used only when found is true; one folder alone is not enough.
struct Folders {
  bool found = false;
  std::string programs;
  std::string desktop;
};

// The programs and desktop folders of the install option; found only when both are.
Folders FoldersOf(const VELUnicodeString& installOption) {
  const bool allUsers = AllUsers(installOption);
  Folders folders;
  VELUnicodeString programs, desktop;
  int error = 0;
  const bool programsFound =
      VELSHGetFolderPathW(nullptr, allUsers ? VEL_CSIDL_COMMON_PROGRAMS : VEL_CSIDL_PROGRAMS,
                          nullptr, 0, programs, error) == 0;
  const bool desktopFound =
      VELSHGetFolderPathW(nullptr,
                          allUsers ? VEL_CSIDL_COMMON_DESKTOPDIRECTORY : VEL_CSIDL_DESKTOPDIRECTORY,
                          nullptr, 0, desktop, error) == 0;
  folders.found = programsFound && desktopFound;
  folders.programs = programs.ToUtf8();
  folders.desktop = desktop.ToUtf8();
  return folders;
}

// The "\"-separated levels of a sub-folder, empty levels left out.
std::vector<VELUnicodeString> Levels(const VELUnicodeString& subFolder) {
  std::vector<VELUnicodeString> levels;
  VELToken tokens(subFolder);
  for (VELUnicodeString level = tokens.GetNextToken("\\"); !level.IsEmpty();
       level = tokens.GetNextToken("\\"))
    levels.push_back(level);
  return levels;
}

// A path below a shell folder, written with the folder's own separator so that it reads as the
// platform writes paths (the library joins with "\", which the core takes on every platform).
std::string Below(const std::string& folder, const std::vector<VELUnicodeString>& parts) {
  // The folder decides the separator: "/home/u/menu" with the parts "A\B" and "x.lnk" gives
  // "/home/u/menu/A/B/x.lnk", while a folder holding a backslash gets backslashes throughout.
  const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
  std::string path = folder;
  for (const VELUnicodeString& part : parts) {
    for (const VELUnicodeString& level : Levels(part)) {
      std::string text = level.ToUtf8();
      for (char& c : text) {
        if (c == '/' || c == '\\') c = separator;
      }
      // No separator is added after a folder that already ends in one, nor in front of the first
      // level when the folder is empty.
      if (!path.empty() && path.back() != separator) path.push_back(separator);
      path += text;
    }
  }
  return path;
}

VELUnicodeString FindInPath(const VELUnicodeString& file, const VELUnicodeString& concatenation) {
  const char* found = VELFindPath(file.ConvertToChar(), concatenation.ConvertToChar());
  return found ? VELUnicodeString(found) : VELUnicodeString();
}

// The shell link writer's split of a command: the text between the first two double quotes is
// the target, everything after the second the arguments; without quotes the whole is the target.
bool SplitCommand(const VELUnicodeString& command, VELUnicodeString& target,
                  VELUnicodeString& arguments) {
  const int open = command.SearchSubString("\"", 0, 1);
  if (open < 0) {
    target = command;
    arguments.Reset();
    return true;
  }
  const int close = command.SearchSubString("\"", open + 1, 1);
  // One double quote without a second cannot be split; target and arguments are then left
  // untouched.
  if (close < 0) return false;
  // For "C:\v\start.exe" -run X, with its quotes, open is 0 and close 15, so the target is the 14
  // characters between them and the arguments are " -run X" with the leading blank.
  target = command.SubString(open + 1, close - open - 1);
  arguments = command.SubString(close + 1, -1);
  return true;
}

// The start-menu folders below programs that do not exist yet, parents first.
void MissingFolders(const std::string& programs, const VELUnicodeString& subFolder,
                    std::vector<std::string>& folders) {
  std::vector<VELUnicodeString> path;
  for (const VELUnicodeString& level : Levels(subFolder)) {
    // The path grows by one level a turn: for "A\B" first A is tested, then A\B, so the list can
    // be created from front to back.
    path.push_back(level);
    const std::string folder = Below(programs, path);
    if (!FileExists(folder)) {
      bool listed = false;
      // Each tool shortcut calls this with the same folder and the same list, so a folder already
      // listed must not go in again.
      for (const std::string& known : folders) listed = listed || known == folder;
      if (!listed) folders.push_back(folder);
    }
  }
}

// An empty sub-folder has no levels and passes.
bool ValidLevels(const VELUnicodeString& subFolder) {
  for (const VELUnicodeString& level : Levels(subFolder)) {
    if (!VELIsValidName(level)) return false;
  }
  return true;
}

// Copies lead and tail into the result, so a tail taken with c_str() from a temporary string is
// fine: the temporary lives until the end of the calling statement.
std::string Text(const char* lead, const VELUnicodeString& value, const char* tail = "") {
  return std::string(lead) + value.ToUtf8() + tail;
}

// What both planners need, computed once by Derive so that they work from the same paths and
// names.
struct Derived {
  VELUnicodeString runtimePaths;
  VELUnicodeString codeBinPaths;
  EnvNameParts parts;
  VELUnicodeString module;
  VELUnicodeString label;
};

Derived Derive(const ShortcutRequest& request) {
  Derived d;
  d.runtimePaths = request.installPaths;
  // The operating-system folder goes in before codeBinPaths is built, because the executables are
  // looked for below it.
  if (!request.os.IsEmpty()) VELMakeConcat(d.runtimePaths, request.os, d.runtimePaths);
  VELMakeConcat(d.runtimePaths, VELUnicodeString("\\code\\bin"), d.codeBinPaths);
  d.parts = AnalyseEnvName(request.envName, request.productLine);
  VELSysEnvManager manager;
  // The module and the label follow the product line found by the analysis of the name, which is
  // why that comes first, and not the one in the request.
  d.module = manager.GetModuleForProductLine(d.parts.productLine);
  d.label = manager.GetLabelForProductLine(d.parts.productLine);
  return d;
}

// The application shortcut of the product line's load module, made through the launcher.
void PlanEnvironmentShortcut(const ShortcutRequest& request, const Derived& d, ShortcutPlan& plan) {
  const VELUnicodeString option(request.scope.installOption);
  VELAdmMainEnv context;
  const bool administrator = context.IsSystemAdmin() != 0;
  // The option "no" uses the user's own folders and needs no administrator; any other option does.
  if (!(option == "no" || administrator)) {
    plan.notes.push_back(
        "the shortcuts of the global scope are made for all users, which needs an administrator");
    plan.result = 1;
    return;
  }

  // The application's file: the module when its first ".exe" (or ".EXE") ends it, else with
  // ".EXE" appended.
  VELUnicodeString application = d.module;
  bool ends = false;
  for (const char* extension : {".exe", ".EXE"}) {
    // Only the first match counts: in "app.exe" it is at 3 and 3 + 4 is the length 7, but in
    // "app.exe.exe" 7 is not 11, so ".EXE" is appended.
    const int at = application.SearchSubString(extension, 0, 1);
    ends = ends || (at >= 0 && at + 4 == application.GetLengthInChar());
  }
  if (!ends) application.Append(".EXE");
  const VELUnicodeString applicationPath = FindInPath(application, d.codeBinPaths);
  const VELUnicodeString launcher = FindInPath(VELUnicodeString("velstart.exe"), d.codeBinPaths);
  if (applicationPath.IsEmpty()) {
    plan.notes.push_back(Text("the load module ", application,
                              (" is in none of " + d.codeBinPaths.ToUtf8() +
                               ": the environment shortcut cannot be made").c_str()));
    plan.result = 1;
    return;
  }

  VELUnicodeString storageDir = request.storageDir;
  const int length = storageDir.GetLengthInChar();
  // One trailing backslash is dropped, so "D:\env\" and "D:\env" give the same command.
  if (length > 0 && storageDir[length - 1] == u'\\') storageDir.Resize(length - 1);
  // The command is built as one line and split again below. Its first quoted part has to be the
  // launcher, since SplitCommand makes that the target.
  VELUnicodeString command("\"");
  command.Append(launcher);
  command.Append("\" -run ");
  command.Append(VELQuoteArgument(application, 1));
  command.Append(" -env ");
  command.Append(VELQuoteArgument(request.envName, 0));
  command.Append(" -direnv ");
  command.Append(VELQuoteArgument(storageDir, 1));
  command.Append(" -nowindow ");

  const VELUnicodeString linkName = LinkFile(WithBlanks(d.parts.displayName));
  // The start-menu folder matters only when a menu shortcut is wanted. From here on a problem
  // leaves a note but no failing result, so the tool shortcuts are still planned.
  if (!VELIsValidName(linkName) || (request.menu && !ValidLevels(d.label))) {
    plan.notes.push_back(Text("the shortcut name ", linkName,
                              " or its start-menu folder cannot be used: no environment shortcut"));
    return;
  }
  const Folders folders = FoldersOf(option);
  if (!folders.found) {
    plan.notes.push_back("the shell folders cannot be found: no environment shortcut");
    return;
  }
  // One object serves both places: target, arguments and icon are shared, while path and kept must
  // be set anew before each push_back.
  PlannedShortcut shortcut;
  SplitCommand(command, shortcut.target, shortcut.arguments);
  shortcut.icon = applicationPath;
  if (request.menu) {
    MissingFolders(folders.programs, d.label, plan.folders);
    shortcut.path = Below(folders.programs, {d.label, linkName});
    // Only a refresh keeps a shortcut that is there; otherwise it is planned as written again.
    shortcut.kept = request.refresh && FileExists(shortcut.path);
    plan.shortcuts.push_back(shortcut);
  }
  if (request.desktop) {
    shortcut.path = Below(folders.desktop, {linkName});
    shortcut.kept = request.refresh && FileExists(shortcut.path);
    plan.shortcuts.push_back(shortcut);
  }
}

// One start-menu shortcut per tool of the product line, in its "Tools" folder, for all users.
void PlanToolShortcuts(const ShortcutRequest& request, const Derived& d, ShortcutPlan& plan) {
  // Each tool shortcut that cannot be written fails the creation.
  if (VELAdmMainEnv().IsSystemAdmin() == 0) {
    plan.notes.push_back("the tool shortcuts are made for all users, which needs an administrator");
    plan.result = 1;
    return;
  }
  // An empty storage directory means the library's default. That default has not been through the
  // check in PlanShortcuts, so the quote is looked for again here.
  const VELUnicodeString storageDir =
      request.storageDir.IsEmpty() ? VELUnicodeString(VELGetEnvDir()) : request.storageDir;
  if (HoldsDoubleQuote(storageDir)) {
    plan.notes.push_back("the storage directory holds a double quote: no tool shortcut");
    plan.result = 1;
    return;
  }
  VELSysEnvManager manager;
  VELSysEnvTool* array = nullptr;
  int count = 0;
  if (manager.GetListOfTools(d.parts.productLine, array, count) != 0) {
    plan.notes.push_back(Text("the product line ", d.parts.productLine, " has no tools"));
    return;
  }
  // The core makes the array with array-new; it is ours to release.
  const std::unique_ptr<VELSysEnvTool[]> tools(array);

  // The label has its underscores turned into blanks here but not for the environment shortcut:
  // with a label "A_B" the tools go below "A B\Tools" and the environment shortcut into "A_B".
  // PlacesOf lists both folders for that reason.
  VELUnicodeString toolsFolder = WithBlanks(d.label);
  toolsFolder.Append("\\Tools");
  VELUnicodeString setupPaths;
  VELMakeConcat(d.runtimePaths, VELUnicodeString("code\\TalvoraDbSetup"), setupPaths);
  const Folders folders = FoldersOf(VELUnicodeString("tools"));
  // Once a launcher-started tool has found the launcher, every later shortcut shows its icon.
  int iconFlag = 0;

  for (int i = 0; i < count; ++i) {
    const VELSysEnvTool& tool = tools[i];
    VELUnicodeString file = tool.GetName();
    file.Append(".EXE");
    const VELUnicodeString executable = FindInPath(file, d.codeBinPaths);

    // "!OTHER": the tool gives way to another tool of the list whose executable is installed.
    const VELUnicodeString condition = tool.GetConditions();
    if (!condition.IsEmpty() && condition[0] == u'!') {
      const VELUnicodeString other = condition.SubString(1, -1);
      bool heldBack = false;
      for (int j = 0; j < count; ++j) {
        // The first tool of that name settles the matter. A condition naming a tool that is not in
        // the list holds nothing back.
        if (tools[j].GetName().Compare(other) != 2) continue;
        VELUnicodeString otherFile = tools[j].GetName();
        otherFile.Append(".EXE");
        heldBack = !FindInPath(otherFile, d.codeBinPaths).IsEmpty();
        break;
      }
      if (heldBack) {
        plan.notes.push_back(Text("the tool ", tool.GetName(),
                                  (" gives way to " + other.ToUtf8() + ", which is installed")
                                      .c_str()));
        continue;
      }
    }

    // executablePart is the start of the command and decides whether there is a shortcut at all:
    // left empty, the tool is skipped with a note.
    VELUnicodeString iconPath, executablePart;
    if (!executable.IsEmpty()) {
      iconPath = executable;
      executablePart = "\"";
      executablePart.Append(executable);
      executablePart.Append("\"");
    }
    if (tool.IsLaunchedByVELSTART()) {
      const VELUnicodeString launcher = FindInPath(VELUnicodeString("VELSTART.EXE"), d.codeBinPaths);
      // A tool meant for the launcher is not started directly, so its own quoted path is discarded
      // even when the launcher turns out to be missing.
      executablePart.Reset();
      if (!launcher.IsEmpty()) {
        VELUnicodeString toolExecutable = executable;
        // Only launcher-started tools are also looked for in the setup folder, and only after the
        // code\bin folders.
        if (toolExecutable.IsEmpty()) toolExecutable = FindInPath(file, setupPaths);
        if (!toolExecutable.IsEmpty()) {
          executablePart = "\"";
          executablePart.Append(launcher);
          executablePart.Append("\" -run ");
          executablePart.Append(VELQuoteArgument(file, 0));
        }
        // The icon comes from the tool's executable, not from the launcher that is the target.
        iconPath = toolExecutable;
        iconFlag = 1;
      }
    }
    if (executablePart.IsEmpty()) {
      plan.notes.push_back(Text("the tool ", file,
                                (" (or its launcher) is in none of " + d.codeBinPaths.ToUtf8() +
                                 ": no shortcut for it")
                                    .c_str()));
      continue;
    }

    // A label "Editor" and a release label "R2" give "Editor R2.lnk". PlacesOf builds the name in
    // the same steps.
    VELUnicodeString linkName = tool.GetLabel();
    linkName.Append(" ");
    linkName.Append(d.parts.releaseLabel);
    linkName = LinkFile(linkName);
    VELUnicodeString command = executablePart;
    command.Append(" -env ");
    command.Append(VELQuoteArgument(request.envName, 0));
    command.Append(" -direnv ");
    command.Append(VELQuoteArgument(storageDir, 1));
    command.Append(" ");
    // The tool's own options come last; when it has none the command ends in a blank.
    command.Append(tool.GetOptions());

    if (!VELIsValidName(linkName) || !ValidLevels(toolsFolder)) {
      plan.notes.push_back(Text("the shortcut name ", linkName, " cannot be used: no shortcut"));
      continue;
    }
    // The folders are the same for the whole list, so the first tool to get this far ends the loop
    // with one note instead of one for each tool.
    if (!folders.found) {
      plan.notes.push_back("the all-users shell folders cannot be found: no tool shortcut");
      return;
    }
    PlannedShortcut shortcut;
    shortcut.path = Below(folders.programs, {toolsFolder, linkName});
    // A refresh run puts tool shortcuts only into folders that exist already.
    if (request.refresh) {
      const std::string folder = Below(folders.programs, {toolsFolder});
      if (!FileExists(folder)) {
        plan.notes.push_back("-refresh creates no folder, and " + folder +
                             " is missing: no shortcut " + linkName.ToUtf8());
        continue;
      }
    } else {
      MissingFolders(folders.programs, toolsFolder, plan.folders);
    }
    SplitCommand(command, shortcut.target, shortcut.arguments);
    if (iconFlag) shortcut.icon = iconPath;
    shortcut.kept = request.refresh && FileExists(shortcut.path);
    plan.shortcuts.push_back(shortcut);
  }
}

}  // namespace

ShortcutPlan PlanShortcuts(const ShortcutRequest& request) {
  ShortcutPlan plan;
  // A double quote in the storage directory would end its quoted argument early. An empty storage
  // directory is accepted.
  if (request.installPaths.IsEmpty() || request.envName.IsEmpty() ||
      !VELIsValidName(request.envName) || HoldsDoubleQuote(request.storageDir)) {
    plan.notes.push_back(
        "the environment name, the installation directories or the storage directory cannot go "
        "into a shortcut");
    plan.result = 1;
    return plan;
  }
  const Derived d = Derive(request);
  // Without a load module there is nothing for the environment shortcut to start, yet the tools
  // are still planned, as the result stays 0.
  if (d.module == "NONE") {
    plan.notes.push_back(Text("the product line ", d.parts.productLine,
                              " has no load module: no environment shortcut"));
  } else if (request.desktop || request.menu) {
    PlanEnvironmentShortcut(request, d, plan);
    // A failed environment shortcut ends the plan before the tools are looked at.
    if (plan.result != 0) return plan;
  }
  if (request.tools) PlanToolShortcuts(request, d, plan);
  return plan;
}

// Gives the places where shortcuts of this environment would be, whether or not they exist. The
// environment's own places depend on the scope's install option, those of the tools do not.
ShortcutPlaces PlacesOf(const VELUnicodeString& envName, const VELUnicodeString& productLine,
                        const Scope& scope) {
  ShortcutPlaces places;
  const EnvNameParts parts = AnalyseEnvName(envName, productLine);
  VELSysEnvManager manager;
  const VELUnicodeString label = manager.GetLabelForProductLine(parts.productLine);
  const VELUnicodeString linkName = LinkFile(WithBlanks(parts.displayName));
  const Folders folders = FoldersOf(VELUnicodeString(scope.installOption));
  if (folders.found) {
    places.environment.push_back(Below(folders.programs, {label, linkName}));
    places.environment.push_back(Below(folders.desktop, {linkName}));
  }
  VELSysEnvTool* array = nullptr;
  int count = 0;
  if (manager.GetListOfTools(parts.productLine, array, count) == 0) {
    const std::unique_ptr<VELSysEnvTool[]> tools(array);
    const Folders toolFolders = FoldersOf(VELUnicodeString("tools"));
    VELUnicodeString toolsFolder = WithBlanks(label);
    toolsFolder.Append("\\Tools");
    // When the all-users folders are not found the loop does not run and no tool place is listed.
    for (int i = 0; toolFolders.found && i < count; ++i) {
      VELUnicodeString toolLink = tools[i].GetLabel();
      toolLink.Append(" ");
      toolLink.Append(parts.releaseLabel);
      places.tools.push_back(Below(toolFolders.programs, {toolsFolder, LinkFile(toolLink)}));
    }
    if (toolFolders.found) {
      // The "Tools" folder stands before its parent, because a directory can be removed only once
      // it is empty.
      places.folders.push_back(Below(toolFolders.programs, {toolsFolder}));
      places.folders.push_back(Below(toolFolders.programs, {WithBlanks(label)}));
    }
  }
  if (folders.found) places.folders.push_back(Below(folders.programs, {label}));
  return places;
}

// The shortcuts go first, so that their folders can be empty when their turn comes. With tools
// false the tool shortcuts stay, and so does the folder that holds them.
void RemoveShortcutsAt(const ShortcutPlaces& places, bool tools) {
  auto remove = [](const std::string& path) {
    ShortcutContent content;
    // The content is read only as a test: a file of that name that does not read as a shell link
    // is left alone.
    if (!FileExists(path) || !ReadShortcut(path, content)) return;
    const VELUnicodeString file(path.c_str());
    VELDeleteFile(&file);
  };
  for (const std::string& path : places.environment) remove(path);
  if (tools) {
    for (const std::string& path : places.tools) remove(path);
  }
  // A folder goes only when it is empty: whatever else it holds keeps it.
  for (const std::string& folder : places.folders)
    VELRemoveDirectoryW(VELUnicodeString(folder.c_str()).ConvertToUCChar());
}

bool ReadShortcut(const std::string& path, ShortcutContent& content) {
  // As the system reads the file: on Windows the shell itself, which gives the whole Unicode
  // target even where the file holds it in the code page only.
  VELShellLinkTarget link;
  // On failure content keeps what it held, so a caller must go by the result.
  if (VELReadShellLinkTarget(path.c_str(), link) != 0) return false;
  content.target = link.target;
  content.arguments = link.arguments;
  content.icon = link.iconLocation;
  return true;
}

// Prints the same layout as the overload in Report.cpp, from the content that ReadShortcut gives.
void PrintShortcut(const std::string& path, const ShortcutContent& content) {
  Line("  " + path);
  Line("    target: " + content.target.ToUtf8());
  // The arguments start with the blank that followed the target's closing quote.
  const std::string arguments = content.arguments.ToUtf8();
  Line("    arguments:" + (arguments.empty() || arguments[0] == ' ' ? "" : std::string(" ")) +
       arguments);
  if (!content.icon.IsEmpty()) Line("    icon: " + content.icon.ToUtf8());
}

// Mode 0 asks for existence only, not for the right to read or write. It serves for folders as
// well as for files, which MissingFolders depends on.
bool FileExists(const std::string& path) { return VELFileAccess(path.c_str(), 0) == 0; }

}  // namespace envadm
