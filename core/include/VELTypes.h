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
typedef long VELHRESULT;
#define VEL_S_OK ((VELHRESULT)0L)
#define VEL_S_FALSE ((VELHRESULT)1L)
#define VEL_E_FAIL ((VELHRESULT)0x80004005L)
#define VEL_E_INVALIDARG ((VELHRESULT)0x80070057L)
#define VEL_E_OUTOFMEMORY ((VELHRESULT)0x8007000EL)
#define VEL_CO_E_NOTINITIALIZED ((VELHRESULT)0x800401F0L)
#define VEL_SUCCEEDED(hr) (((VELHRESULT)(hr)) >= 0)
#define VEL_FAILED(hr) (((VELHRESULT)(hr)) < 0)

// Shell folder identifiers (CSIDL values of Windows).
enum VELShellFolder {
  VEL_CSIDL_PROGRAMS = 2,
  VEL_CSIDL_DESKTOPDIRECTORY = 16,
  VEL_CSIDL_COMMON_PROGRAMS = 23,
  VEL_CSIDL_COMMON_DESKTOPDIRECTORY = 25
};

// Registry roots: the current user's and the machine's.
enum VELRootKey { VEL_HKEY_CURRENT_USER = 1, VEL_HKEY_LOCAL_MACHINE = 2 };

#endif
