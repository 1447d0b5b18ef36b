// Windows backend of the shell services: shell folders (SHGetFolderPathW), COM initialisation and
// environment-string expansion.
#include "Win32.h"

#include <objbase.h>
#include <shlobj.h>

#include "../ChangeHooks.h"
#include "../Platform.h"
#include "VELFile.h"
#include "VELShell.h"

using namespace vel::win32;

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
  HRESULT hr = S_OK;
  if (vel::changes::Active()) {
    // Under a record of changes the folder is found without being made; the record makes what
    // is missing (a plan only plans it, and sees the folders it plans).
    hr = ::SHGetFolderPathW(static_cast<HWND>(window), id | CSIDL_FLAG_DONT_VERIFY,
                            static_cast<HANDLE>(token), flags, buffer);
    const std::string found = hr == S_OK ? Narrow(buffer) : std::string();
    int planned = -1;
    const bool there = vel::platform::IsDirectory(found) ||
                       (vel::changes::Planning() && vel::changes::PlannedEntry(found, planned) &&
                        planned == 1);
    if (hr == S_OK && !there) {
      if (!create) {
        hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      } else if (!vel::changes::MakeFolders(found, [&] {
                   wchar_t made[MAX_PATH + 1] = {};
                   return ::SHGetFolderPathW(static_cast<HWND>(window), id | CSIDL_FLAG_CREATE,
                                             static_cast<HANDLE>(token), flags, made) == S_OK;
                 })) {
        hr = E_FAIL;
      }
    }
  } else {
    hr = ::SHGetFolderPathW(static_cast<HWND>(window), id | (create ? CSIDL_FLAG_CREATE : 0),
                            static_cast<HANDLE>(token), flags, buffer);
  }
  if (hr != S_OK) {
    // The Win32 error inside the result when there is one, else the result itself.
    error = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<int>(hr);
    if (error == 0) error = ERROR_PATH_NOT_FOUND;
    return hr == S_FALSE ? 1 : static_cast<int>(hr);
  }
  path.BuildFromWChar(reinterpret_cast<const VELUnicodeChar*>(buffer));
  return 0;
}

VELHRESULT VELCoInitialize(void* reserved) { return ::CoInitialize(reserved); }

void VELCoUninitialize() { ::CoUninitialize(); }

unsigned VELExpandEnvironmentStringsW(const VELUnicodeChar* source, VELUnicodeChar* destination,
                                      unsigned size) {
  if (!source) return 0;
  return ::ExpandEnvironmentStringsW(W(source), reinterpret_cast<wchar_t*>(destination),
                                     destination ? size : 0);
}
