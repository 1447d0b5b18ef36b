// The tool shortcuts: one start-menu shortcut per tool of the product line, started directly or
// through the launcher VELSTART.EXE.
#include "ToolShortcuts.h"

#include <memory>

#include "KT4INITENV.h"
#include "NameAnalysis.h"
#include "ShortcutSupport.h"

namespace {

VELUnicodeString ExecutableFile(const VELSysEnvTool& tool) {
  VELUnicodeString file = tool.GetName();
  file.Append(".EXE");
  return file;
}

// Whether the tool's condition "!<other tool>" holds back its shortcut: the other tool is a tool
// of the list and its executable is installed.
bool HeldBackByCondition(const VELSysEnvTool& tool, const VELSysEnvTool* tools, int count,
                         const VELUnicodeString& codeBinPaths) {
  const VELUnicodeString condition = tool.GetConditions();
  if (condition.IsEmpty() || condition[0] != u'!') return false;
  const VELUnicodeString other = condition.SubString(1, -1);
  for (int i = 0; i < count; ++i) {
    if (tools[i].GetName().Compare(other) == 2)
      return !FindInPath(ExecutableFile(tools[i]), codeBinPaths).IsEmpty();
  }
  return false;
}

// Whether the tools folder is missing from the programs folder that VELAdmLink writes into for
// the install option. A refresh run makes no folder there: its shortcut is then not asked for.
bool ToolsFolderMissing(const VELUnicodeString& installOption, const VELUnicodeString& toolsFolder) {
  const bool allUsersOption =
      installOption == "yes" || installOption == "setup" || installOption == "tools";
  VELOSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = 276;
  const bool ntFamily =
      !(VELGetVersionExW(&version) && version.dwPlatformId == VEL_VER_PLATFORM_WIN32_WINDOWS);
  VELUnicodeString programs;
  int error = 0;
  if (VELSHGetFolderPathW(nullptr,
                          (allUsersOption && ntFamily ? VEL_CSIDL_COMMON_PROGRAMS
                                                      : VEL_CSIDL_PROGRAMS) |
                              VEL_CSIDL_FLAG_NO_CREATE,
                          nullptr, 0, programs, error) != 0)
    return false;
  programs.Append("\\");
  programs.Append(toolsFolder);
  return VELFileAccess(programs.ConvertToChar(), 0) != 0;
}

}  // namespace

int MakeToolShortcuts(const ToolShortcutInputs& in, VELSysEnvManager& manager,
                      const DevTrace& trace) {
  trace.Print("#INTUSRENV# ================================================\n");
  trace.Print("#INTUSRENV# Creating Tools shortcut:\n");
  trace.Print("#INTUSRENV# ================================================\n");

  // The running environment's directory stands in for an empty one; like the argument, it must
  // not hold a double quote, which would end its quoted value in the command line.
  const VELUnicodeString storageDir =
      in.storageDir.IsEmpty() ? VELUnicodeString(VELGetEnvDir()) : in.storageDir;
  if (HoldsDoubleQuote(storageDir)) {
    trace.Print("#INTUSRENV# ERROR - One or more argument is not correctly set \n");
    return 1;
  }

  const ComScope com;
  if (!com.Initialised()) {
    trace.Print("#INTUSRENV# ERROR - Unable to initialize the IShell interface.\n");
    return 1;
  }

  VELSysEnvTool* toolArray = nullptr;
  int count = 0;
  if (manager.GetListOfTools(in.productLine, toolArray, count) != 0) {
    trace.Print(
        "#INTUSRENV# ERROR : Unable to get the list of tools associated to this product line.\n");
    toolArray = nullptr;
    count = 0;
  } else {
    trace.Print("#INTUSRENV# => Creating %d tools shortcuts for  %s : \n", count,
                in.productLine.ConvertToChar());
  }
  // The core makes the array with array-new; it is ours to release.
  const std::unique_ptr<VELSysEnvTool[]> tools(toolArray);

  VELUnicodeString toolsFolder = in.label;
  ReplaceEvery(toolsFolder, "_", " ");
  toolsFolder.Append("\\Tools");
  VELUnicodeString setupPaths;
  VELMakeConcat(in.runtimePaths, VELUnicodeString("code\\TalvoraDbSetup"), setupPaths);
  // Once a launcher-started tool has found the launcher, every later shortcut shows its icon.
  int iconFlag = 0;
  // The launcher is the same for every tool of the run: it is looked for once, when first needed.
  bool launcherSearched = false;
  VELUnicodeString launcher;
  // The tools' folders are walked once for the whole run, and the shortcuts written into them.
  const VELShortcutBatch batch;
  // A shortcut that is asked for and cannot be written fails the run; the others are still made.
  int failed = 0;

  for (int i = 0; i < count; ++i) {
    const VELSysEnvTool& tool = tools[i];
    const VELUnicodeString file = ExecutableFile(tool);
    const VELUnicodeString executable = FindInPath(file, in.codeBinPaths);
    if (HeldBackByCondition(tool, tools.get(), count, in.codeBinPaths)) continue;

    VELUnicodeString iconPath, executablePart;
    if (!executable.IsEmpty()) {
      iconPath = executable;
      executablePart = "\"";
      executablePart.Append(executable);
      executablePart.Append("\"");
    }
    const VELUnicodeString label = tool.GetLabel();
    const VELUnicodeString options = tool.GetOptions();

    if (tool.IsLaunchedByVELSTART()) {
      if (!launcherSearched) {
        launcher = FindInPath(VELUnicodeString("VELSTART.EXE"), in.codeBinPaths);
        launcherSearched = true;
      }
      executablePart.Reset();
      if (!launcher.IsEmpty()) {
        VELUnicodeString toolExecutable = executable;
        if (toolExecutable.IsEmpty()) toolExecutable = FindInPath(file, setupPaths);
        if (!toolExecutable.IsEmpty()) {
          executablePart = "\"";
          executablePart.Append(launcher);
          executablePart.Append("\" -run ");
          // The launcher's C runtime splits its arguments: a name with a blank stays one.
          executablePart.Append(VELQuoteArgument(file, 0));
        }
        iconPath = toolExecutable;
        iconFlag = 1;
      }
    }

    if (executablePart.IsEmpty()) {
      trace.Print("#INTUSRENV# => ERROR: Unable to find %s in %s (OPTIONS: %s) \n",
                  file.ConvertToChar(), in.codeBinPaths.ConvertToChar(), options.ConvertToChar());
      continue;
    }

    VELUnicodeString linkName = label;
    linkName.Append(" ");
    linkName.Append(in.releaseLabel);
    // Quoted as the launcher's C runtime splits: the name stays one argument, and backslashes
    // that end the directory are doubled so that they reach the tool as written.
    VELUnicodeString command = executablePart;
    command.Append(" -env ");
    command.Append(VELQuoteArgument(in.envName, 0));
    command.Append(" -direnv ");
    command.Append(VELQuoteArgument(storageDir, 1));
    command.Append(" ");
    if (!options.IsEmpty()) command.Append(options);

    trace.Print("#INTUSRENV#     |-> %s\n", linkName.ConvertToChar());
    const int linked = VELAdmLink(command, linkName, toolsFolder,
                                  VELUnicodeString("Shortcut to Tools"), iconPath,
                                  in.installOption, 2, iconFlag, in.refreshFlag);
    // With the refresh flag and the install option "tools", a missing tools folder is left
    // missing, and the shortcuts it would hold are not asked for.
    if (linked == 3 && in.refreshFlag && in.installOption == "tools" &&
        ToolsFolderMissing(in.installOption, toolsFolder)) {
      trace.Print("#INTUSRENV# => %s is missing and -refresh makes no folder: no shortcut %s \n",
                  toolsFolder.ConvertToChar(), linkName.ConvertToChar());
    } else if (linked != 0) {
      trace.Print("#INTUSRENV# => ERROR: Unable to write the shortcut %s in %s (%d) \n",
                  linkName.ConvertToChar(), toolsFolder.ConvertToChar(), linked);
      ++failed;
      // Without the shell folders no other tool's shortcut can be made either.
      if (linked == 1) break;
    }
  }
  return failed ? 1 : 0;
}
