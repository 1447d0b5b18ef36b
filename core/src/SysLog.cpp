// The suite's log: one append per entry into <VELLogPath>/<name>.log.
#include "VELSysLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Platform.h"
#include "Settings.h"

namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
std::string& LogName() {
  static std::string name = "kt4initenv";
  return name;
}
// The copies alive, guarded by the log mutex.
std::vector<std::vector<std::string>*>& Copies() {
  static std::vector<std::vector<std::string>*> copies;
  return copies;
}

thread_local int t_silenced = 0;

// Appends one entry. An entry that does not end in a line break gets one, so that entries
// written one after another never run together on one line; the text itself is kept as given.
void Append(std::string_view text) {
  if (t_silenced > 0) return;
  {
    std::lock_guard<std::mutex> lock(LogMutex());
    for (std::vector<std::string>* copy : Copies()) copy->emplace_back(text);
  }
  std::string entry;
  if (text.empty() || text.back() != '\n') {
    entry.reserve(text.size() + 1);
    entry.assign(text);
    entry.push_back('\n');
    text = entry;
  }
  std::string dir = vel::settings::LogDirectory();
  // No folder for the log (no setting and no HOME): the entry goes to the copies only, never to
  // a file below the current folder.
  if (dir.empty()) return;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(LogMutex());
    name = LogName();
  }
  std::string path = vel::settings::Join(dir, name + ".log");
  if (!vel::platform::AppendFile(path, text)) {
    // The folder may not exist yet: create it once and try again.
    if (vel::platform::MakeDirectories(dir)) vel::platform::AppendFile(path, text);
  }
}

}  // namespace

void VELSysLog::SetLogFileName(const char* name) {
  std::lock_guard<std::mutex> lock(LogMutex());
  // A log name is a file name: anything that would leave the log folder is refused.
  std::string n = name ? name : "";
  if (n.empty() || n.find_first_of("/\\:") != std::string::npos || n == "." || n == "..") return;
  LogName() = n;
}

VELString VELSysLog::GetLogFileName() {
  std::lock_guard<std::mutex> lock(LogMutex());
  return VELString(LogName());
}

VELString VELSysLog::GetLogFilePath() {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(LogMutex());
    name = LogName();
  }
  const std::string dir = vel::settings::LogDirectory();
  return dir.empty() ? VELString() : VELString(vel::settings::Join(dir, name + ".log"));
}

void VELSysLog::Write(const char* text) {
  if (!text) return;
  Append(text);
}

void VELSysLog::Write(const VELUnicodeString& text) { Append(text.ConvertToChar()); }

VELLogCopy::VELLogCopy() {
  std::lock_guard<std::mutex> lock(LogMutex());
  Copies().push_back(&entries_);
}

VELLogCopy::~VELLogCopy() {
  std::lock_guard<std::mutex> lock(LogMutex());
  std::vector<std::vector<std::string>*>& copies = Copies();
  copies.erase(std::remove(copies.begin(), copies.end(), &entries_), copies.end());
}

std::vector<std::string> VELLogCopy::Entries() const {
  std::lock_guard<std::mutex> lock(LogMutex());
  return entries_;
}

VELLogSilence::VELLogSilence() { ++t_silenced; }
VELLogSilence::~VELLogSilence() { --t_silenced; }
