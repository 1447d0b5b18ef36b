// Development traces.
#include "VELTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform.h"
#include "VELConsole.h"

namespace {
std::atomic<int> g_stage{-1};  // -1: take the setting
std::atomic<int> g_stdoutStream{VEL_STDOUT};  // where the traces of "STDOUT" go

VELStream StdoutStream() { return g_stdoutStream.load() == VEL_STDERR ? VEL_STDERR : VEL_STDOUT; }

int StageFromSetting() {
  std::string value;
  if (!vel::platform::GetEnv("VELDevelopmentStage", value)) return 0;
  return std::atoi(value.c_str());
}
}  // namespace

int VELDevelopmentStage(int) {
  int stage = g_stage.load();
  return stage >= 0 ? stage : StageFromSetting();
}

void VELSetDevelopmentStage(int stage) { g_stage.store(stage < 0 ? -1 : stage); }

void VELSetTraceStream(VELStream stream) {
  g_stdoutStream.store(stream == VEL_STDERR ? VEL_STDERR : VEL_STDOUT);
}

VELTrace::VELTrace(const char* name, const char*, int, const char* output, int)
    : name_(name ? name : ""), output_(output ? output : "STDOUT"),
      active_(VELDevelopmentStage(0) != 0) {}

VELTrace::~VELTrace() {
  if (active_ && (output_ == "STDOUT")) VELConsoleFlush(StdoutStream());
}

int VELTrace::IsActive() const { return active_ ? 1 : 0; }

void VELTrace::TraPrint(const char* format, ...) const {
  if (!active_ || !format) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  char small[1024];
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // Values are traced whole, whatever their length.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, copy);
    text.resize(static_cast<size_t>(n));
  }
  va_end(copy);
  if (output_ == "STDOUT") {
    VELConsoleWrite(StdoutStream(), text.data(), text.size());
  } else if (output_ == "STDERR") {
    VELConsoleWrite(VEL_STDERR, text.data(), text.size());
  } else {
    vel::platform::AppendFile(output_, text);
  }
}
