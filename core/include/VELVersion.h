// The Windows version query. On Windows it is GetVersionExW; elsewhere it reports the NT family
// (platform id 2).
#ifndef VEL_VERSION_H
#define VEL_VERSION_H

#include <cstdint>

#include "VELCoreExport.h"
#include "VELTypes.h"

// Same layout as OSVERSIONINFOW: 276 bytes.
struct VELOSVERSIONINFOW {
  uint32_t dwOSVersionInfoSize;
  uint32_t dwMajorVersion;
  uint32_t dwMinorVersion;
  uint32_t dwBuildNumber;
  uint32_t dwPlatformId;
  VELUnicodeChar szCSDVersion[128];
};

#define VEL_VER_PLATFORM_WIN32_WINDOWS 1
#define VEL_VER_PLATFORM_WIN32_NT 2

// Non-zero on success; the size field must be 276.
KT4GROUP_API int VELGetVersionExW(VELOSVERSIONINFOW* info);

#endif
