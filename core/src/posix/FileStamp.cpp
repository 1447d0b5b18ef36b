// POSIX backend of the file stamp: stat's device, inode, size and times.
#include <sys/stat.h>

#include "../Platform.h"

namespace vel::platform {

bool GetFileStamp(const std::string& path, FileStamp& stamp) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  stamp.changed = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return true;
}

}  // namespace vel::platform
