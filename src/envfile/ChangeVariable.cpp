// Changing one variable of an environment file and saving it.
#include <cstring>
#include <memory>
#include <string>

#include "KT4INITENV.h"

namespace {

// A name or value that would change other lines of the file than the variable's own: a name that
// is empty, holds "=" or a line break, or starts like a comment; a value with a line break. And
// text that is not UTF-8, which the environment's text would take with U+FFFD in its place: the
// name would then be another one ("LAT\xE9" set as a new "LAT?" line, the old value left) and the
// value another text, under a success.
const char* Refusal(const char* variable, const char* value) {
  if (!*variable) return "\nERROR: Refused: the variable name is empty.";
  if (std::strpbrk(variable, "=\r\n"))
    return "\nERROR: Refused: the variable name holds \"=\" or a line break.";
  if (variable[0] == '!' || variable[0] == '#')
    return "\nERROR: Refused: the variable name starts with a comment character.";
  if (!VELIsUtf8(variable)) return "\nERROR: Refused: the variable name is not UTF-8 text.";
  if (std::strpbrk(value, "\r\n")) return "\nERROR: Refused: the new value holds a line break.";
  if (!VELIsUtf8(value)) return "\nERROR: Refused: the new value is not UTF-8 text.";
  return nullptr;
}

}  // namespace

extern "C" VELLibStatus VELChVELEnv(const char* envFile, const char* variable,
                                    const char* newValue) {
  VELSysLog::SetLogFileName("velenv");
  auto manager = std::make_unique<VELSysEnvManager>();
  if (!envFile || !variable || !newValue) {
    VELSysLog::Write(("\n" + std::string(52, '-')).c_str());
    VELSysLog::Write("\nVELChVelEnv:ERROR - One of the parameters is NULL ");
    return -1;
  }
  VELSysLog::Write(("\n" + std::string(59, '-')).c_str());
  VELSysLog::Write("\nVELChVelEnv: ");
  VELSysLog::Write((std::string("\nEnvironment = ") + envFile).c_str());
  VELSysLog::Write((std::string("\nVariable = ") + variable).c_str());
  VELSysLog::Write((std::string("\nNew value = ") + newValue).c_str());
  if (const char* refusal = Refusal(variable, newValue)) {
    VELSysLog::Write(refusal);
    return -1;
  }
  if (VELFileAccess(envFile, 4) != 0) {
    VELSysLog::Write((std::string("\nERROR:Cannot access environment file ") + envFile).c_str());
    return -1;
  }
  VELSysEnv* environment = nullptr;
  if (manager->Read(VELUnicodeString(envFile), 1, environment, 2) != 0 || !environment) {
    VELSysLog::Write((std::string("\nERROR:Unable to read the file ") + envFile).c_str());
    return -1;
  }
  environment->PutEnv(VELUnicodeString(variable), VELUnicodeString(newValue), 1, 0,
                      VELUnicodeString());
  VELSysLog::Write("\nVELChVELEnv ... OK");
  if (manager->Write(environment, 1) != 0) {
    VELSysLog::Write("\nERROR: Unable to save environment file.");
    return -1;
  }
  // The file's folder took no temporary file: the change was written into the file itself, which
  // a reader may have seen half made.
  VELString inPlace;
  if (VELEnvFileLastSaveInPlace(&inPlace))
    VELSysLog::Write((std::string("\nWARNING: ") + inPlace.ConvertToChar()).c_str());
  manager.reset();
  VELSysLog::Write("\nEnvironmnet file saved.");
  return 0;
}
