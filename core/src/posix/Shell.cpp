// POSIX backend of the shell services: folders below VELUserRoot and VELMachineRoot, a per-thread
// COM initialisation count, and environment-string expansion.
#include <cerrno>
#include <string>

#include "../ChangeHooks.h"
#include "../Platform.h"
#include "PosixAccess.h"
#include "VELShell.h"
#include "VELFile.h"

namespace vel::posix {
thread_local int t_comInitialised = 0;
bool ComInitialised() { return t_comInitialised > 0; }
}  // namespace vel::posix

int VELSHGetFolderPathW(void*, int folder, void*, unsigned, VELUnicodeString& path, int& error) {
  path.Reset();
  error = 0;
  const bool create = (folder & VEL_CSIDL_FLAG_NO_CREATE) == 0;
  std::string dir;
  bool machine = false;
  if (!vel::posix::ShellFolderOf(folder & ~VEL_CSIDL_FLAG_NO_CREATE, dir, machine)) {
    error = EINVAL;
    return -1;
  }
  // Created on first use where this process may; a folder that is missing and cannot be created
  // (or, looked up without creating, is missing) is a failed lookup.
  errno = 0;
  // A plan's own folders are there; the folders a lookup makes go through the record of changes.
  if (!vel::posix::BatchFoundShellFolder(dir) && !vel::changes::PlannedFolder(dir) &&
      !vel::platform::IsDirectory(dir) &&
      (!create || !vel::changes::MakeFolders(
                      dir, [&] { return vel::platform::MakeShellFolder(dir, machine); }))) {
    error = errno ? errno : (create ? EACCES : ENOENT);
    return -1;
  }
  vel::posix::RememberShellFolder(dir);
  path = VELUnicodeString(dir.c_str());
  return 0;
}

VELHRESULT VELCoInitialize(void*) {
  return vel::posix::t_comInitialised++ == 0 ? VEL_S_OK : VEL_S_FALSE;
}

void VELCoUninitialize() {
  if (vel::posix::t_comInitialised > 0) --vel::posix::t_comInitialised;
}

unsigned VELExpandEnvironmentStringsW(const VELUnicodeChar* source, VELUnicodeChar* destination,
                                      unsigned size) {
  if (!source) return 0;
  std::u16string_view s(source);
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t open = s.find(u'%', i);
    if (open == std::u16string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    size_t close = s.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, open - i));
    std::string name = VELUtf16ToUtf8(s.substr(open + 1, close - open - 1));
    std::string value;
    if (!name.empty() && vel::platform::GetEnv(name.c_str(), value)) {
      out.append(VELUtf8ToUtf16(value));
      i = close + 1;
    } else {
      // Unknown names stay as written, as on Windows; the closing % may open the next one.
      out.append(s.substr(open, close - open));
      i = close;
    }
  }
  const unsigned needed = static_cast<unsigned>(out.size() + 1);
  if (destination && size >= needed) {
    out.copy(destination, out.size());
    destination[out.size()] = 0;
  }
  return needed;
}
