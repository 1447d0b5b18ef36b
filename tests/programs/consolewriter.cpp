// A program for the test of console output, started with a console of its own (the test gives
// it one without a window): it writes a line of letters from no single code page through the
// core, and reads the console's screen back.
//   consolewriter        exit 0 when the screen shows the line as written, 1 when it does not,
//                        2 when the program has no console (POSIX)
#include <cstdio>

#include <KT4GROUP.h>

#ifdef _WIN32
#include <windows.h>

#include <string>

int main() {
  // The standard output is the console the program was given (a console's handle opened for
  // writing only would not answer GetConsoleMode, and so would not count as a console).
  DWORD outputMode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &outputMode)) return 2;
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return 2;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(console, &info)) return 2;
  const COORD start = info.dwCursorPosition;
  const char* const line = "\xCE\xA9mega \xD0\x96 \xE6\x97\xA5\xE6\x9C\xAC \xC3\xA9";  // Ωmega Ж 日本 é
  if (VELConsoleLine(VEL_STDOUT, line) != 0) return 1;
  const std::wstring expected = L"\x03A9mega \x0416 \x65E5\x672C \x00E9";
  std::wstring screen(expected.size(), L'\0');
  DWORD read = 0;
  if (!::ReadConsoleOutputCharacterW(console, screen.data(), static_cast<DWORD>(screen.size()),
                                     start, &read))
    return 1;
  screen.resize(read);
  return screen == expected ? 0 : 1;
}

#else

int main() { return 2; }

#endif
