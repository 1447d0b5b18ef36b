// Library-internal reporting: the message variables each reporting source file keeps, the
// reporting sequence, and the log.
#ifndef KT4INITENV_ADM_REPORT_H
#define KT4INITENV_ADM_REPORT_H

#include <KT4GROUP.h>

// One set a source file: its reports fill the parameters, the count and the default text just
// before ReportAdmMessage; slots a report does not set keep what an earlier report left.
struct AdmMessageVariables {
  VELString AdmCatalogName{"VELAdministration"};
  VELString AdmCatalogDir;
  VELUnicodeString AdmMsgParameters[10];
  VELUnicodeString AdmMsgDefault;
  int AdmMsgParameterCount = 0;
};

// The message of key built from the variables, written to the log and, while PrintMessages is
// set, printed with a line feed (not flushed).
void ReportAdmMessage(AdmMessageVariables& variables, const char* key);
// Appends the text to the suite's log.
void LogMessage(VELUnicodeString text);
// A text that is no catalog message, reported the same way: logged, then printed with a line feed
// while PrintMessages is set.
void ReportPlainText(const VELUnicodeString& text);
// The registry store's own reason for the last failure of a registry call (the store and the
// error), reported as a plain text after the message of what failed; nothing when there is none.
void ReportStoreFailure();

#endif
