// The environment shortcuts: VELInitEnvUser gives an environment its shortcut on the desktop and
// in the start menu (through PXAInitEnvUser) and, for the install option "tools", one start-menu
// shortcut per tool of its product line.
#include <cstdio>

#include "AdmReport.h"
#include "DevTrace.h"
#include "KT4INITENV.h"
#include "NameAnalysis.h"
#include "ShortcutSupport.h"
#include "ToolShortcuts.h"

namespace {
// Outlives each call, so the parameter count and default text are set anew before a report reads
// them.
AdmMessageVariables g_messages;
}

// Returns 1 for a refused argument or install option and as soon as either shortcut step fails;
// shortcuts already written then stay. A run that asks for no icon and no tools still returns 0.
int VELInitEnvUser(VELUnicodeString& envName, VELUnicodeString& envPath,
                   VELUnicodeString& storageDir, VELUnicodeString& installOption,
                   VELUnicodeString& os, VELUnicodeString& kenexType, VELUnicodeString productLine,
                   int messageSwitch, int desktopIcon, int menuIcon, int refreshFlag) {
  DevTrace trace;
  if (trace.Active()) {
    trace.Print("#INTUSRENV# ================================================\n");
    trace.Print("#INTUSRENV# Creating the desktop shortcuts :\n");
    trace.Print("#INTUSRENV# ================================================\n");
    trace.Print("#INTUSRENV#          => Environment Name =%s\n", envName.ConvertToChar());
    trace.Print("#INTUSRENV#          => Environment Path =%s\n", envPath.ConvertToChar());
    trace.Print("#INTUSRENV#          => Storage Dir      =%s\n", storageDir.ConvertToChar());
    trace.Print("#INTUSRENV#          => Install Option   =%s\n", installOption.ConvertToChar());
    trace.Print("#INTUSRENV#          => OS               =%s\n", os.ConvertToChar());
    trace.Print("#INTUSRENV#          => Kenex Type       =%s\n", kenexType.ConvertToChar());
    trace.Print("#INTUSRENV#          => Product Line     =%s\n", productLine.ConvertToChar());
    trace.Print("#INTUSRENV#          => Add Desktop icon =%d\n", desktopIcon);
    trace.Print("#INTUSRENV#          => Add Menu icon    =%d\n", menuIcon);
  }

  // Set ahead of the argument checks, so a refused call changes it too.
  PrintMessages = messageSwitch;

  // The environment name names shortcuts and goes, with the storage directory, into their command
  // lines: a name the name check refuses, or a directory holding a double quote, is an argument
  // error.
  if (envPath.IsEmpty() || envName.IsEmpty() || !VELIsValidName(envName) ||
      HoldsDoubleQuote(storageDir)) {
    trace.Print("#INTUSRENV# ERROR - One or more argument is not correctly set \n");
    return 1;
  }

  // Only the tool shortcuts use this extended concatenation. PXAInitEnvUser gets the plain envPath
  // and adds os itself; handing it runtimePaths would add os twice.
  VELUnicodeString runtimePaths = envPath;
  if (!os.IsEmpty()) VELMakeConcat(runtimePaths, os, runtimePaths);
  if (!kenexType.IsEmpty()) VELMakeConcat(runtimePaths, kenexType, runtimePaths);

  // A three-part name overrides the productLine argument: PRDX.R21.SP3 looks up module and label
  // for PRDX, while a name such as PROD uses the argument and the release label Q7R19.
  const EnvNameParts parts = AnalyseEnvName(envName, productLine);
  VELSysEnvManager manager;
  const VELUnicodeString module = manager.GetModuleForProductLine(parts.productLine);
  const VELUnicodeString label = manager.GetLabelForProductLine(parts.productLine);

  // PXAInitEnvUser is stricter: it accepts options other than "no" from an administrator only, and
  // writes a link just for "yes" and "no".
  if (!(installOption == "yes" || installOption == "setup" || installOption == "setup_but_init" ||
        installOption == "tools" || installOption == "no")) {
    trace.Print("#INTUSRENV# ERROR - Incorrect install option \n");
    return 1;
  }

  VELUnicodeString codeBinPaths;
  if (VELMakeConcat(runtimePaths, VELUnicodeString("\\code\\bin"), codeBinPaths) != 0) {
    g_messages.AdmMsgParameterCount = 0;
    g_messages.AdmMsgDefault = "Environment Variable Computing Failed.";
    ReportAdmMessage(g_messages, "ErrMessage19.Text");
    VELConsoleFlush(VEL_STDOUT);
    trace.Print("#INTUSRENV# WARNING - Unable to get the RTV concatenation\n");
    // The run goes on with an empty list, which only the tool searches use; PXAInitEnvUser builds
    // its own from envPath and os.
    codeBinPaths.Reset();
  }

  // "NONE" skips just the application shortcut; the tools step below still runs.
  if (module == "NONE") {
    trace.Print("#INTUSRENV# There is no load module to launch for %s\n",
                parts.productLine.ConvertToChar());
  } else if (desktopIcon || menuIcon) {
    // A failure here ends the run before any tool shortcut. With "tools" and an icon flag set,
    // that happens to a caller who is not an administrator.
    if (PXAInitEnvUser(envName, envPath, storageDir, installOption, os, module, messageSwitch, 0,
                       desktopIcon, menuIcon, refreshFlag, productLine) != 0)
      return 1;
  }

  if (installOption == "tools") {
    ToolShortcutInputs in;
    in.envName = envName;
    // May be empty: MakeToolShortcuts then takes the running environment's directory and repeats
    // the double-quote check on it.
    in.storageDir = storageDir;
    in.installOption = installOption;
    in.refreshFlag = refreshFlag;
    in.productLine = parts.productLine;
    in.releaseLabel = parts.releaseLabel;
    in.label = label;
    in.runtimePaths = runtimePaths;
    in.codeBinPaths = codeBinPaths;
    if (MakeToolShortcuts(in, manager, trace) != 0) return 1;
  }
  return 0;
}
