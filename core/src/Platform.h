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
// Replaces the file's content atomically: a temporary file in the same folder, flushed, then
// renamed over the original; the original's permissions are kept. On failure the original is
// untouched and no temporary file is left.
bool ReplaceFile(const std::string& path, std::string_view content, int* error);
// Appends the whole text to the file in one write (O_APPEND / FILE_APPEND_DATA).
bool AppendFile(const std::string& path, std::string_view content);
// Creates the folder and its missing parents.
bool MakeDirectories(const std::string& path);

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

// An exclusive lock on a lock file, held until Unlock or destruction.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Unlock(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Creates the lock file when missing and waits for the lock. False when the lock file cannot be
  // created or opened.
  bool Lock(const std::string& path);
  void Unlock();
  bool Held() const { return handle_ != -1; }

 private:
  intptr_t handle_ = -1;
};

}  // namespace vel::platform

#endif
