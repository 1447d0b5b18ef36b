// The Windows version query (GetVersionExW on Windows; the NT family elsewhere).
#include "VELVersion.h"

#include <atomic>
#include <cstring>

#include "Platform.h"

static_assert(sizeof(VELOSVERSIONINFOW) == 276, "OSVERSIONINFOW is 276 bytes");

namespace {
std::atomic<int> g_override{0};
}

int VELGetVersionExW(VELOSVERSIONINFOW* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(VELOSVERSIONINFOW)) return 0;
  const int forced = g_override.load();
  if (forced < 0) return 0;
  uint32_t platform = 0, major = 0, minor = 0, build = 0;
  if (!vel::platform::QueryPlatformId(platform, major, minor, build)) return 0;
  std::memset(reinterpret_cast<char*>(info) + sizeof(info->dwOSVersionInfoSize), 0,
              sizeof(VELOSVERSIONINFOW) - sizeof(info->dwOSVersionInfoSize));
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = build;
  info->dwPlatformId = forced > 0 ? static_cast<uint32_t>(forced) : platform;
  return 1;
}

void VELOverrideVersionPlatform(int platformId) { g_override.store(platformId); }
