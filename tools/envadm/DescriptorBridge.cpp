// The tool compiles the library's descriptor reader (src/create/DescriptorReader.cpp) in, since
// the library does not export it: "plan" then reads a descriptor exactly as the creation does.
// The reader's library-internal helpers are provided here on the library's exported
// interface, so that every other call still goes to the library itself (the DLL on Windows).
#include <cstdio>
#include <string>
#include <string_view>

#include "AdmReport.h"
#include "KT4INITENV.h"
#include "PathList.h"

// The reporting sequence: the catalog message, logged, and printed while PrintMessages is set.
void ReportAdmMessage(AdmMessageVariables& v, const char* key) {
  const VELUnicodeString message = VELAdmMsg(v.AdmCatalogName, v.AdmCatalogDir, VELString(key),
                                             v.AdmMsgDefault, v.AdmMsgParameters,
                                             v.AdmMsgParameterCount);
  VELSysLog::Write(VELUnicodeString(message.ConvertToChar()));
  if (PrintMessages) VELConsoleLine(VEL_STDOUT, message.ConvertToChar());
}

void LogMessage(VELUnicodeString text) { VELSysLog::Write(text); }

// The reader's builder of path lists, on VELMakeConcat: the list is kept as given and joined
// anew for every suffix, which gives the same lists as the library's own builder.
ConcatBuilder::ConcatBuilder(std::u16string_view list) : list_(list) {}

bool ConcatBuilder::Build(std::u16string_view suffix, std::u16string& out) const {
  VELUnicodeString result;
  if (VELMakeConcat(VELUnicodeString(std::u16string(list_)),
                    VELUnicodeString(std::u16string(suffix)), result) != 0)
    return false;
  out = result.Text();
  return true;
}
