// POSIX: the standard streams take the UTF-8 bytes as they are, buffered by the C library.
#include <cstdio>
#include <cstring>
#include <string>

#include "VELConsole.h"

int VELConsoleWrite(VELStream stream, const char* text, size_t size) {
  if (!text && size) return -1;
  FILE* file = stream == VEL_STDERR ? stderr : stdout;
  // What the standard output holds goes before a text for the standard error: both may reach
  // one terminal, or one file.
  if (stream == VEL_STDERR) std::fflush(stdout);
  return size == 0 || std::fwrite(text, 1, size, file) == size ? 0 : -1;
}

int VELConsoleLine(VELStream stream, const char* text) {
  std::string line(text ? text : "");
  line.push_back('\n');
  return VELConsoleWrite(stream, line.data(), line.size());
}

int VELConsoleFlush(VELStream stream) {
  return std::fflush(stream == VEL_STDERR ? stderr : stdout) == 0 ? 0 : -1;
}

// The C library already holds the output of a file, a pipe or (by line) a terminal.
void VELConsoleHold(int) {}
