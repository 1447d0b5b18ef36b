// The services each backend (posix/, win32/) implements for the portable core. Paths are UTF-8;
// the POSIX backend takes "\" as a directory separator.
#ifndef VEL_CORE_PLATFORM_H
#define VEL_CORE_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vel::platform {

// The text of a shell link's code-page field (its narrow texts): on Windows in the process's ANSI
// code page, as the shell writes and reads it; on POSIX in Windows-1252, as the core's writer
// writes it.
std::u16string FromLinkCodePage(std::string_view bytes);

// The path in the platform's own form ("/" on POSIX, "\" on Windows).
std::string NativePath(std::string_view path);
// The platform's directory separator.
char Separator();

// 0 when accessible in the mode (0 exists, 2 writable, 4 readable), -1 otherwise.
int Access(const std::string& path, int mode);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// Whether the last component of the path is a symbolic link (or a reparse point on Windows).
bool IsSymbolicLink(const std::string& path);
// Names in the directory, without "." and "..". False when it cannot be read.
bool ListDirectory(const std::string& path, std::vector<std::string>& names);

// Reads at most limit bytes of the file (all of it when limit is 0). False on failure, with the
// OS error in error.
bool ReadFile(const std::string& path, std::string& content, size_t limit, int* error);
// What ReadRegularFile gives in error besides the OS errors.
constexpr int kNotRegularFile = -2;  // a device, a pipe, a socket...
constexpr int kFileTooLarge = -3;    // more than the limit
// Reads the whole of a regular file of at most limit bytes. What the path names is checked on the
// opened file, not by name first, and opening never waits (a pipe without a writer): a device or
// a pipe is never read, and a file past the limit is never read into memory. False on failure,
// with an OS error, kNotRegularFile or kFileTooLarge in error (EISDIR for a folder).
bool ReadRegularFile(const std::string& path, std::string& content, size_t limit, int* error);
// Replaces the file's content atomically: a temporary file in the same folder, flushed, then
// renamed over the original; the original's permissions are kept (on Windows its access-control
// list, its owner where the user may give it, and its attributes; a file that another program
// holds open is waited for, about two seconds). The file a link names is replaced, and the link
// kept. The temporary file is made new (never opened through a link of its name) and named after
// the file: its name cut to 200 characters and a digest of the whole name, so the temporaries of
// two files are never taken for each other. On failure the original is untouched and no temporary
// file is left.
bool ReplaceFile(const std::string& path, std::string_view content, int* error);
// Appends the whole text to the file in one write (O_APPEND / FILE_APPEND_DATA).
bool AppendFile(const std::string& path, std::string_view content);
// Creates the folder and its missing parents.
bool MakeDirectories(const std::string& path);

// What tells one version of a file from another without reading it; times in nanoseconds since
// 1970. A file changed twice within its clock's granularity keeps its stamp.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified = 0, changed = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file the path names (through links); false when it cannot be had.
bool GetFileStamp(const std::string& path, FileStamp& stamp);

// _mkdir: 0 or -1 with errno.
int MakeDirectory(const std::string& path);
// Removes an empty folder (a symbolic link as a link): true on success.
bool RemoveDirectory(const std::string& path);
// Deletes a file (a symbolic link as a link): true on success.
bool DeleteFile(const std::string& path);
FILE* OpenFile(const std::string& path, const char* mode);
// Whether this process may make (or replace, or remove) the entry at the path, judged by the
// nearest folder above it that exists: what a plan expects the system to allow.
bool MayCreate(const std::string& path);

// The process environment in UTF-8.
bool GetEnv(const char* name, std::string& value);
bool SetEnv(const char* name, const char* value);
// Folder of the core library's own file.
std::string ModuleDirectory();
bool IsAdministrator();
std::string DefaultLogDirectory();
std::string DefaultOS();
// The process's arguments in UTF-8.
void ProcessArguments(std::vector<std::string>& args);
// Platform id of the version query (2: NT family); false when the query fails.
bool QueryPlatformId(uint32_t& platformId, uint32_t& major, uint32_t& minor, uint32_t& build);

// Directory handles of VELOpenDirectory.
void* OpenDirectory(const std::string& path);
void CloseDirectory(void* handle);

// Below the shell folders. A shell folder is the configured place and may itself be reached
// through links; below it nothing is written, replaced or deleted through a symbolic link (or,
// on Windows, a reparse point). POSIX walks the levels with directory descriptors (O_NOFOLLOW),
// links a new file in under its name or renames a replacement into place, and deletes relative
// to the folder that holds the file, so no level can be swapped for a link between a check and
// its use. Windows refuses a reparse point met on the way.
//
// These, with MakeShellFolder, are the only functions that change anything below a shell folder.
struct ShellPath {
  std::string folder;              // the shell folder, in the native form
  std::vector<std::string> names;  // the levels below it; the last is the one acted on
  bool machine = false;            // an all-users folder: modes 0755 / 0644 whatever the umask
};
// The path of a shell folder (a VEL_CSIDL_* number) as the system names it, whether it exists or
// not; false for a folder the system has no path for.
bool ShellFolderPath(int id, std::string& folder);
// Whether the path lies below one of the four shell folders (the folder itself does not count),
// with the levels below it; ".." and "." are resolved as the path's text reads.
bool FindShellPath(const std::string& path, ShellPath& below);
// _mkdir of the last level: 0, or -1 with errno (EEXIST when it exists; ELOOP or ENOTDIR when a
// level is a link or no folder).
int MakeDirectoryBelow(const ShellPath& path);
// Removes the last level when it is an empty folder, or a link in its place (as the link).
bool RemoveDirectoryBelow(const ShellPath& path);
// Deletes the last level when it is a file or a link (as the link).
bool DeleteFileBelow(const ShellPath& path);
// Access of the last level, a link counting as the link: 0 or -1.
int AccessBelow(const ShellPath& path, int mode);
// Writes the file whole or not at all: a file without a name linked in as the last level, or,
// when something stands there, a new file in the same folder renamed over it (a link is replaced
// as the link; a folder is not replaced). The mode is that of a new file: 0644 in the all-users
// folders, else 0666 less the umask. Not flushed to the disk, as the shell's own Save.
bool WriteFileBelow(const ShellPath& path, std::string_view content, int* error);
// Removes what writes of the last level left when their process died in the middle: the
// temporary files WriteFileBelow (POSIX) names after it. Meant for a caller that holds the turn
// of every writer of the file (the registry scope's turn of a tool's run). Windows: nothing, the
// shell's Save writes the file in place.
void ClearWriteLeftovers(const ShellPath& path);
// OpenDirectory of the last level; a link is never opened.
void* OpenDirectoryBelow(const ShellPath& path);
// Creates a shell folder and its missing parents; the all-users ones get 0755 whatever the umask.
bool MakeShellFolder(const std::string& path, bool machine);
// A batch of shortcut writes on this thread (VELShortcutBatch): the folders reached are looked up
// once and kept until the outermost batch ends. Any removal below a shell folder forgets them.
void BeginShortcutBatch();
void EndShortcutBatch();

// The hold of a save on an environment file: an exclusive lock of the file itself, which every
// save of the file takes, and which makes no file anywhere (POSIX: a lock of the open file
// description of the file, opened without following a link of its name; Windows: a mutex of the
// machine named after the file's final path, since Windows cannot rename a file over one that a
// handle holds open, as a lock of the file would need). Reads take no lock. Held until Unlock or
// destruction.
class LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile() { Unlock(); }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  // Locks the file the path names (through a link: the file it names), waiting for another save
  // of it to end. With the lock taken the path is looked up again, and when it names another
  // file by then (a save renamed its new version into place), that one is locked instead. False,
  // with an OS error, kNotRegularFile or EISDIR in error, when the file cannot be opened to be
  // written or is no regular file.
  bool Lock(const std::string& path, int* error);
  void Unlock();
  bool Held() const { return handle_ != -1; }
  // The locked file, as its save names it (a link resolved).
  const std::string& Path() const { return path_; }
  // Removes the temporary files that saves of this file left behind when they were killed: only
  // those named after it in the pattern its saves use, and only regular files (a link of such a
  // name is left alone). No other save of the file is under way while the lock is held.
  void ClearStaleTemporaries() const;
  // Replaces the file's content as ReplaceFile does. When the folder takes no new file in its
  // place (the user may write the file but not add one to its folder, or, on POSIX, not replace
  // another user's file in a sticky folder), the file is changed in place instead, its own bytes
  // rewritten and flushed, and inPlace says why (empty when it was replaced): the new end is
  // written first, so a save that fails for want of room leaves the file as it was, but a reader
  // may see the change half made, and a kill midway leaves it so. False with error on failure.
  bool Replace(std::string_view content, int* error, std::string* inPlace);

 private:
  intptr_t handle_ = -1;  // POSIX: the file's descriptor; Windows: the mutex
  intptr_t folder_ = -1;  // POSIX: the descriptor of the folder that holds the file
  std::string path_;
  std::string name_;      // POSIX: the file's name in its folder
};

}  // namespace vel::platform

#endif
