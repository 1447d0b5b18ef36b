// Windows backend of the shell services: shell folders (SHGetFolderPathW), COM initialisation and
// environment-string expansion.
#include "Win32.h"

#include <objbase.h>
#include <shlobj.h>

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
  HRESULT hr = ::SHGetFolderPathW(static_cast<HWND>(window),
                                  (folder & ~VEL_CSIDL_FLAG_NO_CREATE) | (create ? CSIDL_FLAG_CREATE : 0),
                                  static_cast<HANDLE>(token), flags, buffer);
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
