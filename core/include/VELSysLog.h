// The suite's log: <VELLogPath>/<name>.log. Each Write is one append of the whole entry, so the
// entries of concurrent processes never interleave inside an entry; an entry that does not end in
// a line feed gets one (an empty entry is an empty line). Until SetLogFileName is called the log
// name is "kt4initenv".
#ifndef VEL_SYSLOG_H
#define VEL_SYSLOG_H

#include <string>
#include <vector>

#include "VELCoreExport.h"
#include "VELString.h"
#include "VELUnicodeString.h"

class KT4GROUP_API VELSysLog {
 public:
  static void SetLogFileName(const char* name);
  static VELString GetLogFileName();
  // Full path of the log file in force; empty when there is no folder for the log (POSIX: no
  // VELLogPath, and neither XDG_STATE_HOME nor HOME names an absolute folder).
  static VELString GetLogFilePath();
  static void Write(const char* text);
  static void Write(const VELUnicodeString& text);
};

// A copy of the entries this process writes to the log while the copy lives, from every thread,
// in the order they were written, whether or not the log file could be written: for a caller
// that hands the messages of a run on itself (envadm puts them in its JSON documents, where the
// standard output holds nothing else). Copies may be alive at the same time; each keeps what was
// written while it lived.
class KT4GROUP_API VELLogCopy {
 public:
  VELLogCopy();
  ~VELLogCopy();
  VELLogCopy(const VELLogCopy&) = delete;
  VELLogCopy& operator=(const VELLogCopy&) = delete;

  // The entries kept so far, each as it was given to Write (without the line break the log adds).
  std::vector<std::string> Entries() const;

 private:
  std::vector<std::string> entries_;
};

// While it lives, what the calling thread writes to the log is dropped (neither the file nor a
// copy gets it): for a run made only to learn what a call is about to do, whose messages the
// call itself writes again.
class KT4GROUP_API VELLogSilence {
 public:
  VELLogSilence();
  ~VELLogSilence();
  VELLogSilence(const VELLogSilence&) = delete;
  VELLogSilence& operator=(const VELLogSilence&) = delete;
};

#endif
