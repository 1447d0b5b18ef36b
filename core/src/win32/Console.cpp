// Windows: a console takes UTF-16 (WriteConsoleW); what the C runtime would hand it is bytes in
// the console's code page, which shows every other character garbled. A file or a pipe gets the
// UTF-8 bytes through the C runtime, as before.
#include "Win32.h"

#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "VELConsole.h"

using namespace vel::win32;

namespace {

// The console behind the C runtime's stream, or null when it is a file or a pipe. Asked through
// the stream's own descriptor, so that a redirection of it (dup2) counts.
HANDLE ConsoleOf(FILE* file) {
  const intptr_t os = ::_get_osfhandle(::_fileno(file));
  HANDLE handle = reinterpret_cast<HANDLE>(os);
  if (os == -1 || !handle || ::GetFileType(handle) != FILE_TYPE_CHAR) return nullptr;
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

int VELConsoleWrite(VELStream stream, const char* text, size_t size) {
  if (!text && size) return -1;
  FILE* file = stream == VEL_STDERR ? stderr : stdout;
  HANDLE console = ConsoleOf(file);
  if (!console) return size == 0 || std::fwrite(text, 1, size, file) == size ? 0 : -1;
  // What the runtime holds for the stream goes first, in its order.
  std::fflush(file);
  const std::wstring wide = Wide(std::string_view(text, size));
  // In pieces a console takes at once, never between the two halves of a surrogate pair.
  constexpr size_t kPiece = 8192;
  for (size_t at = 0; at < wide.size();) {
    size_t n = wide.size() - at < kPiece ? wide.size() - at : kPiece;
    if (at + n < wide.size() && IS_HIGH_SURROGATE(wide[at + n - 1])) --n;
    DWORD written = 0;
    if (!::WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(n), &written, nullptr) ||
        written == 0)
      return -1;
    at += written;
  }
  return 0;
}

int VELConsoleLine(VELStream stream, const char* text) {
  std::string line(text ? text : "");
  line.push_back('\n');
  return VELConsoleWrite(stream, line.data(), line.size());
}
