// The application shortcut: the shortcut that starts an application of the suite in an
// environment through the launcher, on the desktop and in the product line's start-menu folder.
#include "DevTrace.h"
#include "KT4INITENV.h"
#include "NameAnalysis.h"
#include "ShortcutSupport.h"

namespace {

// The application's file: the name when its first ".exe" (or, failing that, its first ".EXE")
// ends it, else the name with ".EXE" appended.
VELUnicodeString ApplicationFile(const VELUnicodeString& name) {
  const int length = name.GetLengthInChar();
  for (const char* extension : {".exe", ".EXE"}) {
    const int at = name.SearchSubString(extension, 0, 1);
    if (at >= 0 && at + 4 == length) return name;
  }
  VELUnicodeString file = name;
  file.Append(".EXE");
  return file;
}

}  // namespace

int PXAInitEnvUser(VELUnicodeString iEnvName, VELUnicodeString iConcatenation,
                   VELUnicodeString iEnvDir, VELUnicodeString iOption, VELUnicodeString OsType,
                   VELUnicodeString iApplicationName, int, int, int desktopFlag,
                   int startMenuFlag, int refreshFlag, VELUnicodeString productLine) {
  DevTrace trace;
  if (trace.Active()) {
    trace.Print("#INTUSRENV# ================================================\n");
    trace.Print("#INTUSRENV# Creating PXA application shortcut:\n");
    trace.Print("#INTUSRENV# ================================================\n");
    trace.Print("#INTUSRENV#   => iEnvName=%s\n", iEnvName.ConvertToChar());
    trace.Print("#INTUSRENV#   => iConcatenation=%s\n", iConcatenation.ConvertToChar());
    trace.Print("#INTUSRENV#   => iEnvDir=%s\n", iEnvDir.ConvertToChar());
    trace.Print("#INTUSRENV#   => iOption=%s\n", iOption.ConvertToChar());
    trace.Print("#INTUSRENV#   => OsType=%s\n", OsType.ConvertToChar());
    trace.Print("#INTUSRENV#   => iApplicationName=%s\n", iApplicationName.ConvertToChar());
    trace.Print("#INTUSRENV#   => Put Desktop Icone =%d\n", desktopFlag);
    trace.Print("#INTUSRENV#   => Put Start Menu Icone =%d\n", startMenuFlag);
  }

  // The environment name names the shortcut and, with the storage directory, goes into its command
  // line: a name the name check refuses, or a directory holding a double quote (which would end
  // its quoted value early), is an argument error.
  if (iConcatenation.GetLengthInByte() == 0 || iEnvName.GetLengthInByte() == 0 ||
      iApplicationName.GetLengthInByte() == 0 || !VELIsValidName(iEnvName) ||
      HoldsDoubleQuote(iEnvDir)) {
    trace.Print("#INTUSRENV# ERROR: One of the input argument is NULL\n");
    return 1;
  }

  VELUnicodeString runtimeView = iConcatenation;
  if (!OsType.IsEmpty()) VELMakeConcat(iConcatenation, OsType, runtimeView);

  VELAdmMainEnv context;
  const bool administrator = context.IsSystemAdmin() != 0;
  const bool optionAccepted =
      iOption == "no" || (administrator && (iOption == "yes" || iOption == "setup" ||
                                            iOption == "setup_but_init" || iOption == "tools"));
  if (!optionAccepted) {
    trace.Print("#INTUSRENV# ERROR: %s is not a valid InstallOption\n", iOption.ConvertToChar());
    return 1;
  }

  VELUnicodeString binPaths;
  VELMakeConcat(runtimeView, VELUnicodeString("\\code\\bin"), binPaths);

  const VELUnicodeString applicationFile = ApplicationFile(iApplicationName);
  const VELUnicodeString applicationPath = FindInPath(applicationFile, binPaths);
  const VELUnicodeString launcherPath = FindInPath(VELUnicodeString("velstart.exe"), binPaths);
  trace.Print("#INTUSRENV# Search velstart. exe in %s\n# velstart.exe was found in: %s\n",
              binPaths.ConvertToChar(), launcherPath.ConvertToChar());
  if (applicationPath.IsEmpty()) {
    trace.Print("#INTUSRENV# Unable to get %s from the runtime view, no shortcut will be created\n.",
                applicationFile.ConvertToChar());
    return 1;
  }

  const ComScope com;
  const EnvNameParts parts = AnalyseEnvName(iEnvName, productLine);
  VELSysEnvManager manager;
  const VELUnicodeString label = manager.GetLabelForProductLine(parts.productLine);
  VELUnicodeString linkName = parts.displayName;
  ReplaceEvery(linkName, "_", " ");

  if (!com.Initialised()) {
    trace.Print("#INTUSRENV# ERROR: Unable to initialize Windows shortcuts managment\n");
    return 1;
  }

  // The launcher takes one trailing "\" of the storage directory as the end of the value.
  const int dirLength = iEnvDir.GetLengthInChar();
  if (dirLength > 0 && iEnvDir[dirLength - 1] == u'\\') iEnvDir.Resize(dirLength - 1);

  if (iOption == "yes" || iOption == "no") {
    // The values are quoted the way the launcher's C runtime splits its command line, so each
    // arrives as one argument, unchanged: a name with a blank stays one argument, and backslashes
    // before a closing double quote are doubled so that the quote still closes the value.
    VELUnicodeString command("\"");
    command.Append(launcherPath);
    command.Append("\"");
    command.Append(" -run ");
    command.Append(VELQuoteArgument(applicationFile, 1));
    command.Append(" -env ");
    command.Append(VELQuoteArgument(iEnvName, 0));
    command.Append(" -direnv ");
    command.Append(VELQuoteArgument(iEnvDir, 1));
    command.Append(" -nowindow ");

    VELUnicodeString comment("Shortcut to");
    comment.Append(applicationFile);
    const int placement = (desktopFlag ? 1 : 0) + (startMenuFlag ? 2 : 0);
    const int linked = VELAdmLink(command, linkName, label, comment, applicationPath, iOption,
                                  placement, 1, refreshFlag);
    trace.Print("#INTUSRENV# Cmd in shortcut: %s \n", command.ConvertToChar());
    // A shortcut that could not be written is a failure: the caller stops on it and its own
    // caller learns that the environment has no shortcut. What was written stays. With neither
    // flag nothing was asked for, so nothing failed, even when a shell folder cannot be had.
    if (linked != 0 && placement != 0) return 1;
  }
  return 0;
}
