// Plain types and numbers that the core shares with its callers.
#ifndef VEL_TYPES_H
#define VEL_TYPES_H

#include <cstdint>

// UTF-16 code unit: the element of VELUnicodeString on every platform. On Windows it has the size
// and encoding of wchar_t, so the W functions take it after a reinterpret_cast.
typedef char16_t VELUnicodeChar;

// Status types of the core: 0 success, -1 failure.
typedef int VELLibStatus;
typedef int VELLib2Status;

// COM-style results used by the shell services (same numbers as on Windows).
// 32 bits wide on every platform, so that the failure codes are negative also where long has
// 64 bits.
typedef std::int32_t VELHRESULT;
#define VEL_S_OK ((VELHRESULT)0)
#define VEL_S_FALSE ((VELHRESULT)1)
#define VEL_E_FAIL ((VELHRESULT)0x80004005u)
#define VEL_E_INVALIDARG ((VELHRESULT)0x80070057u)
#define VEL_E_OUTOFMEMORY ((VELHRESULT)0x8007000Eu)
#define VEL_CO_E_NOTINITIALIZED ((VELHRESULT)0x800401F0u)
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE): a path longer than the place it goes can hold.
#define VEL_E_FILENAME_EXCED_RANGE ((VELHRESULT)0x800700CEu)
// HRESULT_FROM_WIN32(ERROR_INVALID_NAME): a path that cannot be taken as given.
#define VEL_E_INVALID_NAME ((VELHRESULT)0x8007007Bu)
#define VEL_SUCCEEDED(hr) (((VELHRESULT)(hr)) >= 0)
#define VEL_FAILED(hr) (((VELHRESULT)(hr)) < 0)

// Shell folder identifiers (CSIDL values of Windows).
enum VELShellFolder {
  VEL_CSIDL_PROGRAMS = 2,
  VEL_CSIDL_DESKTOPDIRECTORY = 16,
  VEL_CSIDL_COMMON_PROGRAMS = 23,
  VEL_CSIDL_COMMON_DESKTOPDIRECTORY = 25
};
// Combined with a shell folder identifier: the folder is looked up as it is and never created; a
// folder that does not exist is a failed lookup, as SHGetFolderPathW without CSIDL_FLAG_CREATE.
#define VEL_CSIDL_FLAG_NO_CREATE 0x10000

// Registry roots: the current user's and the machine's.
enum VELRootKey { VEL_HKEY_CURRENT_USER = 1, VEL_HKEY_LOCAL_MACHINE = 2 };

#endif
