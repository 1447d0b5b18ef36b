// Reading one variable of an environment file, plain or expanded.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "KT4INITENV.h"
#include "foundation/TextFormat.h"

namespace {

const char* const kSeparator =
    "\n=================================================================\n";

// Both operations share every step; the expanding one queries an expanded copy.
VELLibStatus ReadVariable(const char* envFile, const char* variable, char** value, bool expand,
                          int expandMode) {
  if (!envFile || !variable) return -1;
  auto manager = std::make_unique<VELSysEnvManager>();
  VELSysLog::SetLogFileName("velenv");
  VELSysLog::Write(kSeparator);
  VELSysLog::Write(FormatText(expand ? "VELReadVELEnv [EXP]: Getting %s from %s \n"
                                     : "VELReadVELEnv : Getting %s from %s \n",
                              variable, envFile)
                       .c_str());
  if (VELFileAccess(envFile, 4) != 0) {
    VELSysLog::Write(FormatText("ERROR : file %s is unaccessible !\n", envFile).c_str());
    return -1;
  }
  VELSysEnv* environment = nullptr;
  if (manager->Read(VELUnicodeString(envFile), 1, environment, 2) != 0 || !environment) {
    VELSysLog::Write("ERROR: Unable to read environment file.\n");
    return -1;
  }
  std::unique_ptr<VELSysEnv> copy;
  const VELSysEnv* source = environment;
  if (expand) {
    copy = std::make_unique<VELSysEnv>(*environment);
    copy->ExpandEnv(expandMode);
    source = copy.get();
  }
  const char* found = source->GetEnv(variable);
  if (!found) {
    if (value) *value = nullptr;
    // Defined, but its references make more text than an expansion may build: a failure of its
    // own, never the value half expanded.
    if (copy && copy->ExpansionFailed(variable)) {
      VELString reason;
      VELEnvFileLastError(&reason);
      VELSysLog::Write(FormatText("ERROR: %s\n", reason.ConvertToChar()).c_str());
    }
    manager.reset();  // the manager goes before the copy, as it came first
    return -1;
  }
  if (value) {
    const size_t length = std::strlen(found);
    char* out = static_cast<char*>(VELAllocate(length + 1));
    if (!out) {
      // No copy means no value: that is a failure, never a success with a null value.
      *value = nullptr;
      VELSysLog::Write(FormatText("ERROR: Unable to allocate %s bytes for the value of %s.\n",
                                  std::to_string(length + 1).c_str(), variable)
                           .c_str());
      manager.reset();
      return -1;
    }
    std::memcpy(out, found, length + 1);
    *value = out;
  }
  VELSysLog::Write(FormatText("Read Variable OK: %s=%s\n", variable, found).c_str());
  manager.reset();
  return 0;
}

}  // namespace

extern "C" VELLibStatus VELReadVELEnv(const char* envFile, const char* variable, char** value) {
  return ReadVariable(envFile, variable, value, false, 0);
}

extern "C" VELLibStatus VELReadVELEnvExp(const char* envFile, const char* variable, char** value,
                                         int expandMode) {
  return ReadVariable(envFile, variable, value, true, expandMode);
}

// The same runtime's free as the malloc of ReadVariable.
extern "C" void VELFreeVELEnvValue(char* value) { std::free(value); }
