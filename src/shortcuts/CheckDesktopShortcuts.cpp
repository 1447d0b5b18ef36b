// The presence check of an environment's shortcut: the file
// <programs folder>\<product line>\<environment name>.lnk, "_" read as blank in both names.
#include "DevTrace.h"
#include "KT4INITENV.h"
#include "NameAnalysis.h"

int CheckDesktopShortcuts(VELUnicodeString envName, VELSysEnv::Mode mode,
                          VELUnicodeString productLine) {
  DevTrace trace;
  const VELUnicodeString product = AnalyseEnvName(envName, productLine).productLine;
  trace.Print("#INTUSRENV#  Check Desktop Shortcuts: Name=%s Mode=%s ProductLine=%s\n",
              envName.ConvertToChar(), mode == VELSysEnv::Global ? "GLOBAL" : "USER",
              product.ConvertToChar());

  // Both names become parts of the tested path; one the name check refuses names no shortcut of
  // the environment, so it is not looked for outside the programs folder.
  const bool namesValid =
      VELIsValidName(envName) && (product.IsEmpty() || VELIsValidName(product));

  VELUnicodeString path;
  int error = 0;
  if (namesValid &&
      // Looked up as it is: a check creates nothing, and a folder that is missing holds no file.
      VELSHGetFolderPathW(nullptr,
                          (mode == VELSysEnv::Global ? VEL_CSIDL_COMMON_PROGRAMS
                                                     : VEL_CSIDL_PROGRAMS) |
                              VEL_CSIDL_FLAG_NO_CREATE,
                          nullptr, 0, path, error) == 0) {
    VELUnicodeString folder = product;
    ReplaceEvery(folder, "_", " ");
    VELUnicodeString file = envName;
    ReplaceEvery(file, "_", " ");
    path.Append("\\");
    path.Append(folder);
    path.Append("\\");
    path.Append(file);
    path.Append(".lnk");
  } else {
    path.Reset();
  }

  if (VELFileAccess(&path, 0, 0) == 0) {
    trace.Print("#INTUSRENV#  File %s is present.\n", path.ConvertToChar());
    return 1;
  }
  trace.Print("#INTUSRENV#  File %s is NOT present.\n", path.ConvertToChar());
  return 0;
}
