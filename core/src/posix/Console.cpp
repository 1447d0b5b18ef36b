// POSIX: the standard streams take the UTF-8 bytes as they are, buffered by the C library.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../ConsoleText.h"
#include "VELConsole.h"

int VELConsoleWrite(VELStream stream, const char* text, size_t size) {
  if (!text && size) return -1;
  stream = vel::console::Target(stream);
  FILE* file = stream == VEL_STDERR ? stderr : stdout;
  // What the standard output holds goes before a text for the standard error: both may reach
  // one terminal, or one file.
  if (stream == VEL_STDERR) std::fflush(stdout);
  if (size && vel::console::HasControls(std::string_view(text, size)) &&
      (vel::console::TestTerminal() || ::isatty(::fileno(file)) == 1)) {
    const std::string shown = vel::console::ForTerminal(std::string_view(text, size));
    return std::fwrite(shown.data(), 1, shown.size(), file) == shown.size() ? 0 : -1;
  }
  return size == 0 || std::fwrite(text, 1, size, file) == size ? 0 : -1;
}

int VELConsoleLine(VELStream stream, const char* text) {
  std::string line(text ? text : "");
  line.push_back('\n');
  return VELConsoleWrite(stream, line.data(), line.size());
}

int VELConsoleFlush(VELStream stream) {
  stream = vel::console::Target(stream);
  return std::fflush(stream == VEL_STDERR ? stderr : stdout) == 0 ? 0 : -1;
}

// The C library already holds the output of a file, a pipe or (by line) a terminal.
void VELConsoleHold(int) {}
