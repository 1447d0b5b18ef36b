// Development traces. VELDevelopmentStage(0) is non-zero when the setting VELDevelopmentStage holds
// a non-zero number, or after VELSetDevelopmentStage with a non-zero stage. A VELTrace is active
// when the development stage was on at its construction; TraPrint writes only while it is active.
// The output "STDOUT" is the standard output (or the stream VELSetTraceStream chose), "STDERR" the
// standard error, any other text a file that is appended to.
#ifndef VEL_TRACE_H
#define VEL_TRACE_H

#include <string>

#include "VELConsole.h"
#include "VELCoreExport.h"

KT4GROUP_API int VELDevelopmentStage(int unused);
// Sets the stage for the rest of the process (tools call it for "-v yes"); a negative stage goes
// back to the setting.
KT4GROUP_API void VELSetDevelopmentStage(int stage);

// The stream that traces of the output "STDOUT" are written to, for the rest of the process:
// VEL_STDOUT (the default), or VEL_STDERR for a tool whose standard output holds a document and
// nothing else (envadm -json), so that turning the traces on never breaks what a program reads.
KT4GROUP_API void VELSetTraceStream(VELStream stream);

class KT4GROUP_API VELTrace {
 public:
  VELTrace(const char* name, const char* second, int mode, const char* output, int size);
  ~VELTrace();
  VELTrace(const VELTrace&) = delete;
  VELTrace& operator=(const VELTrace&) = delete;

  int IsActive() const;
  void TraPrint(const char* format, ...) const VEL_PRINTF_LIKE(2, 3);

 private:
  std::string name_;
  std::string output_;
  bool active_ = false;
};

#endif
