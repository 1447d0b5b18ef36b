// Environments of more values than a descriptor can hold (its read limit is 409,600 bytes),
// stored through the library's writer as a creation stores them: for the benchmarks of large
// environments. The program links the library (KT4INITENV).
#ifndef KT4BENCH_STORED_VARIABLES_H
#define KT4BENCH_STORED_VARIABLES_H

#include <cstdio>
#include <string>

#include <KT4GROUP.h>
#include <KT4INITENV.h>

#include "BenchSupport.h"

namespace kt4bench {

// The key of the environment's values in the user scope.
inline std::string EnvironmentKey(const std::string& env) {
  return "Software\\MORVANE\\VELVariables\\" + env;
}

// The variables VEL_V000000, VEL_V000001, ... of the environment, each a reference variable of
// about 30 characters, stored through VELWriteEnv in one batch as VELInitEnv stores them (the
// environment's own entry first).
inline void WriteVariables(const std::string& env, int count) {
  VELUnicodeString name(env.c_str()), paths("/opt/rootA;/opt/rootB"), type("Reference Variables"),
      path, option("no");
  VELRegistryBatch batch(VEL_HKEY_CURRENT_USER, EnvironmentKey(env).c_str());
  MarkerPending = 1;
  char variable[32], value[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(variable, sizeof variable, "VEL_V%06d", i);
    std::snprintf(value, sizeof value, "C:\\Data\\settings\\area%06d", i);
    VELUnicodeString variableName(variable), variableValue(value);
    if (VELWriteEnv(name, paths, variableName, type, variableValue, path, option) != 0)
      Fail("VELWriteEnv failed");
  }
  if (!batch.Commit()) Fail("the batch was not committed");
}

}  // namespace kt4bench

#endif
