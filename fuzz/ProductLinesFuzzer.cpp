// The product-line file (JSON) on arbitrary content, through the environment manager.
//
// The content is written as the file the setting VELProductLines names. Checked beside the
// sanitizers: every product line the manager lists is found again by its name (with "_" and
// blank alike) with a label and its tools; an unknown name has its own name as label, the
// module "NONE" and no tools.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <KT4GROUP.h>

#include "FuzzSupport.h"

namespace {

void CheckUnknown(VELSysEnvManager& manager, const VELUnicodeString& name) {
  kt4fuzz::Check(manager.GetLabelForProductLine(name) == name,
                 "an unknown product line has its own name as label");
  kt4fuzz::Check(manager.GetModuleForProductLine(name) == "NONE",
                 "an unknown product line has the module NONE");
  VELSysEnvTool* tools = nullptr;
  int count = -1;
  kt4fuzz::Check(manager.GetListOfTools(name, tools, count) != 0 && tools == nullptr &&
                     count == -1,
                 "an unknown product line has no tools and leaves the output untouched");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kt4fuzz::Sandbox();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& sandbox = kt4fuzz::Sandbox();
  kt4fuzz::WriteFile(std::getenv("VELProductLines"),
                     std::string(reinterpret_cast<const char*>(data), size));

  VELSysEnvManager manager;
  VELListValVELUnicodeString lines;
  const int listed = manager.GetListOfProductLines(lines, 0);
  if (listed != 0) {
    kt4fuzz::Check(lines.Size() == 0, "a file that is no product-line file lists nothing");
  }
  for (int i = 1; i <= lines.Size(); ++i) {
    const VELUnicodeString& name = lines[i];
    kt4fuzz::Check(!name.IsEmpty(), "a listed product line has a name");
    kt4fuzz::Check(!manager.GetLabelForProductLine(name).IsEmpty(),
                   "a listed product line has a label");
    kt4fuzz::Check(!manager.GetModuleForProductLine(name).IsEmpty(),
                   "a listed product line has a module");
    VELSysEnvTool* tools = nullptr;
    int count = -1;
    kt4fuzz::Check(manager.GetListOfTools(name, tools, count) == 0,
                   "a listed product line is found again by its name");
    kt4fuzz::Check(count >= 0 && (count == 0 || tools != nullptr), "the tools come as an array");
    for (int t = 0; t < count; ++t) {
      kt4fuzz::Check(!tools[t].GetName().IsEmpty() && !tools[t].GetLabel().IsEmpty(),
                     "a tool has a name and a label");
      const int launched = tools[t].IsLaunchedByVELSTART();
      kt4fuzz::Check(launched == 0 || launched == 1, "the launcher flag is 0 or 1");
      tools[t].GetOptions();
      tools[t].GetConditions();
    }
    delete[] tools;
  }
  CheckUnknown(manager, VELUnicodeString("No Such Product Line \xE2\x80\x94 at all"));
  (void)sandbox;
  return 0;
}
