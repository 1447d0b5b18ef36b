// shell32 and ole32 loaded on first use (see ShellEntries.h).
#include "ShellEntries.h"

#include <objbase.h>
#include <shlobj.h>

namespace vel::win32 {
namespace {

// A system module, loaded once for the life of the process (as an import would be) from the
// system folder only: never a file of that name in the program's folder or the current one.
class SystemModule {
 public:
  explicit SystemModule(const wchar_t* name)
      : handle_(::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)),
        error_(handle_ ? ERROR_SUCCESS : ::GetLastError()) {}

  // The entry point, null when the module or the entry is missing (Error then tells why).
  template <typename Function>
  Function Entry(const char* name) {
    if (!handle_) return nullptr;
    const FARPROC entry = ::GetProcAddress(handle_, name);
    if (!entry && error_ == ERROR_SUCCESS) error_ = ::GetLastError();
    // Through the generic function type, which the compiler accepts as a cast to any other.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(entry));
  }

  HRESULT Error() const {
    return HresultFromError(error_ != ERROR_SUCCESS ? error_ : ERROR_PROC_NOT_FOUND);
  }

 private:
  HMODULE handle_;
  DWORD error_;
};

struct Shell32 {
  SystemModule module{L"shell32.dll"};
  decltype(&::SHGetFolderPathW) getFolderPath =
      module.Entry<decltype(&::SHGetFolderPathW)>("SHGetFolderPathW");
};

struct Ole32 {
  SystemModule module{L"ole32.dll"};
  decltype(&::CoInitialize) initialize = module.Entry<decltype(&::CoInitialize)>("CoInitialize");
  decltype(&::CoInitializeEx) initializeEx =
      module.Entry<decltype(&::CoInitializeEx)>("CoInitializeEx");
  decltype(&::CoUninitialize) uninitialize =
      module.Entry<decltype(&::CoUninitialize)>("CoUninitialize");
  decltype(&::CoCreateInstance) createInstance =
      module.Entry<decltype(&::CoCreateInstance)>("CoCreateInstance");
};

// Loaded by the first call that needs them (a function-local static, made once even when
// several threads ask at the same time).
Shell32& Shell() {
  static Shell32 shell;
  return shell;
}

bool g_oleLoaded = false;

Ole32& Ole() {
  static Ole32 ole;
  g_oleLoaded = true;
  return ole;
}

}  // namespace

HRESULT ShellGetFolderPath(HWND window, int folder, HANDLE token, DWORD flags, wchar_t* path) {
  Shell32& shell = Shell();
  if (!shell.getFolderPath) return shell.module.Error();
  return shell.getFolderPath(window, folder, token, flags, path);
}

HRESULT ComInitialize(void* reserved) {
  Ole32& ole = Ole();
  if (!ole.initialize) return ole.module.Error();
  return ole.initialize(reserved);
}

HRESULT ComInitializeEx(void* reserved, DWORD model) {
  Ole32& ole = Ole();
  if (!ole.initializeEx) return ole.module.Error();
  return ole.initializeEx(reserved, model);
}

void ComUninitialize() {
  if (!g_oleLoaded) return;
  Ole32& ole = Ole();
  if (ole.uninitialize) ole.uninitialize();
}

HRESULT ComCreateInstance(REFCLSID classId, IUnknown* outer, DWORD context, REFIID interfaceId,
                          void** object) {
  if (object) *object = nullptr;
  Ole32& ole = Ole();
  if (!ole.createInstance) return ole.module.Error();
  return ole.createInstance(classId, outer, context, interfaceId, object);
}

}  // namespace vel::win32
