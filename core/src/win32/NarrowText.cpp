// The narrow text of the plain entry points on Windows: the process's ANSI code page (CP_ACP), as
// the narrow Windows functions take it (VELNarrowText.h). It is also the code page of the narrow
// texts of a shell link: the shell writes them in it, and reads them back in it; a process whose
// code page is UTF-8 (as this build's programs) reads one that is no UTF-8 in the system's own
// ANSI code page, the one its other programs wrote it in.
#include "Win32.h"

#include <cwchar>
#include <string>

#include "../Platform.h"
#include "VELNarrowText.h"

namespace {

using namespace vel::win32;

std::u16string FromCodePage(UINT page, std::string_view text, bool strict, bool* faithful) {
  if (faithful) *faithful = true;
  if (text.empty()) return std::u16string();
  const int size = static_cast<int>(text.size());
  int n = ::MultiByteToWideChar(page, strict ? MB_ERR_INVALID_CHARS : 0, text.data(), size,
                                nullptr, 0);
  if (n <= 0 && strict) {
    if (faithful) *faithful = false;
    n = ::MultiByteToWideChar(page, 0, text.data(), size, nullptr, 0);
    strict = false;
  }
  if (n <= 0) return std::u16string();
  std::u16string out(static_cast<size_t>(n), u'\0');
  ::MultiByteToWideChar(page, strict ? MB_ERR_INVALID_CHARS : 0, text.data(), size,
                        reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::u16string FromAnsi(std::string_view text, bool strict, bool* faithful) {
  return FromCodePage(CP_ACP, text, strict, faithful);
}

// The system's own ANSI code page, whatever the process's manifest sets.
UINT SystemAnsiCodePage() {
  wchar_t digits[8] = {};
  if (::GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, digits, 8) > 0) {
    const UINT page = static_cast<UINT>(std::wcstoul(digits, nullptr, 10));
    if (page != 0 && page != CP_UTF8) return page;
  }
  return 1252;
}

}  // namespace

int VELNarrowToUtf8(const char* text, std::string& utf8) {
  bool faithful = true;
  utf8 = VELUtf16ToUtf8(FromAnsi(text ? text : "", true, &faithful));
  return faithful ? 1 : 0;
}

int VELUtf8ToNarrow(std::string_view utf8, std::string& narrow) {
  narrow.clear();
  const bool valid = VELIsUtf8(utf8);
  if (utf8.empty()) return 1;
  const std::wstring wide = Wide(utf8);
  const int size = static_cast<int>(wide.size());
  const UINT page = ::GetACP();
  // UTF-8 takes no "best fit" flags and tells of no default character: it holds everything.
  const DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* usedDefault = page == CP_UTF8 ? nullptr : &defaulted;
  const int n = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr,
                                      usedDefault);
  if (n <= 0) return 0;
  narrow.assign(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, narrow.data(), n, nullptr, usedDefault);
  return valid && !defaulted ? 1 : 0;
}

std::string VELNarrowCodePage() {
  const UINT page = ::GetACP();
  return page == CP_UTF8 ? "UTF-8" : "code page " + std::to_string(page);
}

namespace vel::platform {

std::u16string FromLinkCodePage(std::string_view bytes) {
  if (::GetACP() != CP_UTF8) return FromAnsi(bytes, false, nullptr);
  bool utf8 = true;
  std::u16string text = FromCodePage(CP_UTF8, bytes, true, &utf8);
  return utf8 ? text : FromCodePage(SystemAnsiCodePage(), bytes, false, nullptr);
}

}  // namespace vel::platform
