// The development trace of one call: VELTrace("VELSYSENV", "", 0, "STDOUT", 1024), created only
// while VELDevelopmentStage(0) is non-zero and deleted when the call returns. Traces never change
// a result.
#ifndef KT4INITENV_DEV_TRACE_H
#define KT4INITENV_DEV_TRACE_H

#include <memory>
#include <utility>

#include <KT4GROUP.h>

class DevTrace {
 public:
  DevTrace() {
    if (VELDevelopmentStage(0)) trace_ = std::make_unique<VELTrace>("VELSYSENV", "", 0, "STDOUT", 1024);
  }
  bool Active() const { return trace_ && trace_->IsActive(); }
  template <typename... Args>
  void Print(const char* format, Args... args) const {
    if (Active()) trace_->TraPrint(format, args...);
  }
  void Print(const char* text) const {
    if (Active()) trace_->TraPrint("%s", text);
  }

 private:
  std::unique_ptr<VELTrace> trace_;
};

#endif
