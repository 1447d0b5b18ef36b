// Windows backend of the file stamp: GetFileAttributesExW's size and times (creation standing
// in for the change time, which the call does not give).
#include "Win32.h"

#include "../Platform.h"

namespace {

// FILETIME (100 ns since 1601) as nanoseconds since 1970.
int64_t Nanoseconds(const FILETIME& time) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - 116444736000000000LL) * 100;
}

}  // namespace

namespace vel::platform {

bool GetFileStamp(const std::string& path, FileStamp& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() ||
      !::GetFileAttributesExW(vel::win32::WidePath(path).c_str(), GetFileExInfoStandard, &data))
    return false;
  stamp.device = 0;
  stamp.inode = 0;
  stamp.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.modified = Nanoseconds(data.ftLastWriteTime);
  stamp.changed = Nanoseconds(data.ftCreationTime);
  return true;
}

}  // namespace vel::platform
