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

// Both operations share every step; the expanding one queries an expanded copy. The caller's
// texts are narrow text of the platform (VELNarrowText.h: the ANSI code page on Windows), taken
// into the environment's UTF-8 and the value given back in them.
VELLibStatus ReadVariable(const char* envFile, const char* variable, char** value, bool expand,
                          int expandMode) {
  if (!envFile || !variable) return -1;
  auto manager = std::make_unique<VELSysEnvManager>();
  std::string file, name;
  const bool pathIsText = VELNarrowToUtf8(envFile, file) != 0;
  // A name that is no text of the code page is looked up by its bytes, as the file's own names
  // are kept (a file written by a tool of another code page).
  const bool named = VELNarrowToUtf8(variable, name) != 0;
  // The log holds the caller's texts in UTF-8, or as given when they are no text.
  const char* const loggedFile = pathIsText ? file.c_str() : envFile;
  const char* const loggedName = named ? name.c_str() : variable;
  VELSysLog::SetLogFileName("velenv");
  VELSysLog::Write(kSeparator);
  VELSysLog::Write(FormatText(expand ? "VELReadVELEnv [EXP]: Getting %s from %s \n"
                                     : "VELReadVELEnv : Getting %s from %s \n",
                              loggedName, loggedFile)
                       .c_str());
  if (VELFileAccess(file.c_str(), 4) != 0) {
    VELSysLog::Write(FormatText("ERROR : file %s is unaccessible !\n", loggedFile).c_str());
    return -1;
  }
  VELSysEnv* environment = nullptr;
  if (manager->Read(VELUnicodeString(file.c_str()), 1, environment, 2) != 0 || !environment) {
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
  const char* found = source->GetEnv(loggedName);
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
    // A value the caller's code page cannot hold whole would reach it as another text.
    std::string narrow;
    if (!VELUtf8ToNarrow(found, narrow)) {
      *value = nullptr;
      VELSysLog::Write(FormatText("ERROR: The value of %s cannot be given in the %s of the "
                                  "caller: %s\n",
                                  loggedName, VELNarrowCodePage().c_str(), found)
                           .c_str());
      manager.reset();
      return -1;
    }
    char* out = static_cast<char*>(VELAllocate(narrow.size() + 1));
    if (!out) {
      // No copy means no value: that is a failure, never a success with a null value.
      *value = nullptr;
      VELSysLog::Write(FormatText("ERROR: Unable to allocate %s bytes for the value of %s.\n",
                                  std::to_string(narrow.size() + 1).c_str(), loggedName)
                           .c_str());
      manager.reset();
      return -1;
    }
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
    *value = out;
  }
  VELSysLog::Write(FormatText("Read Variable OK: %s=%s\n", loggedName, found).c_str());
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
