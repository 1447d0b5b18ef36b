// Windows: a path given relative to the current folder (or to the current drive's, "\x", "C:x"),
// made absolute by GetFullPathNameW. A path that starts at a drive's root or a share is kept as
// it was given.
#include <windows.h>

#include <string>
#include <vector>

#include "EnvAdm.h"

namespace envadm {

namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  const bool drive = path.size() >= 3 && path[1] == ':' && IsSlash(path[2]);
  const bool share = path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1]);
  if (drive || share) return path;
  const std::u16string wide(VELUnicodeString(path.c_str()).View());
  const wchar_t* given = reinterpret_cast<const wchar_t*>(wide.c_str());
  const DWORD needed = ::GetFullPathNameW(given, 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::vector<wchar_t> full(needed + 1);
  const DWORD length = ::GetFullPathNameW(given, needed + 1, full.data(), nullptr);
  if (length == 0 || length > needed) return path;
  return VELUtf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), length));
}

}  // namespace envadm
