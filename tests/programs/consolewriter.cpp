// A program for the test of console output: it makes a console of its own, writes a line of
// letters from no single code page through the core, and reads the console's screen back.
//   consolewriter        exit 0 when the screen shows the line as written, 1 when it does not,
//                        2 when the system gives the program no console (POSIX; Wine without a
//                        display)
#include <cstdio>

#include <KT4GROUP.h>

#ifdef _WIN32
#include <windows.h>

#include <string>

int main() {
  ::FreeConsole();
  if (!::AllocConsole()) return 2;
  if (!std::freopen("CONOUT$", "w", stdout)) return 2;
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
