// The variable writer: the registry entries of an environment below
// "Software\MORVANE\VELVariables\<environment>", one value per variable plus the environment's own
// entry, written together with the first variable of a creation.
#include <string>

#include "AdmReport.h"
#include "KT4INITENV.h"

int MarkerPending = 1;

namespace {

AdmMessageVariables g_messages;

const char* const kVariablesKey = "Software\\MORVANE\\VELVariables\\";

// "Software\MORVANE\VELVariables\<environment>\<value name>", the one text the core takes.
std::string EntryName(const VELUnicodeString& envName, const VELUnicodeString& valueName) {
  std::string name(kVariablesKey);
  name += envName.ConvertToChar();
  name += '\\';
  // Converted aside rather than through ConvertToChar, which would keep a narrow copy in every
  // variable of the caller's table for as long as the table lives.
  name += valueName.ToUtf8();
  return name;
}

void ReportArgumentNotSet() {
  g_messages.AdmMsgDefault = "Argument not properly set.";
  ReportAdmMessage(g_messages, "ErrMessage1.Text");
}

bool AdministratorScope(const VELUnicodeString& installOption) { return installOption == "yes"; }

const char* Store(bool administrator, const std::string& name, const VELUnicodeString& value) {
  const std::string data = value.ToUtf8();  // not kept in the caller's text (see EntryName)
  return administrator ? MVADMPutEnv(name.c_str(), data.c_str(), nullptr)
                       : MVPutEnv(name.c_str(), data.c_str());
}

}  // namespace

int VELWriteEnvInit(VELUnicodeString& envName, VELUnicodeString& installPaths,
                    VELUnicodeString& storageDir, VELUnicodeString& osDir,
                    VELUnicodeString& newOption, VELUnicodeString& installOption) {
  // A name the shared check refuses could address a key outside the environment's own.
  if (envName.IsEmpty() || !VELIsValidName(envName)) {
    ReportArgumentNotSet();
    return 1;
  }
  if (!osDir.IsEmpty()) VELMakeConcat(installPaths, osDir, installPaths);
  if (newOption.Compare(VELUnicodeString("no")) == 2) {
    // An existing environment counts in either scope, whatever scope this creation is for.
    const std::string entry = EntryName(envName, envName);
    if (MVGetEnv(entry.c_str()) || MVADMGetEnv(entry.c_str(), nullptr)) return 10;
  }
  return 0;
}

int VELWriteEnv(VELUnicodeString& envName, VELUnicodeString& installPaths,
                VELUnicodeString& variableName, VELUnicodeString& variableType,
                VELUnicodeString& variableValue, VELUnicodeString& variablePath,
                VELUnicodeString& installOption) {
  if (envName.IsEmpty() || variableName.IsEmpty() || installPaths.IsEmpty()) return 4;
  if (!VELIsValidName(envName) || !VELIsValidName(variableName)) return 4;
  const bool pathVariable = variableType == "FileTree";
  // Both spellings of the reference section are stored alike, as the reader accepts both.
  const bool referenceVariable =
      variableType == "Reference Variables" || variableType == "Reference_Variables";
  if (!pathVariable && !referenceVariable) return 4;
  if (pathVariable && variablePath.IsEmpty()) return 4;

  const bool administrator = AdministratorScope(installOption);
  if (MarkerPending) {
    MarkerPending = 0;
    if (!Store(administrator, EntryName(envName, envName), installPaths)) return 2;
  }
  const VELUnicodeString& data = pathVariable ? variablePath : variableValue;
  return Store(administrator, EntryName(envName, variableName), data) ? 0 : 1;
}

int VELWriteEnvEnd(VELUnicodeString& envPath) {
  if (envPath.IsEmpty()) {
    ReportArgumentNotSet();
    return 1;
  }
  return 0;
}
