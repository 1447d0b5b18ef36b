// The product lines present in an installation: those whose product-line file (and, in mode 0,
// load module) is found below the installation's directories for the running operating system.
#include <KT4GROUP.h>

#include "KT4INITENV.h"

namespace {

// The name with every blank replaced by "_", as product lines are named in file names.
VELUnicodeString WithUnderscores(const VELUnicodeString& name) {
  VELUnicodeString out(name);
  while (out.ReplaceSubString(VELUnicodeString(" "), VELUnicodeString("_")) != -1) {
  }
  return out;
}

}  // namespace

int VELGetListOfAvailablePrdLines(VELUnicodeString& installPath,
                                  VELListValVELUnicodeString& productLines, int mode) {
  VELSysEnvManager manager;
  VELListValVELUnicodeString all;
  if (manager.GetListOfProductLines(all, mode) != 0) return productLines.Size();

  VELAdmMainEnv context;
  VELUnicodeString searchPath;
  if (VELMakeConcat(installPath, VELUnicodeString(context.GetOS()), searchPath) == 0) {
    const std::string search = searchPath.ToUtf8();
    for (int i = 1; i <= all.Size(); ++i) {
      const VELUnicodeString& line = all[i];
      const VELUnicodeString fileName = WithUnderscores(line) + VELUnicodeString(".lp");
      if (!VELFindPath(fileName.ConvertToChar(), search.c_str())) continue;
      if (mode != 0) {
        productLines.Append(line);
        continue;
      }
      // Mode 0 also wants the load module; a product line without one ("NONE") is left out.
      const VELUnicodeString module = manager.GetModuleForProductLine(WithUnderscores(line));
      if (module.IsEmpty() || module == "NONE") continue;
      const VELUnicodeString modulePath = VELUnicodeString("code\\bin\\") + module;
      if (VELFindPath(modulePath.ConvertToChar(), search.c_str())) productLines.Append(line);
    }
  }
  productLines.RemoveDuplicates();
  return productLines.Size();
}
