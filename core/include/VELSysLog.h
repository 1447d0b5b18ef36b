// The suite's log: <VELLogPath>/<name>.log. Each Write is one append of the whole entry, so the
// entries of concurrent processes never interleave inside an entry; an entry that does not end in
// a line feed gets one (an empty entry is an empty line). Until SetLogFileName is called the log
// name is "kt4initenv".
#ifndef VEL_SYSLOG_H
#define VEL_SYSLOG_H

#include "VELCoreExport.h"
#include "VELString.h"
#include "VELUnicodeString.h"

class KT4GROUP_API VELSysLog {
 public:
  static void SetLogFileName(const char* name);
  static VELString GetLogFileName();
  // Full path of the log file in force.
  static VELString GetLogFilePath();
  static void Write(const char* text);
  static void Write(const VELUnicodeString& text);
};

#endif
