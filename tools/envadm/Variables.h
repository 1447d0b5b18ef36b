// What create stores in the registry: the environment entry and one value per variable of the
// installation's descriptor, worked out without storing anything.
#ifndef ENVADM_VARIABLES_H
#define ENVADM_VARIABLES_H

#include <string>
#include <vector>

#include "EnvAdm.h"
#include "EnvRegistry.h"

namespace envadm {

struct VariableRequest {
  VELUnicodeString envName;
  VELUnicodeString installPaths;  // as given
  VELUnicodeString os;
  bool server = false;
  bool keepExisting = false;  // -new no
};

struct VariablePlan {
  // 0: the values below would be stored; 1: create fails (the library's message was shown);
  // 4: no descriptor on a system of neither Windows family; 10: the environment exists and is
  // kept.
  int result = 0;
  std::string descriptorFile;
  std::vector<RegistryValue> values;  // in the order they would be stored
};

// The steps of the creation up to the writes, with the library's messages where it gives them.
VariablePlan PlanVariables(const VariableRequest& request);

}  // namespace envadm

#endif
