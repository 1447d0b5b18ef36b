// The Windows version query (GetVersionExW on Windows; the NT family elsewhere).
#include "VELVersion.h"

#include <cstring>

#include "Platform.h"

static_assert(sizeof(VELOSVERSIONINFOW) == 276, "OSVERSIONINFOW is 276 bytes");

#ifdef KT4_TEST_HOOKS
#include <atomic>

#include "VELTestHooks.h"

namespace {
std::atomic<int> g_override{0};
}

void VELOverrideVersionPlatform(int platformId) { g_override.store(platformId); }
#endif

int VELGetVersionExW(VELOSVERSIONINFOW* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(VELOSVERSIONINFOW)) return 0;
#ifdef KT4_TEST_HOOKS
  const int forced = g_override.load();
  if (forced < 0) return 0;
#else
  constexpr int forced = 0;
#endif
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
