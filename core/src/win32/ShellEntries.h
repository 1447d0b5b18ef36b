// The entry points of shell32 and ole32 that the backend calls, loaded where a shell folder, COM
// or a shell link is first needed instead of imported: a process that never needs them (envadm
// -h, a creation of the registry part alone) does not pay for loading them and what they load in
// turn (some 30 ms a process under Wine). Each gives what the Windows function gives, or the
// HRESULT of the reason when its module or entry cannot be loaded.
#ifndef VEL_CORE_WIN32_SHELL_ENTRIES_H
#define VEL_CORE_WIN32_SHELL_ENTRIES_H

#include "Win32.h"

#include <objbase.h>

namespace vel::win32 {

// SHGetFolderPathW (shell32).
HRESULT ShellGetFolderPath(HWND window, int folder, HANDLE token, DWORD flags, wchar_t* path);
// CoInitialize, CoInitializeEx, CoUninitialize, CoCreateInstance (ole32). ComUninitialize does
// nothing when ole32 was never loaded: nothing was initialised through it.
HRESULT ComInitialize(void* reserved);
HRESULT ComInitializeEx(void* reserved, DWORD model);
void ComUninitialize();
HRESULT ComCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID interfaceId,
                          void** object);

}  // namespace vel::win32

#endif
