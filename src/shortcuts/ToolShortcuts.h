// The tool shortcuts: the last step of VELInitEnvUser for the install option "tools".
#ifndef KT4INITENV_TOOL_SHORTCUTS_H
#define KT4INITENV_TOOL_SHORTCUTS_H

#include <KT4GROUP.h>

#include "DevTrace.h"

// What VELInitEnvUser worked out for the tool shortcuts.
struct ToolShortcutInputs {
  VELUnicodeString envName;       // as given
  VELUnicodeString storageDir;    // as given; empty: the running environment's
  VELUnicodeString installOption;
  int refreshFlag = 0;
  VELUnicodeString productLine;   // of the environment-name analysis
  VELUnicodeString releaseLabel;
  VELUnicodeString label;         // of the product line
  VELUnicodeString runtimePaths;
  VELUnicodeString codeBinPaths;
};

// Gives every tool of the product line its start-menu shortcut below "<label>\Tools". 0, or 1
// when COM cannot be initialised, the storage directory cannot be written into a command line, or
// a tool's shortcut could not be written (the others are still made).
int MakeToolShortcuts(const ToolShortcutInputs& in, VELSysEnvManager& manager,
                      const DevTrace& trace);

#endif
