// The tool compiles the library's descriptor reader (src/create/DescriptorReader.cpp) in, since
// the library does not export it: "plan" then reads a descriptor exactly as the creation does.
// The reader's two library-internal helpers are provided here on the library's exported
// interface, so that every other call still goes to the library itself (the DLL on Windows).
#include <cstdio>
#include <string>
#include <string_view>

#include "AdmReport.h"
#include "KT4INITENV.h"

// The reporting sequence: the catalog message, logged, and printed while PrintMessages is set.
void ReportAdmMessage(AdmMessageVariables& v, const char* key) {
  const VELUnicodeString message = VELAdmMsg(v.AdmCatalogName, v.AdmCatalogDir, VELString(key),
                                             v.AdmMsgDefault, v.AdmMsgParameters,
                                             v.AdmMsgParameterCount);
  VELSysLog::Write(VELUnicodeString(message.ConvertToChar()));
  if (PrintMessages) std::printf("%s\n", message.ConvertToChar());
}

// VELMakeConcat on views.
bool BuildConcat(std::u16string_view list, std::u16string_view suffix, std::u16string& out) {
  VELUnicodeString result;
  if (VELMakeConcat(VELUnicodeString(std::u16string(list)), VELUnicodeString(std::u16string(suffix)),
                    result) != 0)
    return false;
  out = result.Text();
  return true;
}
