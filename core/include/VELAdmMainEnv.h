// The administration context of a tool: its arguments, the operating-system folder name and the
// administrator check.
#ifndef VEL_ADM_MAIN_ENV_H
#define VEL_ADM_MAIN_ENV_H

#include "VELCoreExport.h"

class KT4GROUP_API VELAdmMainEnv {
 public:
  VELAdmMainEnv();
  ~VELAdmMainEnv();

  // The process's arguments: on Windows the process command line split as the C runtime splits
  // it, elsewhere the process's own argument vector, both as UTF-8; argv[argc] is null. After
  // SetArgcArgv, the arguments given there. The array stays owned by the core.
  void GetArgcArgv(int& argc, char**& argv);
  // The operating-system folder name: the setting VELOS, else "win64" on Windows and "linux64"
  // elsewhere.
  const char* GetOS();
  // Non-zero for an administrator: on Windows an elevated member of Administrators, elsewhere
  // the effective user id 0.
  int IsSystemAdmin();

  // Replaces the arguments that GetArgcArgv gives for the rest of the process (a tool hands over
  // the arguments after its verb this way). The texts are copied; argv[0] is the program.
  static void SetArgcArgv(int argc, const char* const* argv);
};

#endif
