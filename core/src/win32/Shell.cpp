// Windows backend of the shell services: shell folders (SHGetFolderPathW), COM initialisation and
// environment-string expansion.
#include "Win32.h"
#include "ShellEntries.h"

#include <objbase.h>
#include <shlobj.h>

#include "../ChangeHooks.h"
#include "../Platform.h"
#include "VELFile.h"
#include "VELShell.h"

using namespace vel::win32;

namespace {

// Whether a shell folder that is not there is only missing: the nearest level of its path that
// exists is a folder (a file there, or nothing at all, is a lookup that failed).
bool OnlyMissing(std::wstring path) {
  if (path.empty() || ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  for (;;) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash < 3) return false;
    path.resize(slash);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
}

}  // namespace

int VELSHGetFolderPathW(void* window, int folder, void* token, unsigned flags,
                        VELUnicodeString& path, int& error) {
  path.Reset();
  error = 0;
  wchar_t buffer[MAX_PATH + 1] = {};
  // CSIDL_FLAG_CREATE: a folder that is missing is created where the user may, as the POSIX
  // backend does; one that cannot be created is a failed lookup. Without it (NO_CREATE) a missing
  // folder is a failed lookup.
  const bool create = (folder & VEL_CSIDL_FLAG_NO_CREATE) == 0;
  const int id = folder & ~VEL_CSIDL_FLAG_NO_CREATE;
  // Within a shortcut batch a folder that was found stays found: the shortcuts of one run are
  // not each worth two lookups (and the folder checks behind them). Only the caller's own token
  // is looked up once; the flags choose the current or the default path.
  const bool once = !token && flags <= 1;
  const int key = (folder & 0x1FFFF) | static_cast<int>(flags << 17);
  std::wstring known;
  if (once && vel::win32::BatchShellFolder(key, known)) {
    path.BuildFromWChar(reinterpret_cast<const VELUnicodeChar*>(known.c_str()));
    return 0;
  }
  HRESULT hr = S_OK;
  if (vel::changes::Active()) {
    // Under a record of changes the folder is found without being made; the record makes what
    // is missing (a plan only plans it, and sees the folders it plans).
    hr = ShellGetFolderPath(static_cast<HWND>(window), id | CSIDL_FLAG_DONT_VERIFY,
                            static_cast<HANDLE>(token), flags, buffer);
    const std::string found = hr == S_OK ? Narrow(buffer) : std::string();
    const bool there = vel::platform::IsDirectory(found) || vel::changes::PlannedFolder(found);
    if (hr == S_OK && !there) {
      if (!create) {
        hr = OnlyMissing(buffer) ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL;
      } else if (!vel::changes::MakeFolders(found, [&] {
                   wchar_t made[MAX_PATH + 1] = {};
                   return ShellGetFolderPath(static_cast<HWND>(window), id | CSIDL_FLAG_CREATE,
                                             static_cast<HANDLE>(token), flags, made) == S_OK;
                 })) {
        hr = E_FAIL;
      }
    }
  } else {
    hr = ShellGetFolderPath(static_cast<HWND>(window), id | (create ? CSIDL_FLAG_CREATE : 0),
                            static_cast<HANDLE>(token), flags, buffer);
  }
  if (hr != S_OK && !create) {
    // A folder that is only missing is told from a lookup that failed: the path is known.
    wchar_t known[MAX_PATH + 1] = {};
    if (ShellGetFolderPath(static_cast<HWND>(window), id | CSIDL_FLAG_DONT_VERIFY,
                           static_cast<HANDLE>(token), flags, known) == S_OK)
      hr = OnlyMissing(known) ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL;
  }
  if (hr != S_OK) {
    // The Win32 error inside the result when there is one, else the result itself.
    error = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<int>(hr);
    if (error == 0) error = ERROR_PATH_NOT_FOUND;
    return hr == S_FALSE ? 1 : static_cast<int>(hr);
  }
  if (once) vel::win32::RememberBatchShellFolder(key, buffer);
  path.BuildFromWChar(reinterpret_cast<const VELUnicodeChar*>(buffer));
  return 0;
}

VELHRESULT VELCoInitialize(void* reserved) { return ComInitialize(reserved); }

void VELCoUninitialize() {
  // A link object kept for the next shortcut does not outlive the COM it was made with.
  vel::win32::DropKeptShellLink();
  ComUninitialize();
}

unsigned VELExpandEnvironmentStringsW(const VELUnicodeChar* source, VELUnicodeChar* destination,
                                      unsigned size) {
  if (!source) return 0;
  return ::ExpandEnvironmentStringsW(W(source), reinterpret_cast<wchar_t*>(destination),
                                     destination ? size : 0);
}
