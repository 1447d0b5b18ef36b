// Windows: a console takes UTF-16 (WriteConsoleW); what the C runtime would hand it is bytes in
// the console's code page, which shows every other character garbled. A file or a pipe gets the
// UTF-8 bytes through the C runtime, in its text mode, as before.
//
// Every question to a console and every write to it is a round trip to the console's host
// (under Wine, to the conhost process): the kind of each stream is found out once per handle,
// not once per write, and while output is held (VELConsoleHold) the text for a console is
// gathered and written in pieces of up to kHeld characters. A file or a pipe gets a buffer of
// kFileBuffer bytes in the runtime, one write per so much. What one stream holds goes out before
// anything is written to the other, so stdout and stderr stay in order on one console or file.
#include "Win32.h"

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "../ConsoleText.h"
#include "VELConsole.h"

using namespace vel::win32;

namespace {

constexpr size_t kHeld = 16384;        // characters held for a console before they go
constexpr size_t kPiece = 8192;        // characters a console takes in one write
constexpr size_t kFileBuffer = 65536;  // the runtime's buffer for a file or a pipe

struct StreamState {
  bool known = false;        // the handle below was examined
  intptr_t os = -1;          // the handle behind the runtime's descriptor when examined
  HANDLE console = nullptr;  // that handle when it is a console
  bool buffered = false;     // the runtime's buffer was made kFileBuffer
  std::wstring held;         // text for the console, not written yet
};

std::mutex g_lock;
bool g_hold = false;
StreamState g_out, g_err;

FILE* FileOf(const StreamState& s) { return &s == &g_err ? stderr : stdout; }

// Writes what is held for the console, in pieces a console takes at once, never between the two
// halves of a surrogate pair.
bool WriteHeld(StreamState& s) {
  bool ok = true;
  const std::wstring& text = s.held;
  for (size_t at = 0; ok && at < text.size();) {
    size_t n = text.size() - at < kPiece ? text.size() - at : kPiece;
    if (at + n < text.size() && IS_HIGH_SURROGATE(text[at + n - 1])) --n;
    DWORD written = 0;
    ok = ::WriteConsoleW(s.console, text.data() + at, static_cast<DWORD>(n), &written, nullptr) &&
         written != 0;
    at += written;
  }
  s.held.clear();
  return ok;
}

// The console behind the stream, or null when it is a file or a pipe. Asked through the stream's
// own descriptor, so that a redirection of it (dup2) counts; asked of the system only when the
// handle behind the descriptor is another than last time.
HANDLE Examine(StreamState& s) {
  const intptr_t os = ::_get_osfhandle(::_fileno(FileOf(s)));
  if (s.known && os == s.os) return s.console;
  // What was held belongs to the console it was held for.
  if (!s.held.empty()) WriteHeld(s);
  s.known = true;
  s.os = os;
  s.console = nullptr;
  HANDLE handle = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  if (os != -1 && handle && ::GetFileType(handle) == FILE_TYPE_CHAR &&
      ::GetConsoleMode(handle, &mode))
    s.console = handle;
  return s.console;
}

bool FlushStream(StreamState& s) {
  const bool written = s.held.empty() || WriteHeld(s);
  return std::fflush(FileOf(s)) == 0 && written;
}

void FlushAtExit() {
  std::lock_guard<std::mutex> guard(g_lock);
  FlushStream(g_out);
  FlushStream(g_err);
}

}  // namespace

int VELConsoleWrite(VELStream stream, const char* text, size_t size) {
  if (!text && size) return -1;
  stream = vel::console::Target(stream);
  std::lock_guard<std::mutex> guard(g_lock);
  StreamState& s = stream == VEL_STDERR ? g_err : g_out;
  // What the other stream holds goes first: both may reach one console, or one file.
  FlushStream(stream == VEL_STDERR ? g_out : g_err);
  FILE* file = FileOf(s);
  HANDLE console = Examine(s);
  // A console shows a file's control characters escaped, never obeys them.
  std::string shown;
  if (size && (console || vel::console::TestTerminal())) {
    shown = vel::console::ForTerminal(std::string_view(text, size));
    text = shown.data();
    size = shown.size();
  }
  if (!console) {
    if (!s.buffered && &s == &g_out) {
      // Larger than the runtime's own 4 KB: a redirected listing goes in few writes. The
      // runtime writes what it holds before it takes the new buffer.
      std::setvbuf(file, nullptr, _IOFBF, kFileBuffer);
      s.buffered = true;
    }
    return size == 0 || std::fwrite(text, 1, size, file) == size ? 0 : -1;
  }
  // What the runtime holds for the stream goes first, in its order.
  std::fflush(file);
  s.held += Wide(std::string_view(text, size));
  if (g_hold && s.held.size() < kHeld) return 0;
  return WriteHeld(s) ? 0 : -1;
}

int VELConsoleLine(VELStream stream, const char* text) {
  std::string line(text ? text : "");
  line.push_back('\n');
  return VELConsoleWrite(stream, line.data(), line.size());
}

int VELConsoleFlush(VELStream stream) {
  stream = vel::console::Target(stream);
  std::lock_guard<std::mutex> guard(g_lock);
  return FlushStream(stream == VEL_STDERR ? g_err : g_out) ? 0 : -1;
}

void VELConsoleHold(int hold) {
  std::lock_guard<std::mutex> guard(g_lock);
  static const bool registered = std::atexit(FlushAtExit) == 0;
  (void)registered;
  g_hold = hold != 0;
  if (!g_hold) {
    FlushStream(g_out);
    FlushStream(g_err);
  }
}
