// POSIX backend of the folders below the shell folders: every level below a shell folder is opened
// with O_NOFOLLOW | O_DIRECTORY relative to the level above it; a new file is made without a name
// in its folder and linked in under its final name (linkat), one that replaces another is written
// beside it and renamed into place (renameat); files are deleted with unlinkat: a level swapped
// for a symbolic link between two calls is never followed. Within a shortcut batch the folders
// once opened stay open: the tool shortcuts of one creation walk their folders once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "../Platform.h"
#include "../ShellBackend.h"
#include "../Settings.h"
#include "PosixAccess.h"
#include "VELTypes.h"

namespace {

constexpr mode_t kMachineFolderMode = 0755;
constexpr mode_t kMachineFileMode = 0644;
constexpr mode_t kUserFileMode = 0666;  // less the umask, which the kernel applies

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// What a batch keeps: the shell folders' paths and the folders opened below them, by path.
struct Batch {
  int depth = 0;
  std::unordered_map<std::string, int> open;  // folder path -> descriptor
  std::vector<std::string> shellFoldersFound;  // shell folders a lookup found in this batch
  // Whether a file made with 0644 in an all-users folder came out so (the umask of the process
  // took nothing from it): -1 not known yet, 1 yes, 0 no (every such file needs its mode set).
  int machineFileModeRight = -1;
  bool replacing = false;  // a shortcut of this batch was written over an existing one
  int administrator = -1;  // whether this process is one: -1 not asked yet

  void Forget() {
    for (auto& [path, fd] : open) ::close(fd);
    open.clear();
    vel::platform::ForgetShellFolders();
    shellFoldersFound.clear();
    machineFileModeRight = -1;
    replacing = false;
    administrator = -1;
  }
};

thread_local Batch t_batch;

bool InBatch() { return t_batch.depth > 0; }

// The path of the first count levels of the path, as the key of the batch's open folders.
std::string LevelPath(const vel::platform::ShellPath& path, size_t count) {
  std::string out = path.folder;
  for (size_t i = 0; i < count; ++i) {
    out.push_back('/');
    out.append(path.names[i]);
  }
  return out;
}

// A descriptor of a folder, owned by the batch or by the caller.
struct Folder {
  int fd = -1;
  Fd owned;
};

// Opens the shell folder (through links: it is the configured place) and then the first count
// levels below it, none of them through a link. In a batch the descriptors are the batch's; the
// folders open already are not walked again. false with errno when a level cannot be opened.
bool OpenLevels(const vel::platform::ShellPath& path, size_t count, Folder& out) {
  size_t start = 0;
  int at = -1;
  if (InBatch()) {
    // The deepest level open already.
    for (size_t n = count + 1; n-- > 0;) {
      auto found = t_batch.open.find(LevelPath(path, n));
      if (found != t_batch.open.end()) {
        at = found->second;
        start = n;
        break;
      }
    }
  }
  Fd current;
  if (at < 0) {
    current.Reset(::open(path.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) return false;
    if (InBatch()) {
      at = current.Release();
      t_batch.open.emplace(path.folder, at);
    } else {
      at = current.Get();
    }
  }
  for (size_t i = start; i < count; ++i) {
    Fd next(::openat(at, path.names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return false;
    if (InBatch()) {
      at = next.Release();
      t_batch.open.emplace(LevelPath(path, i + 1), at);
    } else {
      current = std::move(next);
      at = current.Get();
    }
  }
  out.fd = at;
  if (!InBatch()) out.owned = std::move(current);
  return true;
}

// The folder that holds the last level.
bool OpenParent(const vel::platform::ShellPath& path, Folder& out) {
  if (path.names.empty()) {
    errno = EINVAL;
    return false;
  }
  return OpenLevels(path, path.names.size() - 1, out);
}

// The machine-wide state is written only by an administrator, whatever the folders' owner.
bool Denied(const vel::platform::ShellPath& path) {
  if (!path.machine) return false;
  if (!InBatch()) return ::geteuid() != 0;
  if (t_batch.administrator < 0) t_batch.administrator = ::geteuid() == 0 ? 1 : 0;
  return t_batch.administrator == 0;
}

// A removal below a shell folder may take a folder the batch holds open.
void ForgetBatchFolders() {
  if (!InBatch()) return;
  for (auto& [path, fd] : t_batch.open) ::close(fd);
  t_batch.open.clear();
}

bool WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// "<.name.XXXXXX>": a name for the new file beside the final one, the final name cut so that a
// long one still leaves room for the suffix.
std::string TemporaryName(const std::string& name, unsigned attempt) {
  static const pid_t process = ::getpid();
  static thread_local unsigned counter = 0;
  const unsigned value = (static_cast<unsigned>(process) * 2654435761u) ^ (++counter * 40503u) ^
                         (attempt * 977u);
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "%06X", value & 0xFFFFFFu);
  return "." + name.substr(0, 200) + "." + suffix;
}

// Whether this process may replace the existing file: a file it may not write is not replaced,
// as on Windows, where a read-only shortcut cannot be saved over. A link is replaced as the link.
bool MayReplace(int dir, const std::string& name, const struct stat& st) {
  if (S_ISLNK(st.st_mode) || ::geteuid() == 0) return true;
  return ::faccessat(dir, name.c_str(), W_OK, AT_EACCESS) == 0;
}

// Whether the last level may be replaced: not a folder, and (MayReplace) not a file this process
// may not write. 0, or the error.
int CheckReplaceable(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return MayReplace(dir, name, st) ? 0 : errno;
}

// Writes the content to the new file and gives it its mode: all-users shortcuts are 0644
// whatever the umask. The umask cannot be read without changing it for every thread of the
// process, so the first file of a batch tells whether it takes anything from 0644; only then is
// each file's mode set. 0, or the error.
int Fill(int fd, const vel::platform::ShellPath& path, std::string_view content) {
  if (!WriteAll(fd, content)) return errno;
  if (!path.machine) return 0;
  int right = InBatch() ? t_batch.machineFileModeRight : -1;
  if (right < 0) {
    struct stat made;
    if (::fstat(fd, &made) != 0) return errno;
    right = (made.st_mode & 07777) == kMachineFileMode ? 1 : 0;
    if (InBatch()) t_batch.machineFileModeRight = right;
  }
  if (!right && ::fchmod(fd, kMachineFileMode) != 0) return errno;
  return 0;
}

// Renames the temporary file over the last level, once that may be replaced.
bool RenameIntoPlace(int dir, const std::string& temp, const std::string& name, int& error) {
  error = CheckReplaceable(dir, name);
  if (error == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) error = errno;
  if (error == 0) return true;
  ::unlinkat(dir, temp.c_str(), 0);
  return false;
}

#ifdef O_TMPFILE
// The new file without a name (O_TMPFILE), linked in under the final name when nothing stands
// there: a new shortcut costs no temporary name and no rename, and appears whole or not at all.
// Over an existing one it is linked under a temporary name and renamed into place. 1 written,
// 0 failed with error, -1 when this file system or process cannot make such files (the caller
// then writes a named temporary file).
int WriteUnnamed(int dir, const vel::platform::ShellPath& path, std::string_view content,
                 int& error) {
  const std::string& name = path.names.back();
  const mode_t mode = path.machine ? kMachineFileMode : kUserFileMode;
  Fd file(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!file) return -1;
  if ((error = Fill(file.Get(), path, content)) != 0) return 0;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", file.Get());
  // The descriptor itself where the process may link one (AT_EMPTY_PATH), else its name in /proc.
  static std::atomic<bool> emptyPath{true};
  if (emptyPath && ::linkat(file.Get(), "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 1;
  if (emptyPath && (errno == ENOENT || errno == EPERM)) emptyPath = false;
  if (!emptyPath && ::linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 1;
  if (errno != EEXIST) {
    // No /proc, or a file system that links no such file: a named temporary file then.
    if (errno == ENOENT || errno == EPERM || errno == EXDEV || errno == EOPNOTSUPP) return -1;
    error = errno;
    return 0;
  }
  if (InBatch()) t_batch.replacing = true;
  std::string temp;
  bool linked = false;
  for (unsigned attempt = 0; attempt < 100 && !linked; ++attempt) {
    temp = TemporaryName(name, attempt);
    linked = ::linkat(AT_FDCWD, self, dir, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!linked && errno != EEXIST) break;
  }
  if (!linked) {
    error = errno;
    return 0;
  }
  return RenameIntoPlace(dir, temp, name, error) ? 1 : 0;
}
#endif

bool WriteIn(int dir, const vel::platform::ShellPath& path, std::string_view content,
             int& error) {
#ifdef O_TMPFILE
  // A batch that met an existing shortcut is likely to meet more (a creation over the shortcuts
  // of an earlier one): those are written under a temporary name at once.
  if (!(InBatch() && t_batch.replacing)) {
    const int unnamed = WriteUnnamed(dir, path, content, error);
    if (unnamed >= 0) return unnamed == 1;
  }
#endif
  const std::string& name = path.names.back();
  const mode_t mode = path.machine ? kMachineFileMode : kUserFileMode;
  std::string temp;
  Fd file;
  for (unsigned attempt = 0; attempt < 100 && !file; ++attempt) {
    temp = TemporaryName(name, attempt);
    file.Reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        mode));
    if (!file && errno != EEXIST) break;
  }
  if (!file) {
    error = errno;
    return false;
  }
  error = Fill(file.Get(), path, content);
  if (error == 0 && ::close(file.Release()) != 0) error = errno;
  if (error != 0) {
    file.Reset();
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  return RenameIntoPlace(dir, temp, name, error);
}

// Makes the last level in its parent; the all-users folders get 0755 whatever the umask.
int MakeIn(int parent, const vel::platform::ShellPath& path) {
  const std::string& name = path.names.back();
  if (::mkdirat(parent, name.c_str(), kMachineFolderMode) != 0) return -1;
  if (!path.machine && !InBatch()) return 0;
  Fd made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made && path.machine) {
    struct stat st;
    if (::fstat(made.Get(), &st) == 0 && (st.st_mode & 07777) != kMachineFolderMode)
      (void)::fchmod(made.Get(), kMachineFolderMode);
  }
  // The batch's next shortcut goes into this folder.
  if (made && InBatch()) t_batch.open.emplace(LevelPath(path, path.names.size()), made.Release());
  return 0;
}

}  // namespace

namespace vel::posix {

bool BatchFoundShellFolder(const std::string& folder) {
  if (!InBatch()) return false;
  for (const std::string& found : t_batch.shellFoldersFound)
    if (found == folder) return true;
  return false;
}

void RememberShellFolder(const std::string& folder) {
  if (InBatch() && !BatchFoundShellFolder(folder)) t_batch.shellFoldersFound.push_back(folder);
}

bool ShellFolderOf(int id, std::string& folder, bool& machine) {
  std::string root;
  const char* sub = nullptr;
  switch (id) {
    case VEL_CSIDL_PROGRAMS:
      root = settings::UserRoot();
      sub = "Start Menu/Programs";
      machine = false;
      break;
    case VEL_CSIDL_DESKTOPDIRECTORY:
      root = settings::UserRoot();
      sub = "Desktop";
      machine = false;
      break;
    case VEL_CSIDL_COMMON_PROGRAMS:
      root = settings::MachineRoot();
      sub = "Start Menu/Programs";
      machine = true;
      break;
    case VEL_CSIDL_COMMON_DESKTOPDIRECTORY:
      root = settings::MachineRoot();
      sub = "Desktop";
      machine = true;
      break;
    default:
      return false;
  }
  // No user root (settings::NoUserRoot): no folder, rather than one below the current folder.
  if (root.empty()) return false;
  folder = Normal(platform::NativePath(settings::Join(root, sub)));
  return true;
}

}  // namespace vel::posix

namespace vel::platform::shell {

bool InBatch() { return ::InBatch(); }

std::vector<ShellPath> SystemShellFolders() {
  std::vector<ShellPath> out;
  for (int id : {VEL_CSIDL_PROGRAMS, VEL_CSIDL_DESKTOPDIRECTORY, VEL_CSIDL_COMMON_PROGRAMS,
                 VEL_CSIDL_COMMON_DESKTOPDIRECTORY}) {
    ShellPath folder;
    if (vel::posix::ShellFolderOf(id, folder.folder, folder.machine)) out.push_back(folder);
  }
  return out;
}

std::string NativeForm(const std::string& path) { return posix::Normal(NativePath(path)); }

size_t LevelsStart(const std::string& path, const std::string& f) {
  if (f == "/") return path.size() > 1 ? 1 : 0;
  const bool inside =
      path.size() > f.size() + 1 && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/';
  return inside ? f.size() + 1 : 0;
}

char Separator() { return '/'; }

}  // namespace vel::platform::shell

namespace vel::platform {

bool ShellFolderPath(int id, std::string& folder) {
  bool machine = false;
  return vel::posix::ShellFolderOf(id, folder, machine);
}

int MakeDirectoryBelow(const ShellPath& path) {
  if (InBatch() && t_batch.open.count(LevelPath(path, path.names.size()))) {
    // Opened in this batch: it exists.
    errno = EEXIST;
    return -1;
  }
  Folder parent;
  if (!OpenParent(path, parent)) return -1;
  if (Denied(path)) {
    struct stat st;
    const bool exists = ::fstatat(parent.fd, path.names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    errno = exists ? EEXIST : EACCES;
    return -1;
  }
  if (MakeIn(parent.fd, path) == 0) return 0;
  const int code = errno;
  if (code == EEXIST && InBatch()) {
    // Kept open for the shortcuts that go into it; a link in its place is not.
    Fd made(::openat(parent.fd, path.names.back().c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made) t_batch.open.emplace(LevelPath(path, path.names.size()), made.Release());
  }
  errno = code;
  return -1;
}

bool RemoveDirectoryBelow(const ShellPath& path) {
  ForgetBatchFolders();
  if (Denied(path)) return false;
  Folder parent;
  if (!OpenParent(path, parent)) return false;
  const char* name = path.names.back().c_str();
  struct stat st;
  if (::fstatat(parent.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Should the entry change in between, a link is not removed as a folder nor a folder as a
  // link: both calls then fail.
  if (S_ISLNK(st.st_mode)) return ::unlinkat(parent.fd, name, 0) == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  return ::unlinkat(parent.fd, name, AT_REMOVEDIR) == 0;
}

bool DeleteFileBelow(const ShellPath& path) {
  ForgetBatchFolders();
  if (Denied(path)) return false;
  Folder parent;
  if (!OpenParent(path, parent)) return false;
  // unlinkat without AT_REMOVEDIR never removes a folder.
  return ::unlinkat(parent.fd, path.names.back().c_str(), 0) == 0;
}

int AccessBelow(const ShellPath& path, int mode) {
  Folder parent;
  if (!OpenParent(path, parent)) return -1;
  const char* name = path.names.back().c_str();
  struct stat st;
  if (::fstatat(parent.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (mode == 0) return 0;
  int m = F_OK;
  if (mode & 2) m |= W_OK;
  if (mode & 4) m |= R_OK;
  return ::faccessat(parent.fd, name, m, 0) == 0 ? 0 : -1;
}

bool WriteFileBelow(const ShellPath& path, std::string_view content, int* error) {
  int code = 0;
  if (Denied(path)) {
    code = EACCES;
  } else {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Folder parent;
      if (!OpenParent(path, parent)) {
        code = errno;
        break;
      }
      if (WriteIn(parent.fd, path, content, code)) return true;
      // A folder the batch held open may have been taken away since: walk again once.
      if (code != ENOENT || !InBatch()) break;
      ForgetBatchFolders();
    }
  }
  if (error) *error = code;
  return false;
}

void ClearWriteLeftovers(const ShellPath& path) {
  Folder parent;
  if (!OpenParent(path, parent)) return;
  // TemporaryName: "." and the name (at most 200 bytes of it), "." and six hex digits.
  const std::string prefix = "." + path.names.back().substr(0, 200) + ".";
  const int fd = ::dup(parent.fd);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (name.find_first_not_of("0123456789ABCDEF", prefix.size()) == std::string::npos)
      stale.push_back(name);
  }
  for (const std::string& name : stale) ::unlinkat(::dirfd(dir), name.c_str(), 0);
  ::closedir(dir);
}

void* OpenDirectoryBelow(const ShellPath& path) {
  Folder parent;
  if (!OpenParent(path, parent)) return nullptr;
  const int fd =
      ::openat(parent.fd, path.names.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return new int(fd);
}

bool MakeShellFolder(const std::string& path, bool machine) {
  if (path.empty() || path[0] != '/') return false;
  if (IsDirectory(path)) return true;
  Fd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return false;
  size_t i = 1;
  std::string partial;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) {
      const std::string name = path.substr(i, j - i);
      partial = path.substr(0, j);
      // The levels above the shell folder are the configured place: links there are followed.
      Fd next(::openat(at.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!next) {
        if (errno != ENOENT) return false;
        if (machine && posix::WriteDenied(partial)) return false;
        if (::mkdirat(at.Get(), name.c_str(), kMachineFolderMode) != 0 && errno != EEXIST)
          return false;
        next.Reset(::openat(at.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next) return false;
        struct stat st;
        if (machine && ::fstat(next.Get(), &st) == 0 && (st.st_mode & 07777) != kMachineFolderMode)
          (void)::fchmod(next.Get(), kMachineFolderMode);
      }
      at = std::move(next);
    }
    i = j + 1;
  }
  return true;
}

void BeginShortcutBatch() { ++t_batch.depth; }

void EndShortcutBatch() {
  if (t_batch.depth == 0) return;
  if (--t_batch.depth == 0) t_batch.Forget();
}

}  // namespace vel::platform
