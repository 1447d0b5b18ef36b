// Catalog messages: VELAdmMsg, the reporting sequence, the display of the environment manager's
// return codes, and the library's marker.
#include <cstdio>

#include "AdmReport.h"
#include "KT4INITENV.h"

int PrintMessages = 1;

namespace {
const char* const kNoMessage = "Can Not Print Error Message";
}

VELUnicodeString VELAdmMsg(const VELString& catalogName, const VELString& catalogDir,
                           const VELString& key, const VELUnicodeString& defaultText,
                           VELUnicodeString* parameters, const int& parameterCount) {
  // A non-empty directory argument always wins over the setting.
  VELString directory;
  if (catalogDir.IsEmpty()) {
    VELString fromSetting;
    if (VELGetEnvironmentVariable("VELAdmCatalogPath", fromSetting)) directory = fromSetting;
  } else {
    directory = catalogDir;
  }
  VELMsgCatalog catalog;
  if (catalog.LoadMsgCatalog(catalogName, directory.ConvertToChar()) == 1) {
    VELMsg message = catalog.GetCatalogMsg(key);
    if (!message.IsEmpty()) {
      // The count bounds the parameters read from the caller's array: a placeholder beyond it is
      // left as written rather than read from memory the caller did not give.
      int count = parameterCount;
      if (count >= 1 && parameters) return message.BuildMessage(parameters, count > 10 ? 10 : count);
      return message.BuildMessage(nullptr, 0);
    }
  }
  if (!defaultText.IsEmpty()) return defaultText;
  return VELUnicodeString(kNoMessage);
}

void LogMessage(VELUnicodeString text) { VELSysLog::Write(text); }

void ReportAdmMessage(AdmMessageVariables& v, const char* key) {
  VELUnicodeString message = VELAdmMsg(v.AdmCatalogName, v.AdmCatalogDir, VELString(key),
                                       v.AdmMsgDefault, v.AdmMsgParameters,
                                       v.AdmMsgParameterCount);
  LogMessage(VELUnicodeString(message.ConvertToChar()));
  if (PrintMessages) VELConsoleLine(VEL_STDOUT, message.ConvertToChar());
}

void ReportPlainText(const VELUnicodeString& text) {
  LogMessage(text);
  if (PrintMessages) VELConsoleLine(VEL_STDOUT, text.ConvertToChar());
}

void ReportStoreFailure() {
  VELString reason;
  VELRegistryLastError(&reason);
  if (!reason.IsEmpty()) ReportPlainText(VELUnicodeString(reason.ConvertToChar()));
}

int VELEnvDisplayErrorMsg(VELSysEnvManager::ReturnCode code, const char* catalogName) {
  VELSysLog::SetLogFileName("velenv");
  const char* key = nullptr;
  const char* text = nullptr;
  switch (static_cast<int>(code)) {
    case 3: case 14: case 27: case 40:
      key = "EnvFileNotFound.Text";
      text = "The environment file was not found.";
      break;
    case 4: case 35:
      key = "NoSuchVariable.Text";
      text = "This Variable was  not found in the environment file";
      break;
    case 8:
      key = "BadOptions.Text";
      text = "The arguments are not correct. Check your command line.";
      break;
    case 13:
      key = "MandIncErrro.Text";
      text = "A MANDATORY INCLUDED ENVIRONMENT CANNOT BE ACCESSED.";
      break;
    case 18:
      key = "InvalidEnvNameOption.Text";
      text = "The environment name must be specified in the \"-e\" option.";
      break;
    case 19:
      key = "InvalidEnvDirOption.Text";
      text = "The \"-d\" option must specifie a valid directory.";
      break;
    case 20: case 22:
      key = "InvalidEnvModeOption.Text";
      text = "The \"-a\" option must be set to \"user\" or \"global\". ";
      break;
    case 21:
      key = "InvalidEnvVarOption.Text";
      text = "The \"-var\" option must be followed by the name of a Q7 variable name .";
      break;
    case 23:
      key = "EnvVarOptionNotFound.Text";
      text = "The \"-var\" option must be specified .";
      break;
    case 24:
      key = "EnvModeNotSpecified.Text";
      text = "The \"-a\" option must be set to \"user\" or \"global\" or specify a directory via the "
             "\"-d\" option .";
      break;
    case 25:
      key = "CannotDelOfficalVar.Text";
      text = "This variable cannot be deleted. Only added variables can be deleted.";
      break;
    case 28:
      key = "SpecifiedFolderNotFound.Text";
      text = "The specified storage directory was not found.";
      break;
    default:
      break;
  }
  VELUnicodeString message;
  if (key) {
    message = VELMsgCatalog::BuildMessage(VELString(catalogName), VELString(key), nullptr, 0,
                                          VELUnicodeString(text));
  }
  VELConsoleLine(VEL_STDOUT, message.ConvertToChar());
  VELConsoleFlush(VEL_STDOUT);
  VELSysLog::Write(VELUnicodeString(message));
  return 0;
}

extern "C" int MORVANE_PXA2_INTERNAL_KT4INITENV(void) { return 1; }
