// Writes entries to the suite's log, for the tests of the log: logwriter <name|-> <count> <text>.
// With "-" the log name is left as the core starts with. Each entry is "<text> <number>|" padded
// with the text to a few kilobytes, so that interleaved appends would show. Prints the log name
// and the log file's path.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <KT4GROUP.h>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  if (std::string(argv[1]) != "-") VELSysLog::SetLogFileName(argv[1]);
  const int count = std::atoi(argv[2]);
  const std::string text = argv[3];
  for (int i = 0; i < count; ++i) {
    std::string entry = "<" + text + " " + std::to_string(i) + ":";
    while (entry.size() < 4000) entry += text;
    entry += ">\n";
    VELSysLog::Write(entry.c_str());
  }
  std::printf("%s\n%s\n", VELSysLog::GetLogFileName().ConvertToChar(),
              VELSysLog::GetLogFilePath().ConvertToChar());
  return 0;
}
