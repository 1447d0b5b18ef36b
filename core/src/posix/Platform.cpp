// POSIX backend of the core's platform services.
#include "../Platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../Settings.h"
#include "PosixAccess.h"

namespace {

std::vector<std::string>& CapturedArguments() {
  static std::vector<std::string> args;
  return args;
}
bool g_captured = false;

// glibc hands a shared object's constructors the process's own argument vector.
__attribute__((constructor)) void CaptureArguments(int argc, char** argv, char**) {
  if (argc <= 0 || !argv) return;
  auto& args = CapturedArguments();
  for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  g_captured = true;
}


bool WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

}  // namespace

namespace vel::posix {

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// Lexical normal form: no "." components, ".." resolved, no doubled separators.
std::string Normal(const std::string& path) {
  // Most paths are in that form already: absolute, with no empty, "." or ".." component and no
  // trailing separator.
  bool normal = path.size() > 1 && path[0] == '/' && path.back() != '/';
  for (size_t i = 0; normal && i < path.size(); ++i) {
    if (path[i] != '/') continue;
    const size_t next = path.find('/', i + 1);
    const std::string_view part = std::string_view(path).substr(i + 1, (next == std::string::npos ? path.size() : next) - i - 1);
    normal = !part.empty() && part != "." && part != "..";
  }
  if (normal) return path;
  std::vector<std::string> parts;
  std::string abs = Absolute(path);
  size_t i = 0;
  while (i <= abs.size()) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos) j = abs.size();
    std::string part = abs.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

bool BelowMachineRoot(const std::string& path) {
  std::string root = Normal(platform::NativePath(settings::MachineRoot()));
  std::string p = Normal(path);
  if (root == "/") return true;
  return p == root || (p.size() > root.size() && p.compare(0, root.size(), root) == 0 &&
                       p[root.size()] == '/');
}

bool WriteDenied(const std::string& path) {
  // The machine-wide state is written only by an administrator, whatever the folder's owner.
  return ::geteuid() != 0 && BelowMachineRoot(path);
}

}  // namespace vel::posix

namespace vel::platform {

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (auto& c : out)
    if (c == '\\') c = '/';
  return out;
}

char Separator() { return '/'; }

int Access(const std::string& path, int mode) {
  if (path.empty()) return -1;
  int m = F_OK;
  if (mode & 2) m |= W_OK;
  if (mode & 4) m |= R_OK;
  return ::access(path.c_str(), m) == 0 ? 0 : -1;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ListDirectory(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return true;
}

bool ReadFile(const std::string& path, std::string& content, size_t limit, int* error) {
  content.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    if (error) *error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return false;
  }
  size_t want = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (limit && want > limit) want = limit;
  content.reserve(want);
  char buffer[65536];
  while (!limit || content.size() < limit) {
    size_t room = sizeof buffer;
    if (limit && limit - content.size() < room) room = limit - content.size();
    ssize_t n = ::read(fd, buffer, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReadRegularFile(const std::string& path, std::string& content, size_t limit, int* error) {
  content.clear();
  // O_NONBLOCK: opening a pipe that has no writer returns at once instead of waiting for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  auto fail = [&](int code) {
    if (error) *error = code;
    ::close(fd);
    content.clear();
    return false;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(platform::kNotRegularFile);
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
    return fail(platform::kFileTooLarge);
  content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  // One byte more than the limit tells a file that grew past it while it was read.
  while (content.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  if (content.size() > limit) return fail(platform::kFileTooLarge);
  ::close(fd);
  return true;
}

namespace {

// The file a save replaces: the one a symbolic link points to (the link is kept).
std::string SavedFile(const std::string& given) {
  char resolved[PATH_MAX];
  if (IsSymbolicLink(given) && ::realpath(given.c_str(), resolved)) return resolved;
  return given;
}

// The temporary file of a save sits beside the file (a rename never crosses file systems) and is
// named after it, cut so that a long name still leaves room for the rest: ".<name>.kt4save-"
// and six characters of mkstemp. The marker keeps the pattern from matching files of anyone
// else (".<name>.backup" has the length of a temporary without it).
constexpr std::string_view kTemporaryMarker = ".kt4save-";
constexpr size_t kTemporaryRandom = 6;

std::string TemporaryPrefix(const std::string& base) {
  return "." + base.substr(0, 200) + std::string(kTemporaryMarker);
}

bool Replace(const std::string& given, std::string_view content, int* error, bool flush) {
  const std::string path = SavedFile(given);
  if (posix::WriteDenied(path)) {
    if (error) *error = EACCES;
    return false;
  }
  struct stat original;
  bool exists = ::stat(path.c_str(), &original) == 0;
  if (exists && S_ISDIR(original.st_mode)) {
    if (error) *error = EISDIR;
    return false;
  }
  // A file that may not be written is not replaced either, as on Windows, where a read-only file
  // cannot be renamed over; the rename alone would only ask for the folder's permission.
  if (exists && ::access(path.c_str(), W_OK) != 0) {
    if (error) *error = errno;
    return false;
  }
  const auto cut = path.find_last_of('/');
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  std::string temp = (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) +
                     TemporaryPrefix(base) + std::string(kTemporaryRandom, 'X');
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  auto fail = [&](int code) {
    if (error) *error = code;
    ::close(fd);
    ::unlink(name.data());
    return false;
  };
  if (!WriteAll(fd, content)) return fail(errno);
  if (exists) {
    if (::fchmod(fd, original.st_mode & 07777) != 0) return fail(errno);
    if (::geteuid() == 0) (void)::fchown(fd, original.st_uid, original.st_gid);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
  }
  if (flush && ::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(name.data());
    if (error) *error = code;
    return false;
  }
  if (::rename(name.data(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(name.data());
    if (error) *error = code;
    return false;
  }
  if (!flush) return true;
  // The rename is durable once the folder is.
  int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& given, std::string_view content, int* error) {
  return Replace(given, content, error, true);
}

void ClearStaleTemporaries(const std::string& given) {
  const std::string path = SavedFile(given);
  const auto cut = path.find_last_of('/');
  const std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
  const std::string prefix =
      TemporaryPrefix(cut == std::string::npos ? path : path.substr(cut + 1));
  if (posix::WriteDenied(path)) return;
  std::vector<std::string> names;
  if (!ListDirectory(folder, names)) return;
  for (const std::string& name : names) {
    if (name.size() != prefix.size() + kTemporaryRandom || name.compare(0, prefix.size(), prefix))
      continue;
    bool random = true;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      random = random && std::isalnum(static_cast<unsigned char>(name[i]));
    if (!random) continue;
    // Only a regular file, as a save leaves it; a link of that name is not followed.
    const std::string full = folder + "/" + name;
    struct stat st;
    if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(full.c_str());
  }
}

bool AppendFile(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content);
  ::close(fd);
  return ok;
}

bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  std::string partial;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    partial = path.substr(0, j);
    if (!partial.empty() && !IsDirectory(partial)) {
      if (posix::WriteDenied(partial)) return false;
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    i = j + 1;
  }
  return IsDirectory(path);
}

int MakeDirectory(const std::string& path) {
  if (posix::WriteDenied(path)) {
    errno = IsDirectory(path) ? EEXIST : EACCES;
    return -1;
  }
  return ::mkdir(path.c_str(), 0755) == 0 ? 0 : -1;
}

bool RemoveDirectory(const std::string& path) {
  if (posix::WriteDenied(path)) return false;
  if (IsSymbolicLink(path)) return ::unlink(path.c_str()) == 0;
  return ::rmdir(path.c_str()) == 0;
}

bool DeleteFile(const std::string& path) {
  if (posix::WriteDenied(path)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

FILE* OpenFile(const std::string& path, const char* mode) {
  if (std::strpbrk(mode, "wa+") && posix::WriteDenied(path)) {
    errno = EACCES;
    return nullptr;
  }
  return std::fopen(path.c_str(), mode);
}

bool GetEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

bool SetEnv(const char* name, const char* value) {
  return value ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
}

std::string ModuleDirectory() {
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) == 0 || !info.dli_fname)
    return ".";
  char resolved[PATH_MAX];
  std::string file = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  return DirectoryOf(file);
}

bool IsAdministrator() { return ::geteuid() == 0; }

std::string DefaultLogDirectory() {
  // As the user root: absolute folders only, else no log rather than one below the current
  // folder.
  std::string base;
  if (GetEnv("XDG_STATE_HOME", base) && settings::IsAbsolute(base)) return base + "/kt4initenv/log";
  if (GetEnv("HOME", base) && settings::IsAbsolute(base)) return base + "/.local/state/kt4initenv/log";
  return std::string();
}

std::string DefaultOS() { return "linux64"; }

void ProcessArguments(std::vector<std::string>& args) {
  args.clear();
  if (g_captured) {
    args = CapturedArguments();
    return;
  }
  std::string content;
  int error = 0;
  if (!ReadFile("/proc/self/cmdline", content, 0, &error)) return;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\0', start);
    if (end == std::string::npos) end = content.size();
    args.push_back(content.substr(start, end - start));
    start = end + 1;
  }
}

bool QueryPlatformId(uint32_t& platformId, uint32_t& major, uint32_t& minor, uint32_t& build) {
  // POSIX systems answer as the NT family.
  platformId = 2;
  major = 10;
  minor = 0;
  build = 0;
  return true;
}

void* OpenDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return new int(fd);
}

void CloseDirectory(void* handle) {
  auto* fd = static_cast<int*>(handle);
  if (!fd) return;
  ::close(*fd);
  delete fd;
}

bool FileLock::Lock(const std::string& path) {
  Unlock();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return false;
    }
  }
  handle_ = fd;
  return true;
}

void FileLock::Unlock() {
  if (handle_ == -1) return;
  ::close(static_cast<int>(handle_));  // closing releases the lock
  handle_ = -1;
}

}  // namespace vel::platform

namespace vel::platform {

bool MayCreate(const std::string& path) {
  // Only an administrator writes the machine-wide state, whatever the folders' modes say.
  if (posix::WriteDenied(path)) return false;
  std::string folder = posix::Normal(path);
  do {
    const size_t cut = folder.find_last_of('/');
    folder = cut == 0 || cut == std::string::npos ? "/" : folder.substr(0, cut);
  } while (folder != "/" && !IsDirectory(folder));
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace vel::platform
