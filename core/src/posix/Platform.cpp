// POSIX backend of the core's platform services.
#include "../Platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../Settings.h"
#include "VELChangeRecord.h"
#include "PosixAccess.h"

namespace {

// Serves paths, files, directories, environment, process arguments and locks through POSIX calls.
// Names are brought to slash form and resolved lexically, and the result decides whether a path
// lies in the machine-wide state; functions that replace, create or remove entries ask that
// question before touching the disk. A save goes through a temporary file that is renamed over the
// target, and the cleanup of leftovers relies on the same naming rule. Arguments captured while
// the program loads are kept in a static list that later queries copy. Most failures come back as
// a return value, with the cause in errno or an optional error argument.
std::vector<std::string>& CapturedArguments() {
  static std::vector<std::string> args;
  return args;
}
bool g_captured = false;

// glibc hands a shared object's constructors the process's own argument vector.
__attribute__((constructor)) void CaptureArguments(int argc, char** argv, char**) {
  // When nothing usable is passed, g_captured stays false and ProcessArguments reads the arguments
  // from /proc instead.
  if (argc <= 0 || !argv) return;
  // The list is a function-local static, built on this first call, so it is ready even if this
  // constructor runs before the file's other initializers.
  auto& args = CapturedArguments();
  for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  g_captured = true;
}


// write may accept fewer bytes than asked, so the loop continues from where it stopped. On false,
// errno is that of the failed write and part of the data may already be written.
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

// The folder part without touching the disk: "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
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
  // Each slash is checked together with the component after it. "/a/../b" stops at "..", and falls
  // through to the full rebuild below.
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
  // The bound includes abs.size() so that the last component is handled too; i then becomes size +
  // 1 and the loop ends. "/a/./b/../c" collects a and b, drops b at "..", adds c and yields
  // "/a/c".
  while (i <= abs.size()) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos) j = abs.size();
    std::string part = abs.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root has nothing to drop and is ignored, so "/../a" becomes "/a".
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
  // The root folder needs its own case: the test below expects a slash right after the prefix,
  // which "/a" does not have at index 1.
  if (root == "/") return true;
  // The slash after the prefix keeps siblings out: with root "/var/vel", "/var/vel/x" matches but
  // "/var/velvet" does not.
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

// Bit 2 of mode asks for writing and bit 4 for reading; with neither set, only existence is
// tested.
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

// Names are appended in the order the system gives them, unsorted, and what the vector already
// held stays.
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

// A limit of 0 means no limit. A longer file is cut at the limit and still counts as success,
// unlike in ReadRegularFile; after a read error, content keeps what was read so far.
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
  // The size only serves to reserve memory. Files under /proc report 0 yet have content, so the
  // loop reads until the end of the file.
  size_t want = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (limit && want > limit) want = limit;
  content.reserve(want);
  char buffer[65536];
  while (!limit || content.size() < limit) {
    size_t room = sizeof buffer;
    // The last read is shortened to fit: with a limit of 100000, a full first read of 65536 leaves
    // room for 34464.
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

// Refuses what ReadFile would accept: anything but a regular file, and a file longer than limit.
// Here 0 is a real limit that admits only an empty file, and content is empty after every failure.
bool ReadRegularFile(const std::string& path, std::string& content, size_t limit, int* error) {
  content.clear();
  // O_NONBLOCK: opening a pipe that has no writer returns at once instead of waiting for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  // The error code is passed in by value, so the close here cannot overwrite the errno being
  // reported.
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

std::string BaseName(const std::string& path) {
  const auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The temporary file of a save sits beside the file (a rename never crosses file systems) and is
// named after it: ".<name>.<digest>.kt4save-" and six random characters, the name cut (at a
// character) to 200 bytes so that the temporary of a name of 255 bytes still has a name, and the
// digest (FNV-1a, 16 hex digits) of the whole name, so that two names that begin alike never
// share the pattern: the clean-up of one file never takes another's temporary for its own.
constexpr std::string_view kTemporaryMarker = ".kt4save-";
constexpr size_t kTemporaryRandom = 6;
constexpr size_t kTemporaryNameRoom = 200;

std::string TemporaryPrefix(std::string_view base) {
  size_t cut = std::min(base.size(), kTemporaryNameRoom);
  while (cut > 0 && cut < base.size() && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
    --cut;
  return "." + std::string(base.substr(0, cut)) + "." + VELChangeDigest(base).substr(8) +
         std::string(kTemporaryMarker);
}

// Makes a new temporary file of the pattern in the folder: created exclusively, so a link that
// stands at the name is never followed (the name is drawn again). The descriptor, or -1 with
// errno.
int NewTemporary(int folder, const std::string& prefix, std::string& name) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random(std::random_device{}() ^
                                      (static_cast<uint64_t>(::getpid()) << 32));
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = prefix;
    for (size_t i = 0; i < kTemporaryRandom; ++i) name.push_back(kAlphabet[random() % 62]);
    const int fd = ::openat(folder, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes the content into a new temporary file of the folder with the original's permissions
// (a new file's when there is none), flushed, and renames it over the name in that folder. On
// failure nothing is left, and made tells whether the temporary file was made: a folder in which
// no file can be made gives EACCES or EPERM before anything is written, a sticky folder that does
// not let this user replace another's file gives EPERM at the rename.
bool ReplaceIn(int folder, const std::string& base, std::string_view content,
               const struct stat* original, int& error, bool& made) {
  std::string temp;
  const int fd = NewTemporary(folder, TemporaryPrefix(base), temp);
  made = fd >= 0;
  if (fd < 0) {
    error = errno;
    return false;
  }
  auto fail = [&](int code) {
    error = code;
    ::close(fd);
    ::unlinkat(folder, temp.c_str(), 0);
    return false;
  };
  if (!WriteAll(fd, content)) return fail(errno);
  if (original) {
    if (::fchmod(fd, original->st_mode & 07777) != 0) return fail(errno);
    if (::geteuid() == 0) (void)::fchown(fd, original->st_uid, original->st_gid);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    error = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    return false;
  }
  if (::renameat(folder, temp.c_str(), folder, base.c_str()) != 0) {
    error = errno;
    ::unlinkat(folder, temp.c_str(), 0);
    return false;
  }
  // The rename is durable once the folder is.
  ::fsync(folder);
  return true;
}

bool PWriteAll(int fd, std::string_view data, off_t at) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return true;
}

// Rewrites the file's own bytes. The part past the old end goes first: a file system without
// room, or a size limit, refuses it before any old byte changed, and the file is cut back.
bool RewriteInPlace(int fd, std::string_view content, int& error) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    return false;
  }
  const size_t old = static_cast<size_t>(st.st_size);
  if (content.size() > old && !PWriteAll(fd, content.substr(old), static_cast<off_t>(old))) {
    error = errno;
    (void)::ftruncate(fd, st.st_size);
    return false;
  }
  if (!PWriteAll(fd, content.substr(0, std::min(old, content.size())), 0) ||
      (content.size() < old && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) ||
      ::fsync(fd) != 0) {
    error = errno;
    return false;
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool ReplaceFile(const std::string& given, std::string_view content, int* error) {
  const std::string path = SavedFile(given);
  int code = 0;
  auto fail = [&](int c) {
    if (error) *error = c;
    return false;
  };
  if (posix::WriteDenied(path)) return fail(EACCES);
  const int folder = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return fail(errno);
  const std::string base = BaseName(path);
  struct stat original;
  const bool exists = ::fstatat(folder, base.c_str(), &original, AT_SYMLINK_NOFOLLOW) == 0;
  bool ok = false;
  if (exists && S_ISDIR(original.st_mode)) {
    code = EISDIR;
  } else if (exists && ::access(path.c_str(), W_OK) != 0) {
    // A file that may not be written is not replaced either, as on Windows, where a read-only
    // file cannot be renamed over; the rename alone would only ask for the folder's permission.
    code = errno;
  } else {
    bool made = false;
    ok = ReplaceIn(folder, base, content, exists ? &original : nullptr, code, made);
  }
  ::close(folder);
  return ok || fail(code);
}

bool LockedFile::Lock(const std::string& given, int* error) {
  Unlock();
  auto fail = [&](int code) {
    Unlock();
    if (error) *error = code;
    return false;
  };
  // A link swapped for another between the lookup and the opening makes the lookup start again;
  // this many times at most.
  int relinked = 0;
  for (;;) {
    Unlock();
    const std::string path = SavedFile(given);
    if (posix::WriteDenied(path)) return fail(EACCES);
    const std::string base = BaseName(path);
    const int folder = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return fail(errno);
    folder_ = folder;
    struct stat named;
    if (::fstatat(folder, base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    if (S_ISLNK(named.st_mode)) {
      if (++relinked > 40) return fail(ELOOP);
      continue;
    }
    // Nothing but a regular file is opened: opening a device or a pipe may itself act.
    if (S_ISDIR(named.st_mode)) return fail(EISDIR);
    if (!S_ISREG(named.st_mode)) return fail(kNotRegularFile);
    const int fd = ::openat(folder, base.c_str(),
                            O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP && ++relinked <= 40) continue;
      return fail(errno);
    }
    handle_ = fd;
    struct stat locked;
    if (::fstat(fd, &locked) != 0) return fail(errno);
    if (!S_ISREG(locked.st_mode)) return fail(kNotRegularFile);
    // An exclusive lock of the whole file, owned by this open file description: another save,
    // of this process or of another, waits for it; closing the descriptor lets it go.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) {
      if (errno != EINTR) return fail(errno);
    }
    // The save waited for may have renamed a new file into place: only a lock of the file that
    // the path names now keeps the saves apart.
    struct stat now, through;
    if (::fstatat(folder, base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, locked) &&
        ::stat(given.c_str(), &through) == 0 && SameFile(through, locked)) {
      path_ = path;
      name_ = base;
      return true;
    }
  }
}

void LockedFile::Unlock() {
  // Closing the descriptor releases the lock.
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  if (folder_ != -1) ::close(static_cast<int>(folder_));
  handle_ = folder_ = -1;
  path_.clear();
  name_.clear();
}

void LockedFile::ClearStaleTemporaries() const {
  if (!Held()) return;
  const std::string prefix = TemporaryPrefix(name_);
  const int listing = ::dup(static_cast<int>(folder_));
  DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
  if (!dir) {
    if (listing >= 0) ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kTemporaryRandom || name.compare(0, prefix.size(), prefix))
      continue;
    bool random = true;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      random = random && std::isalnum(static_cast<unsigned char>(name[i]));
    if (random) stale.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    // Only a regular file, as a save leaves it; a link of that name is not followed.
    struct stat st;
    if (::fstatat(static_cast<int>(folder_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      ::unlinkat(static_cast<int>(folder_), name.c_str(), 0);
  }
}

bool LockedFile::Replace(std::string_view content, int* error, std::string* inPlace) {
  if (inPlace) inPlace->clear();
  int code = EBADF;
  struct stat original;
  if (Held() && ::fstat(static_cast<int>(handle_), &original) == 0) {
    bool made = false;
    if (ReplaceIn(static_cast<int>(folder_), name_, content, &original, code, made)) return true;
    // The folder takes no new file in its place: the file itself is rewritten, under the lock.
    if (code == EACCES || code == EPERM) {
      if (inPlace)
        *inPlace = made ? "its folder does not let this user replace it"
                        : "no file can be made in its folder";
      if (RewriteInPlace(static_cast<int>(handle_), content, code)) return true;
    }
  } else if (Held()) {
    code = errno;
  }
  if (error) *error = code;
  return false;
}

// O_APPEND puts each write at the current end of the file, even when others append too. The folder
// must exist, and false may follow a partial write.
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
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped below.
    partial = path.substr(0, j);
    if (!partial.empty() && !IsDirectory(partial)) {
      if (posix::WriteDenied(partial)) return false;
      // EEXIST is accepted because another process may have made the folder in between; if
      // something else holds the name, the final IsDirectory check returns false.
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    i = j + 1;
  }
  return IsDirectory(path);
}

int MakeDirectory(const std::string& path) {
  if (posix::WriteDenied(path)) {
    // Mirrors what mkdir would say about a folder that is already there, so a caller that
    // tolerates EEXIST works without administrator rights.
    errno = IsDirectory(path) ? EEXIST : EACCES;
    return -1;
  }
  return ::mkdir(path.c_str(), 0755) == 0 ? 0 : -1;
}

bool RemoveDirectory(const std::string& path) {
  if (posix::WriteDenied(path)) return false;
  // rmdir does not accept a symbolic link, so the link itself is unlinked and the folder it points
  // to stays.
  if (IsSymbolicLink(path)) return ::unlink(path.c_str()) == 0;
  return ::rmdir(path.c_str()) == 0;
}

bool DeleteFile(const std::string& path) {
  if (posix::WriteDenied(path)) return false;
  struct stat st;
  // lstat looks at the link rather than its target, so a link to a folder, or one that points
  // nowhere, can be deleted while a real folder is refused.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

FILE* OpenFile(const std::string& path, const char* mode) {
  // Any of these characters means the file may be changed: "r+" is checked, "rb" is not.
  if (std::strpbrk(mode, "wa+") && posix::WriteDenied(path)) {
    errno = EACCES;
    return nullptr;
  }
  return std::fopen(path.c_str(), mode);
}

// A variable that is set but empty returns true, so callers that need text test for that
// themselves. When it is unset, value keeps its old content.
bool GetEnv(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

// A null value removes the variable; removing one that is not set also succeeds.
bool SetEnv(const char* name, const char* value) {
  return value ? ::setenv(name, value, 1) == 0 : ::unsetenv(name) == 0;
}

std::string ModuleDirectory() {
  Dl_info info;
  // The address of this function leads dladdr to the binary that contains it, which may be a
  // shared library rather than the main program.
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
    // Each argument ends in a zero byte, so "a\0\0b\0" gives a, an empty argument and b, with no
    // extra entry after the last terminator.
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
  // The descriptor is boxed on the heap so that null can mean failure even though 0 is a valid
  // descriptor. The caller owns the handle and must give it to CloseDirectory.
  return new int(fd);
}

void CloseDirectory(void* handle) {
  auto* fd = static_cast<int*>(handle);
  if (!fd) return;
  ::close(*fd);
  delete fd;
}

}  // namespace vel::platform

namespace vel::platform {

bool MayCreate(const std::string& path) {
  // Only an administrator writes the machine-wide state, whatever the folders' modes say.
  if (posix::WriteDenied(path)) return false;
  // The search starts at the parent and climbs to the nearest existing folder. For "/srv/a/b/c"
  // with only "/srv" present, it passes "/srv/a/b" and "/srv/a" and tests "/srv".
  std::string folder = posix::Normal(path);
  do {
    const size_t cut = folder.find_last_of('/');
    folder = cut == 0 || cut == std::string::npos ? "/" : folder.substr(0, cut);
  } while (folder != "/" && !IsDirectory(folder));
  // Adding an entry to a folder takes both write and search permission.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace vel::platform
