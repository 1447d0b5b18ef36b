// POSIX: the standard streams take the UTF-8 bytes as they are.
#include <cstdio>
#include <cstring>

#include "VELConsole.h"

int VELConsoleWrite(VELStream stream, const char* text, size_t size) {
  if (!text && size) return -1;
  FILE* file = stream == VEL_STDERR ? stderr : stdout;
  return size == 0 || std::fwrite(text, 1, size, file) == size ? 0 : -1;
}

int VELConsoleLine(VELStream stream, const char* text) {
  const int written = VELConsoleWrite(stream, text ? text : "", text ? std::strlen(text) : 0);
  return VELConsoleWrite(stream, "\n", 1) == 0 ? written : -1;
}
