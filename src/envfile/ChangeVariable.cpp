// Changing one variable of an environment file and saving it.
#include <cstring>
#include <memory>
#include <string>

#include "KT4INITENV.h"

namespace {

// A name or value that would change other lines of the file than the variable's own: a name that
// is empty, holds "=" or a line break, or starts like a comment; a value with a line break. And
// text that is not text of the caller's code page (VELNarrowText.h: UTF-8 on POSIX), which the
// environment would take with U+FFFD in its place: the name would then be another one
// ("LAT\xE9" set as a new "LAT?" line, the old value left) and the value another text, under a
// success.
std::string Refusal(const std::string& variable, bool nameIsText, const std::string& value,
                    bool valueIsText) {
  if (variable.empty()) return "\nERROR: Refused: the variable name is empty.";
  if (variable.find_first_of("=\r\n") != std::string::npos)
    return "\nERROR: Refused: the variable name holds \"=\" or a line break.";
  if (variable[0] == '!' || variable[0] == '#')
    return "\nERROR: Refused: the variable name starts with a comment character.";
  if (!nameIsText)
    return "\nERROR: Refused: the variable name is not " + VELNarrowCodePage() + " text.";
  if (value.find_first_of("\r\n") != std::string::npos)
    return "\nERROR: Refused: the new value holds a line break.";
  if (!valueIsText) return "\nERROR: Refused: the new value is not " + VELNarrowCodePage() + " text.";
  return std::string();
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
  // The caller's texts are narrow text of the platform (the ANSI code page on Windows); the file
  // and the log hold UTF-8.
  std::string file, name, value;
  const bool pathIsText = VELNarrowToUtf8(envFile, file) != 0;
  const bool nameIsText = VELNarrowToUtf8(variable, name) != 0;
  const bool valueIsText = VELNarrowToUtf8(newValue, value) != 0;
  // The log holds them in UTF-8, or as given when they are no text.
  const std::string loggedFile = pathIsText ? file : envFile;
  VELSysLog::Write(("\n" + std::string(59, '-')).c_str());
  VELSysLog::Write("\nVELChVelEnv: ");
  VELSysLog::Write(("\nEnvironment = " + loggedFile).c_str());
  VELSysLog::Write(("\nVariable = " + (nameIsText ? name : std::string(variable))).c_str());
  VELSysLog::Write(("\nNew value = " + (valueIsText ? value : std::string(newValue))).c_str());
  if (const std::string refusal = Refusal(name, nameIsText, value, valueIsText); !refusal.empty()) {
    VELSysLog::Write(refusal.c_str());
    return -1;
  }
  if (VELFileAccess(file.c_str(), 4) != 0) {
    VELSysLog::Write(("\nERROR:Cannot access environment file " + loggedFile).c_str());
    return -1;
  }
  VELSysEnv* environment = nullptr;
  if (manager->Read(VELUnicodeString(file.c_str()), 1, environment, 2) != 0 || !environment) {
    VELSysLog::Write(("\nERROR:Unable to read the file " + loggedFile).c_str());
    return -1;
  }
  environment->PutEnv(VELUnicodeString(name.c_str()), VELUnicodeString(value.c_str()), 1, 0,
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
