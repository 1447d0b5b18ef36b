// POSIX: what a shortcut starts, from the core's reader of the Shell Link format.
#include <string_view>

#include "VELShell.h"

namespace {

// A string of a shortcut file ends at its first zero: some writers (Wine's shell links among
// them) count the terminating zero in the string's length.
VELUnicodeString UpToZero(const VELUnicodeString& text) {
  const std::u16string_view view = text.View();
  const size_t zero = view.find(u'\0');
  return zero == std::u16string_view::npos ? text
                                           : VELUnicodeString(std::u16string(view.substr(0, zero)));
}

}  // namespace

int VELReadShellLinkTarget(const char* path, VELShellLinkTarget& link) {
  link = VELShellLinkTarget();
  VELShellLinkInfo info;
  if (!path || VELReadShellLink(path, info) != 0) return 1;
  link.target = UpToZero(info.localBasePath);
  link.target.Append(UpToZero(info.commonPathSuffix));
  if (link.target.IsEmpty()) link.target = UpToZero(info.relativePath);
  link.arguments = UpToZero(info.arguments);
  link.iconLocation = UpToZero(info.iconLocation);
  link.iconIndex = info.iconIndex;
  return 0;
}
